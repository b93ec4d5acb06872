// A flag that one thread raises and another waits for, with a deadline: a test that waits in
// vain fails instead of hanging.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "test_deadline.h"

namespace omxtest {

class Flag {
public:
    void raise() {
        std::lock_guard<std::mutex> hold(lock_);
        raised_ = true;
        changed_.notify_all();
    }
    bool raised() {
        std::lock_guard<std::mutex> hold(lock_);
        return raised_;
    }
    // Whether it was raised within the deadline.
    bool await(std::chrono::seconds within = deadline::limit()) {
        std::unique_lock<std::mutex> hold(lock_);
        return changed_.wait_for(hold, within, [this] { return raised_; });
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool raised_ = false;
};

} // namespace omxtest
