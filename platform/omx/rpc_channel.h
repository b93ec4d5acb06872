// One channel of remote calls into an emulated co-processor: a firmware thread that runs the
// requests one at a time, in the order they came, while each caller waits for its answer.
#pragma once

#include <OMX_Core.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace omx {

class RpcChannel {
public:
    RpcChannel(); // starts the firmware thread, if the platform can
    ~RpcChannel(); // answers what is queued, then ends the thread
    RpcChannel(const RpcChannel &) = delete;
    RpcChannel &operator=(const RpcChannel &) = delete;

    // Whether the firmware thread runs: without it every call is refused.
    bool started() const { return started_; }

    // Runs request on the firmware thread and returns its result. A request that runs out of
    // memory or threads answers OMX_ErrorInsufficientResources.
    OMX_ERRORTYPE call(const std::function<OMX_ERRORTYPE()> &request);

private:
    struct Request {
        const std::function<OMX_ERRORTYPE()> *run;
        OMX_ERRORTYPE result = OMX_ErrorNone;
        bool answered = false;
    };
    void serve();

    std::mutex lock_;
    std::condition_variable arrived_;
    std::condition_variable answered_;
    std::deque<Request *> queue_;
    bool stop_ = false;
    bool started_ = false;
    std::thread thread_;
};

} // namespace omx
