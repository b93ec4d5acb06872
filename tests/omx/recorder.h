// A test client's view of one handle: every callback in the order it came, with the header
// fields and the thread it came with.
#pragma once

#include <OMX_Core.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace omxtest {

struct Callback {
    enum Kind { Event, EmptyBufferDone, FillBufferDone };
    explicit Callback(Kind k) : kind(k) {}
    Kind kind;
    OMX_EVENTTYPE event = OMX_EventMax;
    OMX_U32 data1 = 0, data2 = 0;
    OMX_BUFFERHEADERTYPE *buffer = nullptr;
    OMX_BUFFERHEADERTYPE seen{}; // the header as the callback found it
    std::thread::id thread;
};

class Recorder {
public:
    // The callback table to pass to OMX_GetHandle, with this recorder as application data.
    OMX_CALLBACKTYPE *callbacks();

    // The next callback not yet taken, waiting for it.
    Callback next();
    // Takes callbacks until one is this event, and returns those before it.
    std::vector<Callback> until(OMX_EVENTTYPE event, OMX_U32 data1, OMX_U32 data2);
    // Whether every callback so far has been taken.
    bool drained();

    // What every callback returns from now on.
    void reply(OMX_ERRORTYPE result);
    // Runs inside every callback from now on, before it is recorded.
    void during(std::function<void()> hook);

private:
    OMX_ERRORTYPE record(Callback c);

    std::mutex lock_;
    std::condition_variable arrived_;
    std::deque<Callback> queue_;
    OMX_ERRORTYPE reply_ = OMX_ErrorNone;
    std::function<void()> during_;
};

bool isEvent(const Callback &c, OMX_EVENTTYPE event, OMX_U32 data1, OMX_U32 data2);

} // namespace omxtest
