// Thread creation on the emulated platform, as the fault plan sees it.
//
// Programs linked with quellar_platform create their threads through here (the link wraps
// pthread_create), so that the fault plan can refuse a creation as a loaded system would:
// "pthread_create#N=fail" makes the Nth creation fail with EAGAIN. Threads started from shared
// libraries (std::thread, the sanitizers) are not counted there: the platform's own threads are
// std::threads, counted by name under "PlatformThread" (platform_thread.h).
#include <cerrno>
#include <pthread.h>

#include "fault_plan.h"
#include "platform_thread.h"

extern "C" int __real_pthread_create(pthread_t *thread, const pthread_attr_t *attr,
                                     void *(*body)(void *), void *arg);

extern "C" int __wrap_pthread_create(pthread_t *thread, const pthread_attr_t *attr,
                                     void *(*body)(void *), void *arg)
{
    if (fault::check("pthread_create"))
        return EAGAIN;
    return __real_pthread_create(thread, attr, body, arg);
}

namespace platform {

bool threadRefused(const char *name) {
    return fault::check("PlatformThread", name).kind == fault::Kind::Fail;
}

} // namespace platform
