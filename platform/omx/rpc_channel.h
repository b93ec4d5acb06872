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
    RpcChannel();
    ~RpcChannel(); // answers what is queued, then ends the thread
    RpcChannel(const RpcChannel &) = delete;
    RpcChannel &operator=(const RpcChannel &) = delete;

    // Runs request on the firmware thread and returns its result.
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
    std::thread thread_;
};

} // namespace omx
