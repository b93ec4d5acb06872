// A thread whose waits a test can see: it runs one function, and the kernel tells whether it
// sleeps and how often it has given up the processor of its own accord. A thread that waits on a
// condition variable sleeps; woken, it runs, and if it waits again it has given up the processor
// once more. Every wait here has a deadline.
#pragma once

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "test_deadline.h"

class WatchedThread {
public:
    // release() ends whatever the body waits for, should the test have to give up on it.
    WatchedThread(std::function<void()> body, std::function<void()> release)
        : release_(std::move(release)), thread_([this, body] {
              tid_ = static_cast<pid_t>(syscall(SYS_gettid));
              body();
              returned_ = true;
          }) {}
    ~WatchedThread() {
        if (!awaitReturn())
            release_();
        thread_.join();
    }

    bool returned() const { return returned_; }

    // Times the thread has given up the processor so far.
    unsigned long switches() const {
        unsigned long n = 0;
        std::ifstream f(taskFile("status"));
        for (std::string line; std::getline(f, line);)
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
                n = std::stoul(line.substr(line.find(':') + 1));
        return n;
    }

    // True once the thread sleeps having given up the processor more than beyond times; false if
    // it returned instead, or at the deadline.
    bool sleeps(unsigned long beyond = 0) const {
        return until([&] { return returned_ || (sleeping() && switches() > beyond); }) && !returned_;
    }

    // True once the body has returned; false at the deadline.
    bool awaitReturn() const {
        return until([&] { return returned_.load(); });
    }

private:
    std::string taskFile(const char *name) const {
        return "/proc/self/task/" + std::to_string(tid_) + "/" + name;
    }
    bool sleeping() const {
        std::ifstream f(taskFile("stat"));
        std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        size_t end = stat.rfind(')'); // the name may hold blanks and brackets
        return end != std::string::npos && end + 2 < stat.size() && stat[end + 2] == 'S';
    }
    bool until(const std::function<bool()> &condition) const {
        const auto deadline = std::chrono::steady_clock::now() + deadline::limit();
        while (tid_ == 0 || !condition()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::yield();
        }
        return true;
    }

    std::function<void()> release_;
    std::atomic<pid_t> tid_{0};
    std::atomic<bool> returned_{false};
    std::thread thread_;
};
