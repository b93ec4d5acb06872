// The instrumentation configuration server in a co-processor's firmware: on its named queue it
// takes logger configuration requests, keeps the configuration and acknowledges each request.
#pragma once

#include <atomic>
#include <future>
#include <thread>

#include "coprocs.h"

namespace coproc {

class LoggerServer {
public:
    explicit LoggerServer(const Coproc &core);
    ~LoggerServer();
    LoggerServer(const LoggerServer &) = delete;
    LoggerServer &operator=(const LoggerServer &) = delete;

    // Resets the core's configuration, starts the server's thread and waits until its queue
    // exists or it waits for opens of it (a planned delay); false if the queue cannot be created
    // or the thread cannot be started.
    bool start();

    // Ends the server, wherever it waits, and joins its thread; its queue is deleted.
    void stop();

private:
    void run(std::promise<bool> ready);
    void serve(MsgQ_Msg msg);

    const Coproc &core_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

} // namespace coproc
