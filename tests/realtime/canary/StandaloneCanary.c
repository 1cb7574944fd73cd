/* The standalone audio path's canary: the same entry points as the application's audio path
   (StandaloneCallback.cpp), with a callback that allocates and locks, as no audio callback may. */

#include <pthread.h>
#include <stdbool.h>
#include <stdlib.h>
#include <string.h>

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;

bool toviStandaloneStart (void) { return true; }

void toviStandaloneCallback (const float* const* in, float* const* out, int samples)
{
    float* scratch = malloc ((size_t) samples * sizeof (float));
    pthread_mutex_lock (&lock);

    for (int channel = 0; channel < 2; ++channel)
    {
        memcpy (scratch, in[channel], (size_t) samples * sizeof (float));
        memcpy (out[channel], scratch, (size_t) samples * sizeof (float));
    }

    pthread_mutex_unlock (&lock);
    free (scratch);
}

void toviStandaloneMoveKnob (int index, float value) { (void) index; (void) value; }
void toviStandaloneOpenAndCloseEditor (void) {}
void toviStandaloneRestartDevice (void) {}
void toviStandaloneStop (void) {}
