// The emulated platform's own threads: the proxy's call channels and callback thread, the scaler's
// thread, the logger servers. Each starts here under its name, which the fault plan knows as
// "PlatformThread:<name>=fail". A start that the plan or the system refuses (a process limit, an
// address space too small for another stack) leaves the thread unstarted instead of throwing, and
// the caller fails the call that needed it.
#pragma once

#include <exception>
#include <thread>
#include <utility>

namespace platform {

// Counts one start of the thread name; true if the plan refuses it.
bool threadRefused(const char *name);

// Starts body on thread, which must be empty; false if it could not be started.
template <typename Body> bool startThread(std::thread &thread, const char *name, Body &&body) {
    try {
        if (threadRefused(name))
            return false;
        thread = std::thread(std::forward<Body>(body));
        return true;
    } catch (const std::exception &) { // std::system_error, or std::bad_alloc for its state
        return false;
    }
}

} // namespace platform
