/*
 * Passes calls from many threads to one worker thread and blocks each caller until its own request
 * is answered. The mutex guards the queue and the answers but is free while a request runs, so
 * others can queue meanwhile.
 */
#include "rpc_channel.h"

#include "platform_thread.h"
#include "short_of_resources.h"

namespace omx {

RpcChannel::RpcChannel() { started_ = platform::startThread(thread_, "rpc", [this] { serve(); }); }

RpcChannel::~RpcChannel() {
    if (!started_)
        return;
    {
        std::lock_guard<std::mutex> hold(lock_);
        stop_ = true;
    }
    arrived_.notify_one();
    thread_.join();
}

OMX_ERRORTYPE RpcChannel::call(const std::function<OMX_ERRORTYPE()> &request) {
    if (!started_)
        return OMX_ErrorInsufficientResources;
    // The queue holds only this local's address, which stays valid because the caller cannot leave
    // before answered is set.
    Request r{&request};
    std::unique_lock<std::mutex> hold(lock_);
    queue_.push_back(&r);
    arrived_.notify_one();
    answered_.wait(hold, [&] { return r.answered; });
    return r.result;
}

void RpcChannel::serve() {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
        arrived_.wait(hold, [this] { return stop_ || !queue_.empty(); });
        if (queue_.empty())
            return;
        Request *r = queue_.front();
        queue_.pop_front();
        hold.unlock();
        OMX_ERRORTYPE result = shortOfResourcesFails(*r->run);
        hold.lock();
        r->result = result;
        r->answered = true;
        // All callers share this condition variable, so waking just one could wake the wrong one.
        answered_.notify_all();
    }
}

} // namespace omx
