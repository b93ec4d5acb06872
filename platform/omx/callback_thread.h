// The host thread that delivers one handle's callbacks: one at a time, in the order they were
// sent, each sender waiting for the result of its own (a posted callback has no waiter).
#pragma once

#include <OMX_Core.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace omx {

class CallbackThread {
public:
    using Callback = std::function<OMX_ERRORTYPE()>;

    CallbackThread();
    ~CallbackThread(); // close()
    CallbackThread(const CallbackThread &) = delete;
    CallbackThread &operator=(const CallbackThread &) = delete;

    // Where a sender waits for the result of its callback.
    struct Waiter {
        OMX_ERRORTYPE result = OMX_ErrorNone;
        bool done = false;
    };

    // Queues callback to run after every one queued before it; tag names what it touches.
    // waiter (if any) gets its result; a dropped callback (forget, close) leaves OMX_ErrorNone.
    void queue(Callback callback, const void *tag, Waiter *waiter);
    OMX_ERRORTYPE wait(Waiter &waiter);

    // queue and wait.
    OMX_ERRORTYPE call(Callback callback, const void *tag = nullptr);

    // Drops the queued callbacks with this tag and waits for one that runs now (unless it is
    // the caller's own), so that what the tag names can go.
    void forget(const void *tag);

    // Drops everything queued, waits for the callback that runs now and ends the thread; from
    // then on every call returns at once. No callback runs once it returns.
    void close();

    bool onThread() const { return std::this_thread::get_id() == id_; }

private:
    struct Job {
        Callback run;
        const void *tag;
        Waiter *waiter;
    };
    void deliver();

    std::mutex lock_;
    std::condition_variable queued_;
    std::condition_variable done_;
    std::deque<Job> jobs_;
    const void *runningTag_ = nullptr;
    bool running_ = false;
    bool closed_ = false;
    std::thread thread_;
    std::thread::id id_; // thread_'s, kept: join clears it
};

} // namespace omx
