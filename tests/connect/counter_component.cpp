/*
 * Plays a component that writes numbered payloads on its output port and checks them on its input
 * port. Calls through the function table queue jobs under lock_; a single worker takes them in
 * turn, fills or reads the buffer, then hands it back through the host's callbacks with the lock
 * released. The worker and awaitRest sleep on the same condition variable, hence notify_all.
 * SetCallbacks has to come before the first buffer is queued, and setFills before the first one to
 * be filled.
 */
#include "counter_component.h"

#include <omx_registry.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace connecttest {

Fill Fill::of(OMX_U32 k, OMX_U32 last) {
    Fill f;
    // Fill 3 of 10 has offset 12, length 8 + 21 = 29, both frame flags and stamp 3 * 2^33 +
    // 100101. Lengths run from 8 to 71 and offsets up to 16, so a buffer needs 87 bytes to take
    // every fill.
    f.offset = (k % 5) * 4;
    f.filled = 8 + (k * 7) % 64;
    f.flags = k == last ? OMX_BUFFERFLAG_EOS
                        : OMX_BUFFERFLAG_ENDOFFRAME | (k % 2 ? OMX_BUFFERFLAG_SYNCFRAME : 0);
    // The shift puts the stamp past 32 bits from the first fill on, so a stamp cut short on its
    // way is noticed.
    f.stamp = (static_cast<OMX_TICKS>(k) << 33) + static_cast<OMX_TICKS>(k) * 33367;
    return f;
}

// The host holds the address of header, so each Buffer lives on the heap and stays put when
// buffers_ grows. owned remains null for memory the client brought, and free() then does nothing.
struct Counter::Buffer {
    OMX_BUFFERHEADERTYPE header{};
    void *owned = nullptr;
    ~Buffer() { std::free(owned); }
};

OMX_ERRORTYPE Counter::registerAs(std::function<void(Counter *)> made) {
    return omx::registerComponent(kCounterName, [made](OMX_COMPONENTTYPE *t) {
        auto *c = new Counter(t);
        // The table is filled in before made hears of the component. The handle owns the object
        // from here on: ComponentDeInit deletes it.
        install(t, c);
        made(c);
        return OMX_ErrorNone;
    });
}

// worker_ is declared last, so the lock, the queue and the flags exist before the thread starts to
// use them.
Counter::Counter(OMX_COMPONENTTYPE *table) : table_(table), worker_([this] { work(); }) {}

Counter::~Counter() {
    {
        // Setting stop_ under the lock keeps the worker from missing it between its check and its
        // sleep. The join comes after the lock is released, since the worker needs the lock to
        // leave. Jobs still queued are dropped without a callback.
        std::lock_guard<std::mutex> hold(lock_);
        stop_ = true;
        changed_.notify_all();
    }
    worker_.join();
}

// The limit starts at 0, so until it is set every output buffer is held. Raising it later does not
// put held buffers back to work.
void Counter::setFills(OMX_U32 fills) {
    std::lock_guard<std::mutex> hold(lock_);
    fillLimit_ = fills;
}

void Counter::awaitRest(const std::function<bool(size_t)> &rest) {
    std::unique_lock<std::mutex> hold(lock_);
    // busy_ stays set until the callback has returned, so rest also means that no callback is
    // under way. rest runs with lock_ held and must not call held(), fills() or received().
    deadline::await(changed_, hold, [&] { return jobs_.empty() && !busy_ && rest(held_.size()); },
                    "the counter component to come to rest");
}

void Counter::nudge() {
    std::lock_guard<std::mutex> hold(lock_);
    changed_.notify_all();
}

std::vector<Received> Counter::received() {
    std::lock_guard<std::mutex> hold(lock_);
    return received_;
}

OMX_U32 Counter::fills() {
    std::lock_guard<std::mutex> hold(lock_);
    return fills_;
}

size_t Counter::held() {
    std::lock_guard<std::mutex> hold(lock_);
    return held_.size();
}

Counter *Counter::of(OMX_HANDLETYPE h) {
    return static_cast<Counter *>(static_cast<OMX_COMPONENTTYPE *>(h)->pComponentPrivate);
}

// data: the client's (UseBuffer), or none: the component's own (AllocateBuffer).
OMX_ERRORTYPE Counter::addBuffer(OMX_HANDLETYPE h, OMX_BUFFERHEADERTYPE **out, OMX_U32 port,
                                 OMX_PTR app, OMX_U32 size, OMX_U8 *data) {
    if (port != kIn && port != kOut)
        return OMX_ErrorBadPortIndex;
    if (!out || size == 0)
        return OMX_ErrorBadParameter;
    auto b = std::make_unique<Buffer>();
    if (!data)
        data = static_cast<OMX_U8 *>(b->owned = std::calloc(1, size));
    b->header.nSize = sizeof b->header;
    b->header.pBuffer = data;
    b->header.nAllocLen = size;
    b->header.pAppPrivate = app;
    // Both index fields get the port, so a buffer carries its own port whichever one queue() looks
    // at.
    b->header.nInputPortIndex = port;
    b->header.nOutputPortIndex = port;
    *out = &b->header;
    Counter *c = of(h);
    std::lock_guard<std::mutex> hold(c->lock_);
    c->buffers_.push_back(std::move(b));
    return OMX_ErrorNone;
}

OMX_ERRORTYPE Counter::queue(OMX_BUFFERHEADERTYPE *header, bool fill) {
    std::lock_guard<std::mutex> hold(lock_);
    // Only addresses are compared here, so an unknown or already freed header is refused before
    // anything is read from it.
    auto mine = std::find_if(buffers_.begin(), buffers_.end(),
                             [&](auto &b) { return &b->header == header; });
    if (mine == buffers_.end())
        return OMX_ErrorBadParameter;
    // An input buffer handed to FillThisBuffer carries 0 where 16 is wanted and is refused, and
    // likewise the other way round.
    if ((fill ? header->nOutputPortIndex : header->nInputPortIndex) != (fill ? kOut : kIn))
        return OMX_ErrorBadPortIndex;
    jobs_.push_back({header, fill});
    changed_.notify_all();
    return OMX_ErrorNone;
}

void Counter::fillOne(OMX_BUFFERHEADERTYPE *header, OMX_U32 k) {
    Fill f = Fill::of(k, fillLimit_);
    OMX_U8 *payload = header->pBuffer + f.offset;
    std::memcpy(payload, &k, sizeof k);
    // The pattern starts behind the four bytes of k and wraps at 256: byte 4 of fill 9 is 283 -
    // 256 = 27.
    for (OMX_U32 i = sizeof k; i < f.filled; ++i)
        payload[i] = Fill::byte(k, i);
    header->nOffset = f.offset;
    header->nFilledLen = f.filled;
    header->nFlags = f.flags;
    header->nTimeStamp = f.stamp;
}

Received Counter::readOne(const OMX_BUFFERHEADERTYPE *header) {
    Received r{};
    const OMX_U8 *payload = header->pBuffer + header->nOffset;
    // The bounds are checked before the payload is read; when they fail, count stays 0 and only
    // the header's fields are logged.
    r.intact = header->nFilledLen >= sizeof r.count &&
               header->nOffset + header->nFilledLen <= header->nAllocLen;
    if (r.intact) {
        std::memcpy(&r.count, payload, sizeof r.count);
        for (OMX_U32 i = sizeof r.count; i < header->nFilledLen; ++i)
            r.intact = r.intact && payload[i] == Fill::byte(r.count, i);
    }
    r.data = header->pBuffer;
    r.filled = header->nFilledLen;
    r.offset = header->nOffset;
    r.flags = header->nFlags;
    r.stamp = header->nTimeStamp;
    r.markTarget = header->hMarkTargetComponent;
    r.markData = header->pMarkData;
    return r;
}

// One buffer at a time, in the order they came; past the last fill, output buffers are kept.
void Counter::work() {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
        // stop_ is looked at first, so shutting down does not wait for the queue to empty.
        changed_.wait(hold, [this] { return stop_ || !jobs_.empty(); });
        if (stop_)
            return;
        Job job = jobs_.front();
        jobs_.pop_front();
        // A held buffer gets no callback; the notify lets awaitRest count it.
        if (job.fill && fills_ >= fillLimit_) {
            held_.push_back(job.header);
            changed_.notify_all();
            continue;
        }
        busy_ = true;
        if (job.fill)
            fillOne(job.header, ++fills_);
        else
            received_.push_back(readOne(job.header));
        // Copied under the lock, as SetCallbacks may replace them once it is released.
        OMX_CALLBACKTYPE cb = callbacks_;
        OMX_PTR appData = appData_;
        hold.unlock();
        // Callbacks go out unlocked: the host may be calling in meanwhile.
        if (job.fill)
            cb.FillBufferDone(table_, appData, job.header);
        else
            cb.EmptyBufferDone(table_, appData, job.header);
        hold.lock();
        busy_ = false;
        changed_.notify_all();
    }
}

void Counter::install(OMX_COMPONENTTYPE *t, Counter *c) {
    // The table takes plain function pointers, so the lambdas capture nothing and find their
    // Counter through this field.
    t->pComponentPrivate = c;
    t->SetCallbacks = [](OMX_HANDLETYPE h, OMX_CALLBACKTYPE *cb, OMX_PTR app) {
        std::lock_guard<std::mutex> hold(of(h)->lock_);
        of(h)->callbacks_ = *cb;
        of(h)->appData_ = app;
        return OMX_ErrorNone;
    };
    t->GetParameter = [](OMX_HANDLETYPE, OMX_INDEXTYPE index, OMX_PTR s) {
        if (index != OMX_IndexParamPortDefinition)
            return OMX_ErrorUnsupportedIndex;
        auto *def = static_cast<OMX_PARAM_PORTDEFINITIONTYPE *>(s);
        // The size the caller states is checked before the other fields are used.
        if (def->nSize < sizeof *def)
            return OMX_ErrorBadParameter;
        if (def->nPortIndex != kIn && def->nPortIndex != kOut)
            return OMX_ErrorBadPortIndex;
        def->eDir = def->nPortIndex == kIn ? OMX_DirInput : OMX_DirOutput;
        def->nBufferCountActual = def->nBufferCountMin = 1;
        def->bEnabled = OMX_TRUE;
        def->eDomain = OMX_PortDomainVideo;
        return OMX_ErrorNone;
    };
    t->AllocateBuffer = [](OMX_HANDLETYPE h, OMX_BUFFERHEADERTYPE **out, OMX_U32 port, OMX_PTR app,
                           OMX_U32 size) { return addBuffer(h, out, port, app, size, nullptr); };
    t->UseBuffer = [](OMX_HANDLETYPE h, OMX_BUFFERHEADERTYPE **out, OMX_U32 port, OMX_PTR app,
                      OMX_U32 size, OMX_U8 *data) {
        // Null data is refused here because addBuffer takes it as a request for memory of the
        // component's own.
        return data ? addBuffer(h, out, port, app, size, data) : OMX_ErrorBadParameter;
    };
    t->FreeBuffer = [](OMX_HANDLETYPE h, OMX_U32, OMX_BUFFERHEADERTYPE *header) {
        Counter *c = of(h);
        std::lock_guard<std::mutex> hold(c->lock_);
        auto it = std::find_if(c->buffers_.begin(), c->buffers_.end(),
                               [&](auto &b) { return &b->header == header; });
        if (it == c->buffers_.end())
            return OMX_ErrorBadParameter;
        // The header's address goes out of held_ and jobs_ first, because erasing the Buffer
        // destroys the header they point to.
        c->held_.erase(std::remove(c->held_.begin(), c->held_.end(), header), c->held_.end());
        c->jobs_.erase(std::remove_if(c->jobs_.begin(), c->jobs_.end(),
                                      [&](const Job &j) { return j.header == header; }),
                       c->jobs_.end());
        c->buffers_.erase(it);
        return OMX_ErrorNone;
    };
    t->EmptyThisBuffer = [](OMX_HANDLETYPE h, OMX_BUFFERHEADERTYPE *header) {
        return of(h)->queue(header, false);
    };
    t->FillThisBuffer = [](OMX_HANDLETYPE h, OMX_BUFFERHEADERTYPE *header) {
        return of(h)->queue(header, true);
    };
    t->ComponentDeInit = [](OMX_HANDLETYPE h) {
        // The destructor joins the worker, so this returns only after a callback under way has
        // finished.
        delete of(h);
        return OMX_ErrorNone;
    };
}

} // namespace connecttest
