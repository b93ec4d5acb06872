// Waits of the client tests, each with a deadline. Past it the test gives up with what it waited
// for and the output so far; the process ends then, since the threads it waited for still run on
// the test's records.
#pragma once

#include <pthread.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "capture.h"
#include "semcount.h"
#include "test_deadline.h"

[[noreturn]] inline void giveUp(const std::string &what, StdoutCapture *out) {
    const std::string soFar = out ? out->finish() : std::string("(not captured)");
    std::fprintf(stderr, "gave up waiting for %s; output so far:\n%s\n", what.c_str(), soFar.c_str());
    std::abort();
}

// Waits until condition holds.
inline void awaitCondition(const std::function<bool()> &condition, const std::string &what,
                           StdoutCapture *out = nullptr) {
    const auto end = std::chrono::steady_clock::now() + deadline::limit();
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            giveUp(what, out);
        std::this_thread::yield();
    }
}

// Takes one post of the semaphore.
inline void awaitPost(semp_t *sem, const std::string &what, StdoutCapture *out = nullptr) {
    awaitCondition([sem] { return count(sem) > 0; }, what, out);
    semp_pend(sem);
}

inline void joinWithin(pthread_t thread, const std::string &what, StdoutCapture *out = nullptr) {
    struct timespec until = deadline::realtimeDeadline();
    if (pthread_timedjoin_np(thread, nullptr, &until) != 0)
        giveUp(what, out);
}
