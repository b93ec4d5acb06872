// The host thread that delivers one handle's callbacks: one at a time, in the order they were
// sent, each sender waiting for the result of its own (a posted callback has no waiter). What was
// sent before close() is delivered before it returns, as a real proxy's callback thread drains
// its queue before it ends.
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

    CallbackThread(); // starts the thread, if the platform can
    ~CallbackThread(); // close()
    CallbackThread(const CallbackThread &) = delete;
    CallbackThread &operator=(const CallbackThread &) = delete;

    // Where a sender waits for the result of its callback.
    struct Waiter {
        OMX_ERRORTYPE result = OMX_ErrorNone;
        bool done = false;
    };

    // Queues callback to run after every one queued before it; tag names what it touches.
    // waiter (if any) gets its result; a dropped callback (forget, or one sent once close() has
    // begun) leaves OMX_ErrorNone.
    void queue(Callback callback, const void *tag, Waiter *waiter);
    OMX_ERRORTYPE wait(Waiter &waiter);

    // queue and wait.
    OMX_ERRORTYPE call(Callback callback, const void *tag = nullptr);

    // Drops the queued callbacks with this tag and waits for one that runs now (unless it is
    // the caller's own), so that what the tag names can go.
    void forget(const void *tag);

    // Turns away every callback sent from now on (its sender returns at once), delivers those
    // queued already and ends the thread. No callback runs once it returns.
    void close();

    // Whether the thread runs: without it nothing is delivered and every sender returns at once.
    bool started() const { return started_; }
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
    bool started_ = false;
    std::thread thread_;
    std::thread::id id_; // thread_'s, kept: join clears it
};

} // namespace omx
