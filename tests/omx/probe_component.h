// A component for the core's tests. It answers calls as the test sets it up, records what the
// calls carried and on which thread they ran, and sends callbacks from threads of its own when
// the test asks, so that both directions through the core can be watched.
#pragma once

#include <OMX_Component.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "test_thread.h"

namespace omxtest {

// A door a call waits at while it is shut; the test sees when a call has reached it.
class Gate {
public:
    void shut();
    void open();
    void pass();        // by the call: waits while shut
    void awaitCaller(); // by the test: waits until a call stands at the shut door
private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool shut_ = false;
    int waiting_ = 0;
};

struct ProbeCall {
    explicit ProbeCall(std::string w) : what(std::move(w)) {}
    std::string what;
    std::thread::id thread;
    OMX_BUFFERHEADERTYPE header{}; // the component's header as the call found it (buffer calls)
    std::vector<OMX_U8> bytes;     // what a structure call carried
    OMX_U32 param = 0;
};

class Probe {
public:
    // Registers name; every handle made of it gets a new probe, which the test finds in made().
    static OMX_ERRORTYPE registerAs(const std::string &name);
    static std::vector<Probe *> made();
    static int ended(); // probes whose ComponentDeInit ran
    static void reset();
    static OMX_ERRORTYPE initResult; // what the next inits answer

    Gate emptyGate, fillGate, commandGate;
    std::vector<ProbeCall> calls(); // in the order they came
    std::vector<OMX_BUFFERHEADERTYPE *> headers();

    // Runs send on a thread of the component's own and waits for it.
    void fromFirmware(const std::function<void(Probe &)> &send);
    // What the callbacks answer, as the component sees it.
    OMX_ERRORTYPE event(OMX_EVENTTYPE e, OMX_U32 data1, OMX_U32 data2);
    OMX_ERRORTYPE emptied(OMX_BUFFERHEADERTYPE *header);
    OMX_ERRORTYPE filled(OMX_BUFFERHEADERTYPE *header);
    // Sends events from threads of its own until the component is ended.
    void keepSending(int threads);

private:
    struct Buffer;
    explicit Probe(OMX_COMPONENTTYPE *table);
    ~Probe();
    static OMX_ERRORTYPE init(OMX_COMPONENTTYPE *table);
    static Probe *of(OMX_HANDLETYPE handle);
    static OMX_ERRORTYPE structure(OMX_HANDLETYPE h, const char *what, OMX_PTR s, bool answer);
    static OMX_ERRORTYPE addBuffer(OMX_HANDLETYPE h, OMX_BUFFERHEADERTYPE **out, OMX_U32 port,
                                   OMX_PTR app, OMX_U32 size, OMX_U8 *data);
    static OMX_ERRORTYPE queued(OMX_HANDLETYPE h, const char *what, OMX_BUFFERHEADERTYPE *header,
                                Gate &(*gate)(Probe &));
    void note(ProbeCall call);

    OMX_COMPONENTTYPE *table_;
    std::mutex lock_;
    OMX_CALLBACKTYPE callbacks_{};
    OMX_PTR appData_ = nullptr;
    std::vector<ProbeCall> calls_;
    std::vector<std::unique_ptr<Buffer>> buffers_;
    std::atomic<bool> stop_{false};
    std::vector<TestThread> senders_;
};

} // namespace omxtest
