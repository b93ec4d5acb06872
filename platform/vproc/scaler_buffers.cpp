// The scaler's buffers: when they may be added and freed, and how they are queued.
#include "scaler.h"
#include "shared_region.h"

#include <algorithm>
#include <cstdlib>

namespace vproc {

Scaler::Port *Scaler::portAt(OMX_U32 index) {
    return index == kInputPort ? &in_ : index == kOutputPort ? &out_ : nullptr;
}

std::vector<Scaler::Port *> Scaler::portsOf(OMX_U32 param) {
    if (param == OMX_ALL)
        return {&in_, &out_};
    Port *p = portAt(param);
    return p ? std::vector<Port *>{p} : std::vector<Port *>{};
}

bool Scaler::requested(OMX_COMMANDTYPE cmd, OMX_U32 param) const {
    auto is = [&](const Command &c) {
        if (c.cmd != cmd)
            return false;
        return cmd == OMX_CommandStateSet ? c.param == param
                                          : c.param == param || c.param == OMX_ALL;
    };
    return (pending_ && is(*pending_)) || std::any_of(commands_.begin(), commands_.end(), is);
}

// Buffers come while the component moves from Loaded to Idle (to its enabled ports), or to a
// port that is being enabled.
bool Scaler::populating(const Port &port) const {
    OMX_U32 index = port.def.nPortIndex;
    if (state_ == OMX_StateLoaded || state_ == OMX_StateWaitForResources)
        return requested(OMX_CommandStateSet, OMX_StateIdle) &&
               (port.def.bEnabled || requested(OMX_CommandPortEnable, index));
    return state_ != OMX_StateInvalid && requested(OMX_CommandPortEnable, index);
}

// Buffers go while the component moves from Idle to Loaded, or from a port being disabled.
bool Scaler::unpopulating(const Port &port) const {
    return (state_ == OMX_StateIdle && requested(OMX_CommandStateSet, OMX_StateLoaded)) ||
           requested(OMX_CommandPortDisable, port.def.nPortIndex);
}

// data: the host's buffer (UseBuffer), or none: the component allocates it (AllocateBuffer).
OMX_ERRORTYPE Scaler::addBuffer(OMX_BUFFERHEADERTYPE **out, OMX_U32 index, OMX_PTR appPrivate,
                                OMX_U32 size, OMX_U8 *data) {
    if (!out || size == 0)
        return OMX_ErrorBadParameter;
    std::lock_guard<std::mutex> hold(lock_);
    if (state_ == OMX_StateInvalid)
        return OMX_ErrorInvalidState;
    Port *port = portAt(index);
    if (!port)
        return OMX_ErrorBadPortIndex;
    if (!populating(*port))
        return OMX_ErrorIncorrectStateOperation;
    if (port->populated())
        return OMX_ErrorInsufficientResources;
    auto b = std::make_shared<Buffer>();
    if (!data) {
        b->owned = sharedRegionAlloc(size);
        if (!b->owned)
            return OMX_ErrorInsufficientResources;
        data = static_cast<OMX_U8 *>(b->owned);
    }
    b->port = index;
    b->data = data;
    b->length = size;
    OMX_BUFFERHEADERTYPE &h = b->header;
    h.nSize = sizeof h;
    h.nVersion = port->def.nVersion;
    h.pBuffer = data;
    h.nAllocLen = size;
    h.pAppPrivate = appPrivate;
    h.nInputPortIndex = index == kInputPort ? index : OMX_ALL;
    h.nOutputPortIndex = index == kOutputPort ? index : OMX_ALL;
    port->buffers.push_back(b);
    *out = &h;
    wake_.notify_one();
    return OMX_ErrorNone;
}

// Frees whenever the header is the port's; outside the moments buffers may go, the port is
// left short, which the component reports. The host may reuse the memory as soon as this returns,
// so a frame in progress that reads or writes it is waited for.
OMX_ERRORTYPE Scaler::freeBuffer(OMX_U32 index, OMX_BUFFERHEADERTYPE *header) {
    Lock hold(lock_);
    Port *port = portAt(index);
    if (!port)
        return OMX_ErrorBadPortIndex;
    auto mine = [&](const BufferRef &b) { return &b->header == header; };
    auto it = std::find_if(port->buffers.begin(), port->buffers.end(), mine);
    if (it == port->buffers.end())
        return OMX_ErrorBadParameter;
    if (state_ != OMX_StateInvalid && !unpopulating(*port))
        outbox_.push_back(
            Event{OMX_EventError, static_cast<OMX_U32>(OMX_ErrorPortUnpopulated), index});
    BufferRef gone = *it;
    gone->freed = true;
    port->held.erase(std::remove_if(port->held.begin(), port->held.end(), mine), port->held.end());
    port->buffers.erase(it);
    wake_.notify_one();
    if (converting(gone.get())) {
        hold.unlock();
        reached(Moment::FreeWaits);
        hold.lock();
        frameDone_.wait(hold, [&] { return !converting(gone.get()); });
    }
    return OMX_ErrorNone;
}

OMX_ERRORTYPE Scaler::queueBuffer(OMX_U32 index, OMX_BUFFERHEADERTYPE *header) {
    if (!header)
        return OMX_ErrorBadParameter;
    std::lock_guard<std::mutex> hold(lock_);
    if (state_ == OMX_StateInvalid)
        return OMX_ErrorInvalidState;
    auto mine = [&](const BufferRef &b) { return &b->header == header; };
    Port &port = *portAt(index);
    auto it = std::find_if(port.buffers.begin(), port.buffers.end(), mine);
    if (it == port.buffers.end()) {
        Port &other = index == kInputPort ? out_ : in_;
        bool theirs = std::any_of(other.buffers.begin(), other.buffers.end(), mine);
        return theirs ? OMX_ErrorBadPortIndex : OMX_ErrorBadParameter;
    }
    bool running =
        state_ == OMX_StateIdle || state_ == OMX_StateExecuting || state_ == OMX_StatePause;
    if (!running || !port.def.bEnabled)
        return OMX_ErrorIncorrectStateOperation;
    port.held.push_back(*it);
    wake_.notify_one();
    return OMX_ErrorNone;
}

} // namespace vproc
