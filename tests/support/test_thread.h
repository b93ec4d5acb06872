// A thread that a test starts and then waits for: used as std::thread is, but its join has a
// deadline and names the place where the thread was started.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "test_deadline.h"

// Runs a body on a std::thread and marks its end in an End record that the thread and the object
// share, so the record lasts as long as either needs it. join() first waits for that mark under a
// deadline, then joins the thread itself. The destructor does the same for a thread not yet
// joined, so a body may refer to locals declared before the object.
class TestThread {
public:
    template <typename Body>
    explicit TestThread(Body body, const char *file = __builtin_FILE(), int line = __builtin_LINE())
        : end_(std::make_shared<End>()), started_(where(file, line)),
          thread_([end = end_, body = std::move(body)]() mutable {
              body();
              std::lock_guard<std::mutex> hold(end->lock);
              end->done = true;
              end->changed.notify_all();
          }) {}
    TestThread(TestThread &&) = default;
    TestThread &operator=(TestThread &&) = default;
    ~TestThread() {
        if (thread_.joinable())
            join();
    }

    bool joinable() const { return thread_.joinable(); }
    void join() {
        {
            std::unique_lock<std::mutex> hold(end_->lock);
            deadline::await(end_->changed, hold, [this] { return end_->done; },
                            "the thread started at " + started_ + " to end");
        }
        thread_.join();
    }

private:
    struct End {
        std::mutex lock;
        std::condition_variable changed;
        bool done = false;
    };
    static std::string where(const char *file, int line) {
        std::string f = file;
        size_t tests = f.rfind("tests/");
        return (tests == std::string::npos ? f : f.substr(tests)) + ":" + std::to_string(line);
    }

    // Stays ahead of thread_: members are built in this order, and the new thread's lambda copies
    // end_.
    std::shared_ptr<End> end_;
    std::string started_;
    std::thread thread_;
};
