#include "semp.h"

void semp_init(semp_t *semp, unsigned int count)
{
    pthread_cond_init(&semp->condition, NULL);
    pthread_mutex_init(&semp->mutex, NULL);
    semp->semcount = count;
}

void semp_deinit(semp_t *semp)
{
    pthread_cond_destroy(&semp->condition);
    pthread_mutex_destroy(&semp->mutex);
}

void semp_pend(semp_t *semp)
{
    pthread_mutex_lock(&semp->mutex);
    /* The count is tested again after every wake-up: a spurious one, or one whose post another
     * pender took first, sends the thread back to sleep. */
    while (semp->semcount == 0) {
        pthread_cond_wait(&semp->condition, &semp->mutex);
    }
    semp->semcount--;
    pthread_mutex_unlock(&semp->mutex);
}

void semp_post(semp_t *semp)
{
    pthread_mutex_lock(&semp->mutex);
    semp->semcount++;
    pthread_cond_signal(&semp->condition);
    pthread_mutex_unlock(&semp->mutex);
}

void semp_reset(semp_t *semp)
{
    pthread_mutex_lock(&semp->mutex);
    semp->semcount = 0;
    pthread_mutex_unlock(&semp->mutex);
}

void semp_wait(semp_t *semp)
{
    pthread_mutex_lock(&semp->mutex);
    pthread_cond_wait(&semp->condition, &semp->mutex);
    pthread_mutex_unlock(&semp->mutex);
}

void semp_signal(semp_t *semp)
{
    pthread_mutex_lock(&semp->mutex);
    pthread_cond_signal(&semp->condition);
    pthread_mutex_unlock(&semp->mutex);
}
