// The count of a semaphore, read under its lock.
#pragma once

#include "semp.h"

inline unsigned count(semp_t *s) {
    pthread_mutex_lock(&s->mutex);
    unsigned c = s->semcount;
    pthread_mutex_unlock(&s->mutex);
    return c;
}
