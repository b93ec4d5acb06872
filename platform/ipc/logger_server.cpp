#include "logger_server.h"

#include <cstring>
#include <mutex>
#include <string>

#include <coproc_logger.h>
#include <fault_plan.h>
#include <msgq_probe.h>
#include <platform_thread.h>

namespace coproc {
namespace {

constexpr UInt16 kConfigureRequest = 85;
constexpr UInt16 kConfigureAck = 86;

// The request as the firmware reads it from the heap.
struct ConfigureRequest {
    MsgQ_MsgHeader header;
    Int32 enableAnalysisEvents;
    Int32 debugLevel;
    Int32 enableStatusLogger;
};
static_assert(sizeof(ConfigureRequest) == 44, "a configure request is 44 bytes");

// Each core's configuration outlives its server, so that it can be read after a stop.
struct Store {
    std::mutex lock;
    LoggerConfig config[CoreType_NUM];
};

Store &store() {
    static Store *s = new Store; // never destroyed: servers may still run while the process exits
    return *s;
}

} // namespace

LoggerConfig loggerConfig(CoreType core) {
    if (core < 0 || core >= CoreType_NUM)
        return {};
    Store &s = store();
    std::lock_guard<std::mutex> hold(s.lock);
    return s.config[core];
}

LoggerServer::LoggerServer(const Coproc &core) : core_(core) {}

LoggerServer::~LoggerServer() { stop(); }

bool LoggerServer::start() {
    {
        Store &s = store();
        std::lock_guard<std::mutex> hold(s.lock);
        s.config[core_.core] = LoggerConfig{};
    }
    std::promise<bool> ready;
    std::future<bool> started = ready.get_future();
    // A server that cannot run is a co-processor that did not come up.
    if (!platform::startThread(thread_, "logger",
                               [this, r = std::move(ready)]() mutable { run(std::move(r)); }))
        return false;
    return started.get();
}

void LoggerServer::stop() {
    if (!thread_.joinable())
        return;
    stopping_.store(true);
    msgq::wakeWaiters();
    thread_.join();
}

void LoggerServer::run(std::promise<bool> ready) {
    const std::string name = core_.serverQueue;
    fault::Action plan = fault::check("ServerQueue", name);
    bool delayed = plan.kind == fault::Kind::Delay;
    if (delayed) {
        // The core is up but its server comes late: the host sees failing opens meanwhile.
        uint64_t until = msgq::failedOpens(name) + uint64_t(plan.value);
        ready.set_value(true);
        if (!msgq::waitFailedOpens(name, until, stopping_))
            return;
    }
    MsgQ_Handle queue = msgq::create(core_.proc, core_.serverQueue);
    if (!delayed)
        ready.set_value(queue != nullptr);
    if (!queue)
        return;
    MsgQ_Msg msg = nullptr;
    while (msgq::get(core_.proc, queue, &msg, MsgQ_FOREVER, &stopping_) >= 0)
        serve(msg);
    msgq::destroy(core_.proc, &queue);
}

void LoggerServer::serve(MsgQ_Msg msg) {
    // The allocated size, not the header's word for it, says how much may be read.
    if (msg->msgId != kConfigureRequest || msgq::capacity(msg) < sizeof(ConfigureRequest)) {
        msgq::release(core_.proc, msg);
        return;
    }
    ConfigureRequest request;
    std::memcpy(&request, msg, sizeof request);
    {
        Store &s = store();
        std::lock_guard<std::mutex> hold(s.lock);
        LoggerConfig &c = s.config[core_.core];
        c.enableAnalysisEvents = request.enableAnalysisEvents;
        c.debugLevel = request.debugLevel;
        c.enableStatusLogger = request.enableStatusLogger;
        ++c.requests;
    }
    // The request itself travels back as the acknowledgement.
    fault::Action plan = fault::check("ServerReply", core_.serverQueue);
    msg->msgId = plan.kind == fault::Kind::Reply ? UInt16(plan.value) : kConfigureAck;
    MsgQ_QueueId replyQueue = (MsgQ_QueueId(msg->replyProc) << 16) | msg->replyId;
    if (msgq::put(core_.proc, replyQueue, msg) < 0)
        msgq::release(core_.proc, msg); // no one to answer to
}

} // namespace coproc
