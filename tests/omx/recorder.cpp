/*
 * Turns OMX callbacks into a queue that a test reads in order. The table's entries take the
 * application pointer to be the Recorder, so that is what the handle must be given. record runs
 * the hook, queues the callback and answers with the set reply, while next and until take from the
 * front. One lock guards queue, hook and reply.
 */
#include "recorder.h"

#include "test_deadline.h"

namespace omxtest {

OMX_CALLBACKTYPE *Recorder::callbacks() {
    static OMX_CALLBACKTYPE table = {
        [](OMX_HANDLETYPE, OMX_PTR self, OMX_EVENTTYPE event, OMX_U32 data1, OMX_U32 data2,
           OMX_PTR) {
            Callback c{Callback::Event};
            c.event = event;
            c.data1 = data1;
            c.data2 = data2;
            return static_cast<Recorder *>(self)->record(c);
        },
        [](OMX_HANDLETYPE, OMX_PTR self, OMX_BUFFERHEADERTYPE *buffer) {
            Callback c{Callback::EmptyBufferDone};
            c.buffer = buffer;
            c.seen = *buffer;
            return static_cast<Recorder *>(self)->record(c);
        },
        [](OMX_HANDLETYPE, OMX_PTR self, OMX_BUFFERHEADERTYPE *buffer) {
            Callback c{Callback::FillBufferDone};
            c.buffer = buffer;
            c.seen = *buffer;
            return static_cast<Recorder *>(self)->record(c);
        },
    };
    return &table;
}

OMX_ERRORTYPE Recorder::record(Callback c) {
    c.thread = std::this_thread::get_id();
    // The hook is copied and run without the lock, so it may itself call reply, during or drained.
    // The callback is queued only afterwards, so next cannot return it while its hook is running.
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> hold(lock_);
        hook = during_;
    }
    if (hook)
        hook();
    std::lock_guard<std::mutex> hold(lock_);
    queue_.push_back(c);
    arrived_.notify_all();
    return reply_;
}

Callback Recorder::next() {
    std::unique_lock<std::mutex> hold(lock_);
    deadline::await(arrived_, hold, [this] { return !queue_.empty(); }, "the next callback");
    Callback c = queue_.front();
    queue_.pop_front();
    return c;
}

// The matching event is taken off the queue but not returned. Each next has its own deadline, so a
// steady flow of other callbacks prolongs the wait.
std::vector<Callback> Recorder::until(OMX_EVENTTYPE event, OMX_U32 data1, OMX_U32 data2) {
    std::vector<Callback> before;
    for (Callback c = next(); !isEvent(c, event, data1, data2); c = next())
        before.push_back(c);
    return before;
}

bool Recorder::drained() {
    std::lock_guard<std::mutex> hold(lock_);
    return queue_.empty();
}

void Recorder::reply(OMX_ERRORTYPE result) {
    std::lock_guard<std::mutex> hold(lock_);
    reply_ = result;
}

void Recorder::during(std::function<void()> hook) {
    std::lock_guard<std::mutex> hold(lock_);
    during_ = std::move(hook);
}

bool isEvent(const Callback &c, OMX_EVENTTYPE event, OMX_U32 data1, OMX_U32 data2) {
    return c.kind == Callback::Event && c.event == event && c.data1 == data1 && c.data2 == data2;
}

} // namespace omxtest
