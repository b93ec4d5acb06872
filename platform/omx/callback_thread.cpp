/*
 * Senders append jobs to one queue under lock_, and deliver() takes them off the front and runs
 * them with the lock released. Each outcome goes into the sender's Waiter, where wait() finds it.
 * Two condition variables split the traffic: queued_ wakes the delivering thread, done_ wakes
 * senders and forget().
 */
#include "callback_thread.h"

#include "platform_thread.h"

#include <utility>

namespace omx {

CallbackThread::CallbackThread() {
    started_ = platform::startThread(thread_, "callback", [this] { deliver(); });
    // No job can be queued before the constructor returns, so no callback can compare against id_
    // before it is set here.
    if (started_)
        id_ = thread_.get_id();
    else
        closed_ = true;
}

CallbackThread::~CallbackThread() { close(); }

void CallbackThread::queue(Callback callback, const void *tag, Waiter *waiter) {
    std::lock_guard<std::mutex> hold(lock_);
    if (closed_) {
        // call() begins to wait only after queue() returns and then finds done already set, so
        // this path needs no notify.
        if (waiter)
            waiter->done = true;
        return;
    }
    jobs_.push_back(Job{std::move(callback), tag, waiter});
    queued_.notify_one();
}

OMX_ERRORTYPE CallbackThread::wait(Waiter &waiter) {
    std::unique_lock<std::mutex> hold(lock_);
    done_.wait(hold, [&] { return waiter.done; });
    return waiter.result;
}

OMX_ERRORTYPE CallbackThread::call(Callback callback, const void *tag) {
    Waiter w;
    queue(std::move(callback), tag, &w);
    return wait(w);
}

void CallbackThread::forget(const void *tag) {
    std::unique_lock<std::mutex> hold(lock_);
    for (auto it = jobs_.begin(); it != jobs_.end();) {
        if (it->tag != tag) {
            ++it;
            continue;
        }
        if (it->waiter)
            it->waiter->done = true;
        it = jobs_.erase(it);
    }
    // Every sender sleeps on the same done_, so all must wake and check their own flag.
    done_.notify_all();
    if (!onThread())
        done_.wait(hold, [&] { return !(running_ && runningTag_ == tag); });
}

void CallbackThread::close() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        closed_ = true;
    }
    queued_.notify_one();
    if (thread_.joinable() && !onThread())
        thread_.join();
}

// Once closed, the queue only shrinks: the thread ends when it is empty.
void CallbackThread::deliver() {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
        queued_.wait(hold, [this] { return closed_ || !jobs_.empty(); });
        if (jobs_.empty())
            return;
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        running_ = true;
        runningTag_ = job.tag;
        // The callback runs unlocked so that it may itself queue jobs or call forget() without
        // deadlock.
        hold.unlock();
        OMX_ERRORTYPE result = job.run();
        // This precedes clearing running_, so a forget() that waited returns only after the
        // captures are gone too.
        job.run = nullptr; // what it captured goes now, on this thread
        hold.lock();
        running_ = false;
        runningTag_ = nullptr;
        if (job.waiter) {
            job.waiter->result = result;
            job.waiter->done = true;
        }
        done_.notify_all();
    }
}

} // namespace omx
