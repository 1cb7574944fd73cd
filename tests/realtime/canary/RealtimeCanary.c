/* A plug-in that does on its audio thread what no plug-in may: it allocates and takes a lock in
   every run. The RealtimeSanitizer hosts must report it; a silent run of theirs is then known to
   be a checked one. */

#include <lv2/core/lv2.h>

#include <pthread.h>
#include <stdlib.h>
#include <string.h>

typedef struct
{
    const float* in;
    float* out;
    pthread_mutex_t lock;
} Canary;

static LV2_Handle instantiate (const LV2_Descriptor* d, double rate, const char* path, const LV2_Feature* const* f)
{
    (void) d; (void) rate; (void) path; (void) f;
    Canary* canary = calloc (1, sizeof (Canary));
    pthread_mutex_init (&canary->lock, NULL);
    return canary;
}

static void connect (LV2_Handle handle, uint32_t port, void* data)
{
    Canary* canary = handle;
    if (port == 0) canary->in = data;
    else canary->out = data;
}

static void run (LV2_Handle handle, uint32_t frames)
{
    Canary* canary = handle;
    float* scratch = malloc (frames * sizeof (float));
    pthread_mutex_lock (&canary->lock);
    memcpy (scratch, canary->in, frames * sizeof (float));
    memcpy (canary->out, scratch, frames * sizeof (float));
    pthread_mutex_unlock (&canary->lock);
    free (scratch);
}

static void cleanup (LV2_Handle handle)
{
    Canary* canary = handle;
    pthread_mutex_destroy (&canary->lock);
    free (canary);
}

static const LV2_Descriptor descriptor = {
    "urn:brelm-studio:test:realtime-canary", instantiate, connect, NULL, run, NULL, cleanup, NULL
};

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor (uint32_t index)
{
    return index == 0 ? &descriptor : NULL;
}
