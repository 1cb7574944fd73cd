/* A library that allocates and locks the ways a loaded plug-in does, for the allocation
   counter's own tests: a program's counter must see what a library it loads asks for. */

#define _GNU_SOURCE
#include <dlfcn.h>
#include <malloc.h>
#include <pthread.h>
#include <stdlib.h>

/* Keeps each allocation out of the optimiser's reach. */
void* volatile probeKept;

static pthread_mutex_t probeMutex = PTHREAD_MUTEX_INITIALIZER;

void* probeLookUp (const char* name) { return dlsym (RTLD_DEFAULT, name); }

void probeMalloc (void) { probeKept = malloc (64); free (probeKept); }
void probeMemalign (void) { probeKept = memalign (64, 128); free (probeKept); }

void probePosixMemalign (void)
{
    void* memory = NULL;

    if (posix_memalign (&memory, 64, 128) == 0)
        probeKept = memory;

    free (memory);
}

void probeLock (void)
{
    pthread_mutex_lock (&probeMutex);
    pthread_mutex_unlock (&probeMutex);
}
