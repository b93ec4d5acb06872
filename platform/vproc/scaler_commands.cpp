// The scaler's commands: checked when sent, carried out in order on the component's thread.
#include "scaler.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace vproc {
namespace {

struct Transition {
    OMX_STATETYPE from, to;
};

// Every move between two states that the component makes; Invalid can be reached from all.
constexpr Transition kTransitions[] = {
    {OMX_StateLoaded, OMX_StateIdle},
    {OMX_StateLoaded, OMX_StateWaitForResources},
    {OMX_StateWaitForResources, OMX_StateLoaded},
    {OMX_StateWaitForResources, OMX_StateIdle},
    {OMX_StateIdle, OMX_StateLoaded},
    {OMX_StateIdle, OMX_StateExecuting},
    {OMX_StateIdle, OMX_StatePause},
    {OMX_StateExecuting, OMX_StateIdle},
    {OMX_StateExecuting, OMX_StatePause},
    {OMX_StatePause, OMX_StateIdle},
    {OMX_StatePause, OMX_StateExecuting},
};

// Takes what a port holds, so that buffers queued while these go back stay queued.
template <typename Queue> Queue take(Queue &queue) {
    Queue taken;
    taken.swap(queue);
    return taken;
}

bool allowed(OMX_STATETYPE from, OMX_STATETYPE to) {
    return std::any_of(std::begin(kTransitions), std::end(kTransitions),
                       [&](const Transition &t) { return t.from == from && t.to == to; });
}

} // namespace

OMX_ERRORTYPE Scaler::sendCommand(OMX_COMMANDTYPE cmd, OMX_U32 param, OMX_PTR data) {
    std::lock_guard<std::mutex> hold(lock_);
    if (state_ == OMX_StateInvalid)
        return OMX_ErrorInvalidState;
    Command c{cmd, param, {}};
    switch (cmd) {
    case OMX_CommandStateSet:
        if (param > OMX_StateWaitForResources)
            return OMX_ErrorBadParameter;
        break;
    case OMX_CommandFlush:
    case OMX_CommandPortDisable:
    case OMX_CommandPortEnable:
        if (portsOf(param).empty())
            return OMX_ErrorBadPortIndex;
        break;
    case OMX_CommandMarkBuffer:
        if (!portAt(param))
            return OMX_ErrorBadPortIndex;
        if (!data)
            return OMX_ErrorBadParameter;
        std::memcpy(&c.mark, data, sizeof c.mark);
        break;
    default:
        return OMX_ErrorBadParameter;
    }
    commands_.push_back(c);
    wake_.notify_one();
    return OMX_ErrorNone;
}

void Scaler::start(Lock &lock, const Command &c) {
    switch (c.cmd) {
    case OMX_CommandStateSet:
        startStateSet(lock, static_cast<OMX_STATETYPE>(c.param));
        return;
    case OMX_CommandFlush:
        for (Port *p : portsOf(c.param)) {
            giveBack(lock, take(p->held));
            send(lock, OMX_EventCmdComplete, OMX_CommandFlush, p->def.nPortIndex);
        }
        return;
    case OMX_CommandPortDisable: {
        // Disabled at once; done once the host has freed the port's buffers. Under way before
        // the held buffers go back, so that the host may free them as soon as it has them.
        pending_ = c;
        std::vector<Port *> ports = portsOf(c.param);
        for (Port *p : ports)
            p->def.bEnabled = OMX_FALSE;
        for (Port *p : ports)
            giveBack(lock, take(p->held));
        return;
    }
    case OMX_CommandPortEnable:
        // Enabled at once; outside Loaded done once the host has given the port its buffers.
        for (Port *p : portsOf(c.param))
            p->def.bEnabled = OMX_TRUE;
        pending_ = c;
        return;
    case OMX_CommandMarkBuffer:
        mark_ = c.mark;
        send(lock, OMX_EventCmdComplete, OMX_CommandMarkBuffer, c.param);
        return;
    default:
        return;
    }
}

void Scaler::startStateSet(Lock &lock, OMX_STATETYPE target) {
    const OMX_STATETYPE from = state_;
    if (target == from) {
        send(lock, OMX_EventError, static_cast<OMX_U32>(OMX_ErrorSameState), 0);
        return;
    }
    if (target == OMX_StateInvalid) {
        state_ = OMX_StateInvalid;
        send(lock, OMX_EventError, static_cast<OMX_U32>(OMX_ErrorInvalidState), 0);
        return;
    }
    if (!allowed(from, target)) {
        send(lock, OMX_EventError, static_cast<OMX_U32>(OMX_ErrorIncorrectStateTransition), 0);
        return;
    }
    bool toIdleFromLoaded =
        target == OMX_StateIdle && (from == OMX_StateLoaded || from == OMX_StateWaitForResources);
    if (toIdleFromLoaded || target == OMX_StateLoaded) {
        // Done when the buffers have come (to Idle) or gone (to Loaded).
        pending_ = Command{OMX_CommandStateSet, static_cast<OMX_U32>(target), {}};
        return;
    }
    if (target == OMX_StateIdle)
        returnHeld(lock);
    state_ = target;
    send(lock, OMX_EventCmdComplete, OMX_CommandStateSet, target);
}

// Leaving Executing or Pause for Idle: every buffer the component holds, and every one that
// arrives meanwhile, goes back before the move completes, and the state reads Idle only then.
// A buffer sent again after this move returned it stays, as it would in Idle: a client that sends
// each returned buffer straight back would otherwise keep the move from ever ending.
void Scaler::returnHeld(Lock &lock) {
    const uint32_t move = ++moves_;
    for (;;) {
        std::deque<BufferRef> back;
        for (Port *p : {&in_, &out_}) {
            std::deque<BufferRef> stay;
            for (BufferRef &b : take(p->held))
                (b->returnedOnMove == move ? stay : back).push_back(b);
            p->held.swap(stay);
        }
        if (back.empty())
            return;
        for (BufferRef &b : back)
            b->returnedOnMove = move;
        giveBack(lock, std::move(back));
    }
}

bool Scaler::settled() {
    const Command &c = *pending_;
    auto all = [&](auto test) {
        std::vector<Port *> ports = portsOf(c.param);
        return std::all_of(ports.begin(), ports.end(), [&](const Port *p) { return test(*p); });
    };
    switch (c.cmd) {
    case OMX_CommandStateSet:
        if (c.param == OMX_StateIdle)
            return (!in_.def.bEnabled || in_.populated()) &&
                   (!out_.def.bEnabled || out_.populated());
        return in_.buffers.empty() && out_.buffers.empty();
    case OMX_CommandPortEnable:
        return state_ == OMX_StateLoaded || state_ == OMX_StateWaitForResources ||
               all([](const Port &p) { return p.populated(); });
    case OMX_CommandPortDisable:
        return all([](const Port &p) { return p.buffers.empty(); });
    default:
        return true;
    }
}

void Scaler::finish(Lock &lock) {
    Command c = *pending_;
    pending_.reset();
    if (c.cmd == OMX_CommandStateSet) {
        state_ = static_cast<OMX_STATETYPE>(c.param);
        send(lock, OMX_EventCmdComplete, OMX_CommandStateSet, c.param);
        return;
    }
    for (Port *p : portsOf(c.param))
        send(lock, OMX_EventCmdComplete, c.cmd, p->def.nPortIndex);
}

} // namespace vproc
