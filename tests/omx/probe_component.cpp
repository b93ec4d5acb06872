/*
 * Provides an OMX component that records what reaches it. init fills the component table, and the
 * entries find their Probe again through pComponentPrivate. Commands and buffer calls are noted
 * before they pass their gate, so a test can hold a call there and already see its record.
 * Callbacks go the other way through the table stored by SetCallbacks, which must have been called
 * first. A process-wide list keeps the probes made until reset; ComponentDeInit deletes the probe
 * but leaves its pointer in that list.
 */
#include "probe_component.h"

#include "omx_registry.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace omxtest {

// Holds only calls that reach pass() from now on. Nobody waits for a gate to shut, so there is no
// notification.
void Gate::shut() {
    std::lock_guard<std::mutex> hold(lock_);
    shut_ = true;
}

void Gate::open() {
    std::lock_guard<std::mutex> hold(lock_);
    shut_ = false;
    changed_.notify_all();
}

// The caller is counted and announced before it waits, which is what awaitCaller looks for. Calls
// and the test share one condition variable, so notify_one could wake another held call instead of
// the test.
void Gate::pass() {
    std::unique_lock<std::mutex> hold(lock_);
    ++waiting_;
    changed_.notify_all();
    deadline::await(changed_, hold, [this] { return !shut_; }, "the test to open a gate");
    --waiting_;
}

// The gate should be shut beforehand; at an open one a call may come and go without being seen
// here.
void Gate::awaitCaller() {
    std::unique_lock<std::mutex> hold(lock_);
    deadline::await(changed_, hold, [this] { return waiting_ > 0; }, "a call to stand at a gate");
}

// owned is null when the host supplied the memory, and free ignores null. The host keeps the
// address of header, so each Buffer lives behind a unique_ptr and does not move when the vector
// grows.
struct Probe::Buffer {
    OMX_BUFFERHEADERTYPE header{};
    void *owned = nullptr;
    ~Buffer() { std::free(owned); }
};

namespace {

struct Made {
    std::mutex lock;
    std::vector<Probe *> probes;
    int ended = 0;
};

// A local static is built on first use, so it is ready even for a call made during static
// initialisation.
Made &madeSoFar() {
    static Made m;
    return m;
}

} // namespace

OMX_ERRORTYPE Probe::initResult = OMX_ErrorNone;

OMX_ERRORTYPE Probe::registerAs(const std::string &name) {
    return omx::registerComponent(name, &Probe::init);
}

std::vector<Probe *> Probe::made() {
    std::lock_guard<std::mutex> hold(madeSoFar().lock);
    return madeSoFar().probes;
}

int Probe::ended() {
    std::lock_guard<std::mutex> hold(madeSoFar().lock);
    return madeSoFar().ended;
}

// Only forgets the probes; each one still belongs to its handle and is deleted by ComponentDeInit.
void Probe::reset() {
    std::lock_guard<std::mutex> hold(madeSoFar().lock);
    madeSoFar().probes.clear();
    madeSoFar().ended = 0;
    initResult = OMX_ErrorNone;
}

Probe::Probe(OMX_COMPONENTTYPE *table) : table_(table) {}

Probe::~Probe() {
    // Must be set before the joins, as the sending loops end only on stop_. The component must not
    // be ended from one of those threads, which would then join itself.
    stop_ = true;
    for (TestThread &t : senders_)
        t.join();
}

void Probe::note(ProbeCall call) {
    // Taken here because note runs on the calling thread, so the record shows which thread the
    // core used.
    call.thread = std::this_thread::get_id();
    std::lock_guard<std::mutex> hold(lock_);
    calls_.push_back(std::move(call));
}

std::vector<ProbeCall> Probe::calls() {
    std::lock_guard<std::mutex> hold(lock_);
    return calls_;
}

std::vector<OMX_BUFFERHEADERTYPE *> Probe::headers() {
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<OMX_BUFFERHEADERTYPE *> h;
    for (auto &b : buffers_)
        h.push_back(&b->header);
    return h;
}

void Probe::fromFirmware(const std::function<void(Probe &)> &send) {
    // Joining before the return keeps the captured references valid for as long as the thread
    // runs.
    TestThread([&] { send(*this); }).join();
}

OMX_ERRORTYPE Probe::event(OMX_EVENTTYPE e, OMX_U32 data1, OMX_U32 data2) {
    // lock_ is not held during the callback, so the host may call back into the component, whose
    // entries take that lock.
    return callbacks_.EventHandler(table_, appData_, e, data1, data2, nullptr);
}

OMX_ERRORTYPE Probe::emptied(OMX_BUFFERHEADERTYPE *header) {
    return callbacks_.EmptyBufferDone(table_, appData_, header);
}

OMX_ERRORTYPE Probe::filled(OMX_BUFFERHEADERTYPE *header) {
    return callbacks_.FillBufferDone(table_, appData_, header);
}

void Probe::keepSending(int threads) {
    // Each event carries the thread's number and a running count, so a receiver can check order
    // per thread: 0/0, 1/0, 0/1 is in order for two threads.
    for (int i = 0; i < threads; ++i)
        senders_.emplace_back([this, i] {
            for (OMX_U32 n = 0; !stop_; ++n)
                event(OMX_EventVendorStartUnused, static_cast<OMX_U32>(i), n);
        });
}

Probe *Probe::of(OMX_HANDLETYPE h) {
    return static_cast<Probe *>(static_cast<OMX_COMPONENTTYPE *>(h)->pComponentPrivate);
}

// A structure call records the bytes it got; a get answers by turning every byte after the
// structure's first eight to 0xA5.
OMX_ERRORTYPE Probe::structure(OMX_HANDLETYPE h, const char *what, OMX_PTR s, bool answer) {
    // OMX structures begin with their size in bytes, so s must point to at least that many. The
    // type is unknown here, hence the memcpy.
    OMX_U32 size;
    std::memcpy(&size, s, sizeof size);
    ProbeCall c{what};
    // Copied before the fill below, so the record shows what the host sent. For a size of 12, the
    // fill then changes bytes 8 to 11.
    c.bytes.assign(static_cast<OMX_U8 *>(s), static_cast<OMX_U8 *>(s) + size);
    of(h)->note(c);
    if (answer && size > 8)
        std::memset(static_cast<OMX_U8 *>(s) + 8, 0xA5, size - 8);
    return OMX_ErrorNone;
}

// data: the host's (UseBuffer), or none: the probe's own (AllocateBuffer).
OMX_ERRORTYPE Probe::addBuffer(OMX_HANDLETYPE h, OMX_BUFFERHEADERTYPE **out, OMX_U32 port,
                               OMX_PTR app, OMX_U32 size, OMX_U8 *data) {
    auto b = std::make_unique<Buffer>();
    // Only memory allocated here is stored in owned, so freeing the buffer leaves the host's own
    // memory alone.
    if (!data)
        data = static_cast<OMX_U8 *>(b->owned = std::malloc(size));
    b->header.nSize = sizeof b->header;
    b->header.pBuffer = data;
    b->header.nAllocLen = size;
    b->header.pAppPrivate = app;
    // Both indexes get the port, since the probe does not know whether it is an input or an
    // output.
    b->header.nInputPortIndex = port;
    b->header.nOutputPortIndex = port;
    *out = &b->header;
    Probe *p = of(h);
    std::lock_guard<std::mutex> hold(p->lock_);
    p->buffers_.push_back(std::move(b));
    return OMX_ErrorNone;
}

OMX_ERRORTYPE Probe::queued(OMX_HANDLETYPE h, const char *what, OMX_BUFFERHEADERTYPE *header,
                            Gate &(*gate)(Probe &)) {
    ProbeCall c{what};
    // Copies the header before the gate, so later changes by the host do not alter the record. The
    // data behind pBuffer is not copied.
    c.header = *header;
    of(h)->note(c);
    gate(*of(h)).pass();
    return OMX_ErrorNone;
}

OMX_ERRORTYPE Probe::init(OMX_COMPONENTTYPE *t) {
    // Refuses before anything is made, so a failed init adds no probe to made().
    if (initResult != OMX_ErrorNone)
        return initResult;
    auto *p = new Probe(t);
    {
        std::lock_guard<std::mutex> hold(madeSoFar().lock);
        madeSoFar().probes.push_back(p);
    }
    t->pComponentPrivate = p;
    t->SetCallbacks = [](OMX_HANDLETYPE h, OMX_CALLBACKTYPE *cb, OMX_PTR app) {
        std::lock_guard<std::mutex> hold(of(h)->lock_);
        of(h)->callbacks_ = *cb;
        of(h)->appData_ = app;
        return OMX_ErrorNone;
    };
    t->SendCommand = [](OMX_HANDLETYPE h, OMX_COMMANDTYPE cmd, OMX_U32 param, OMX_PTR data) {
        ProbeCall c{"SendCommand"};
        c.param = param;
        // ProbeCall has no field for the command, so it travels in nFlags.
        c.header.nFlags = static_cast<OMX_U32>(cmd);
        // Any data is read as an OMX_MARKTYPE whatever the command, so it must be at least that
        // large.
        if (data)
            c.bytes.assign(static_cast<OMX_U8 *>(data),
                           static_cast<OMX_U8 *>(data) + sizeof(OMX_MARKTYPE));
        of(h)->note(c);
        of(h)->commandGate.pass();
        return OMX_ErrorNone;
    };
    t->GetParameter = [](OMX_HANDLETYPE h, OMX_INDEXTYPE, OMX_PTR s) {
        return structure(h, "GetParameter", s, true);
    };
    t->SetParameter = [](OMX_HANDLETYPE h, OMX_INDEXTYPE, OMX_PTR s) {
        return structure(h, "SetParameter", s, false);
    };
    t->GetState = [](OMX_HANDLETYPE, OMX_STATETYPE *s) {
        *s = OMX_StateLoaded;
        return OMX_ErrorNone;
    };
    t->AllocateBuffer = [](OMX_HANDLETYPE h, OMX_BUFFERHEADERTYPE **out, OMX_U32 port, OMX_PTR app,
                           OMX_U32 size) { return addBuffer(h, out, port, app, size, nullptr); };
    t->UseBuffer = &addBuffer;
    t->FreeBuffer = [](OMX_HANDLETYPE h, OMX_U32, OMX_BUFFERHEADERTYPE *header) {
        Probe *p = of(h);
        // note takes lock_ itself and the mutex is not recursive, so it has to finish before the
        // lock below. An unknown header is therefore recorded too, although it is refused.
        p->note(ProbeCall{"FreeBuffer"});
        std::lock_guard<std::mutex> hold(p->lock_);
        auto it = std::find_if(p->buffers_.begin(), p->buffers_.end(),
                               [&](auto &b) { return &b->header == header; });
        if (it == p->buffers_.end())
            return OMX_ErrorBadParameter;
        p->buffers_.erase(it);
        return OMX_ErrorNone;
    };
    t->EmptyThisBuffer = [](OMX_HANDLETYPE h, OMX_BUFFERHEADERTYPE *header) {
        return queued(h, "EmptyThisBuffer", header, [](Probe &p) -> Gate & { return p.emptyGate; });
    };
    t->FillThisBuffer = [](OMX_HANDLETYPE h, OMX_BUFFERHEADERTYPE *header) {
        return queued(h, "FillThisBuffer", header, [](Probe &p) -> Gate & { return p.fillGate; });
    };
    t->ComponentDeInit = [](OMX_HANDLETYPE h) {
        // Deletes before taking the list's lock: the destructor waits for the sending threads, and
        // a callback on one of them that called made() would otherwise block for good. ended()
        // thus counts finished probes only.
        delete of(h);
        std::lock_guard<std::mutex> hold(madeSoFar().lock);
        ++madeSoFar().ended;
        return OMX_ErrorNone;
    };
    return OMX_ErrorNone;
}

} // namespace omxtest
