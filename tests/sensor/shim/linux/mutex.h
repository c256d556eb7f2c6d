/*
 * User-space stand-in: a kernel mutex is a pthread mutex, and the shim
 * counts what the calling thread holds so that tests can see which bus
 * accesses happen under it.
 */
#ifndef SHIM_LINUX_MUTEX_H
#define SHIM_LINUX_MUTEX_H

#include <pthread.h>

struct mutex {
	pthread_mutex_t lock;
};

#define DEFINE_MUTEX(name) struct mutex name = { PTHREAD_MUTEX_INITIALIZER }

#ifdef __cplusplus
extern "C" {
#endif

void mutex_lock(struct mutex *lock);
void mutex_unlock(struct mutex *lock);

#ifdef __cplusplus
}
#endif

#endif
