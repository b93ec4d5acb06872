// Every wait in a test has a deadline: a fault shows as a failure that says what the test was
// waiting for and what it had seen, never as a hang that ctest ends with a bare time-out.
// The limit is far beyond what any wait takes on a loaded machine; slow emulated targets raise it
// with QUELLAR_TIMEOUT_SCALE, as they raise the tests' time-outs.
#pragma once

#include <pthread.h>
#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#ifndef QUELLAR_TIMEOUT_SCALE
#define QUELLAR_TIMEOUT_SCALE 1
#endif

namespace deadline {

// How long one wait may take.
inline std::chrono::seconds limit() { return std::chrono::seconds(10 * QUELLAR_TIMEOUT_SCALE); }

// The same in milliseconds, for calls that take a time-out.
inline unsigned limitMs() { return static_cast<unsigned>(limit().count()) * 1000u; }

// The same limit from now on, on the clock that pthread waits take by default.
inline timespec realtimeDeadline() {
    timespec at{};
    clock_gettime(CLOCK_REALTIME, &at);
    at.tv_sec += static_cast<time_t>(limit().count());
    return at;
}

// Ends the test at a missed deadline, saying what it waited for and what it had seen. The
// process goes with it: a thread still waiting would use the test's objects after they are gone.
[[noreturn]] inline void giveUp(const std::string &what, const std::string &soFar = "") {
    std::fprintf(stderr, "\nGave up after %lld s waiting for %s\n", static_cast<long long>(limit().count()),
                 what.c_str());
    if (!soFar.empty())
        std::fprintf(stderr, "What had come so far:\n%s\n", soFar.c_str());
    std::fflush(stderr);
    std::abort();
}

// A condition variable wait.
template <typename Ready>
void await(std::condition_variable &changed, std::unique_lock<std::mutex> &hold, Ready ready, const std::string &what) {
    if (!changed.wait_for(hold, limit(), ready))
        giveUp(what);
}

// Checks ready (which takes whatever lock it needs) until it holds, giving way to other threads.
template <typename Ready> void until(Ready ready, const std::string &what) {
    const auto end = std::chrono::steady_clock::now() + limit();
    while (!ready()) {
        if (std::chrono::steady_clock::now() > end)
            giveUp(what);
        std::this_thread::yield();
    }
}

// Joins a thread started with pthread_create.
inline void join(pthread_t thread, const std::string &what) {
    timespec at = realtimeDeadline();
    if (pthread_timedjoin_np(thread, nullptr, &at) != 0)
        giveUp(what + " to end");
}

// Reads fd to its end, then collects child (its wait status into *status); returns what was read.
// At the deadline the child is killed first.
inline std::string collectChild(pid_t child, int fd, int *status, const std::string &what) {
    std::string got;
    const auto end = std::chrono::steady_clock::now() + limit();
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        struct pollfd p = {fd, POLLIN, 0};
        int ready = left.count() > 0 ? ::poll(&p, 1, static_cast<int>(left.count())) : 0;
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0) {
            kill(child, SIGKILL);
            waitpid(child, status, 0);
            giveUp(what, got);
        }
        char buf[512];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got.append(buf, static_cast<size_t>(n));
    }
    while (waitpid(child, status, 0) < 0 && errno == EINTR) {
    }
    return got;
}

} // namespace deadline
