/* Counting semaphore: a mutex, a condition variable and a count, with no time-outs. */
#ifndef SEMP_H
#define SEMP_H

#include <pthread.h>

typedef struct semp_t {
    pthread_cond_t condition;
    pthread_mutex_t mutex;
    unsigned int semcount; /* posts not yet taken; guarded by mutex */
} semp_t;

void semp_init(semp_t *semp, unsigned int count);
void semp_deinit(semp_t *semp);
void semp_pend(semp_t *semp);
void semp_post(semp_t *semp);
void semp_reset(semp_t *semp);
void semp_wait(semp_t *semp);
void semp_signal(semp_t *semp);

#endif
