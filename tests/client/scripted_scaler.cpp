/*
 * Stands in for a component behind the OMX function table: client calls change the state under a
 * lock and queue callbacks, which one worker thread delivers in order with the lock released.
 * Buffers carry the state moves: Idle is reached when the twelfth is allocated, Loaded when the
 * last is freed. While executing, each input taken is handed back and either completes a waiting
 * output or is saved up for the next one. The script picks the deviations, and counters shared by
 * the whole file record what the client did. The script must be installed before the client asks
 * for a handle.
 */
#include "scripted_scaler.h"

#include <OMX_Component.h>
#include <omx_registry.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace clienttest {
namespace {

constexpr char kScalerName[] = "OMX.VPROC.FPC.SCALER";
// Six buffers on each of the two ports make the twelve that complete the move to Idle.
constexpr OMX_U32 kIn = 0, kOut = 16, kBuffersPerPort = 6;

// Where both locks are needed, this one is taken inside a component's lock_. Keep that order:
// taking lock_ while holding this one could deadlock.
std::mutex seenLock;
Script script;
Seen seen;

class Scaler {
public:
    explicit Scaler(OMX_COMPONENTTYPE *table) : table_(table), worker_([this] { work(); }) {}
    // The worker is joined before the headers go, because its jobs point at them. Jobs still
    // queued are dropped, and buffers the client never freed are released here. Run from a
    // callback, this would have the worker join itself.
    ~Scaler() {
        {
            std::lock_guard<std::mutex> hold(lock_);
            stop_ = true;
            changed_.notify_all();
        }
        worker_.join();
        for (OMX_BUFFERHEADERTYPE *b : buffers_) {
            std::free(b->pBuffer);
            delete b;
        }
    }

    static void install(OMX_COMPONENTTYPE *t);

private:
    using Job = std::function<void()>;
    static Scaler *of(OMX_HANDLETYPE h) {
        return static_cast<Scaler *>(static_cast<OMX_COMPONENTTYPE *>(h)->pComponentPrivate);
    }

    // Callbacks, in order, from the worker thread; lock_ held.
    void post(Job job) {
        jobs_.push_back(std::move(job));
        changed_.notify_all();
    }
    // Posts and waits until the client's callback has run; lock held on entry and exit.
    void postAndWait(std::unique_lock<std::mutex> &hold, Job job) {
        // The job holds a reference to this local, so the frame has to outlive the job. Never call
        // this from a callback: the worker would be waiting for a job that only it can run.
        bool done = false;
        post([this, job, &done] {
            job();
            // The job above ran without the lock. Setting the flag under it keeps the wake-up from
            // falling between the waiter's check and its sleep.
            std::lock_guard<std::mutex> h(lock_);
            done = true;
            changed_.notify_all();
        });
        // Waiting gives the lock up, so the callback may call into the component meanwhile;
        // callers must not rely on what they read before. A stop ends the wait too, as the worker
        // then leaves its queue unrun.
        changed_.wait(hold, [&] { return done || stop_; });
    }
    void work() {
        std::unique_lock<std::mutex> hold(lock_);
        for (;;) {
            changed_.wait(hold, [this] { return stop_ || !jobs_.empty(); });
            if (stop_)
                return;
            Job job = std::move(jobs_.front());
            jobs_.pop_front();
            // The client may call the component from inside its callback, and those calls take
            // this lock, which is not recursive.
            hold.unlock();
            job();
            hold.lock();
        }
    }
    Job event(OMX_EVENTTYPE e, OMX_U32 d1, OMX_U32 d2) {
        // The callback table and the client's pointer are read when the job runs, not when it is
        // queued.
        return [this, e, d1, d2] { callbacks_.EventHandler(table_, appData_, e, d1, d2, nullptr); };
    }
    Job done(OMX_BUFFERHEADERTYPE *b, bool filled) {
        return [this, b, filled] {
            if (filled)
                callbacks_.FillBufferDone(table_, appData_, b);
            else
                callbacks_.EmptyBufferDone(table_, appData_, b);
        };
    }

    OMX_ERRORTYPE command(OMX_COMMANDTYPE cmd, OMX_U32 param);
    OMX_ERRORTYPE allocate(OMX_BUFFERHEADERTYPE **out, OMX_U32 port, OMX_PTR app, OMX_U32 size);
    OMX_ERRORTYPE release(OMX_BUFFERHEADERTYPE *header);
    OMX_ERRORTYPE take(OMX_BUFFERHEADERTYPE *header, bool fill);

    OMX_COMPONENTTYPE *table_;
    std::mutex lock_; // everything below
    std::condition_variable changed_;
    OMX_CALLBACKTYPE callbacks_{};
    OMX_PTR appData_ = nullptr;
    OMX_STATETYPE state_ = OMX_StateLoaded;
    // toIdle_ is set while buffers are accepted for the move to Idle; toLoaded_ is set from that
    // command until the last buffer is freed.
    bool toIdle_ = false, toLoaded_ = false;
    // freeing_ is set by the first release and stays set; ended_ limits the end-of-stream event to
    // one for each component.
    bool freeing_ = false, stop_ = false, ended_ = false;
    std::vector<OMX_BUFFERHEADERTYPE *> buffers_; // in the order they were made
    std::deque<OMX_BUFFERHEADERTYPE *> heldIn_, heldOut_;
    OMX_BUFFERHEADERTYPE *kept_ = nullptr;
    // framesReady_ counts inputs taken while no output was waiting; each one answers a later fill
    // at once.
    unsigned inputsTaken_ = 0, framesReady_ = 0;
    std::deque<Job> jobs_;
    // Declared last so that it starts last: the thread uses the lock, the condition and the queue
    // as soon as it runs.
    std::thread worker_;
};

// Returning OMX_ErrorNone means only that the command was accepted; its outcome arrives as an
// event, in some cases after later buffer calls.
OMX_ERRORTYPE Scaler::command(OMX_COMMANDTYPE cmd, OMX_U32 param) {
    std::unique_lock<std::mutex> hold(lock_);
    if (cmd == OMX_CommandPortEnable) {
        post(event(OMX_EventCmdComplete, cmd, param));
        return OMX_ErrorNone;
    }
    if (cmd != OMX_CommandStateSet)
        return OMX_ErrorNotImplemented;
    if (param == OMX_StateIdle && state_ == OMX_StateLoaded) {
        switch (script.idle) {
        case IdleAnswer::ErrorAtOnce:
            // toIdle_ stays false, so buffers asked for after this error are refused.
            postAndWait(hold, event(OMX_EventError, static_cast<OMX_U32>(script.idleError), 0));
            break;
        // Nothing is sent yet: the first refused allocate() posts the error.
        case IdleAnswer::ErrorAfterARefusal:
            break;
        default:
            // No completion here; allocate() posts it with the last buffer.
            toIdle_ = true;
        }
        return OMX_ErrorNone;
    }
    if (param == OMX_StateExecuting && state_ == OMX_StateIdle) {
        state_ = OMX_StateExecuting;
        post(event(OMX_EventCmdComplete, cmd, param));
        return OMX_ErrorNone;
    }
    if (param == OMX_StateIdle && state_ == OMX_StateExecuting) {
        state_ = OMX_StateIdle;
        // Held buffers are queued ahead of the completion, so the client has them back before it
        // hears of Idle.
        for (OMX_BUFFERHEADERTYPE *b : heldIn_) {
            // The last input made: the client frees the first one first, and still knows this one.
            if (script.keepAnInputPastIdle && !kept_ && b == buffers_[kBuffersPerPort - 1])
                kept_ = b;
            else
                post(done(b, false));
        }
        for (OMX_BUFFERHEADERTYPE *b : heldOut_)
            post(done(b, true));
        heldIn_.clear();
        heldOut_.clear();
        post(event(OMX_EventCmdComplete, cmd, param));
        return OMX_ErrorNone;
    }
    if (param == OMX_StateLoaded && state_ == OMX_StateIdle) {
        // release() finishes this move once no buffer is left; until then take() refuses buffers.
        toLoaded_ = true;
        return OMX_ErrorNone;
    }
    return OMX_ErrorIncorrectStateTransition;
}

OMX_ERRORTYPE Scaler::allocate(OMX_BUFFERHEADERTYPE **out, OMX_U32 port, OMX_PTR app,
                               OMX_U32 size) {
    std::unique_lock<std::mutex> hold(lock_);
    if (!toIdle_) {
        std::lock_guard<std::mutex> s(seenLock);
        // Tested before the count goes up, so only the first refusal sends the error.
        if (script.idle == IdleAnswer::ErrorAfterARefusal && seen.refusals == 0)
            post(event(OMX_EventError, static_cast<OMX_U32>(script.idleError), 0));
        ++seen.refusals;
        return OMX_ErrorIncorrectStateOperation;
    }
    auto *h = new OMX_BUFFERHEADERTYPE{};
    h->nSize = sizeof *h;
    h->pBuffer = static_cast<OMX_U8 *>(std::calloc(1, size));
    h->nAllocLen = size;
    h->pAppPrivate = app;
    // Both indexes get the port, so the header names it whichever of the two a done callback looks
    // at.
    h->nInputPortIndex = port;
    h->nOutputPortIndex = port;
    buffers_.push_back(h);
    *out = h;
    {
        std::lock_guard<std::mutex> s(seenLock);
        ++seen.allocations;
    }
    // With buffersBeforeTheError at 3, the third call still succeeds and returns its header, but
    // the error has been delivered by then and a fourth call is refused.
    if (script.idle == IdleAnswer::ErrorAfterBuffers &&
        buffers_.size() == script.buffersBeforeTheError) {
        // Delivered before this call returns, so that the client knows it from its next step on.
        toIdle_ = false;
        postAndWait(hold, event(OMX_EventError, static_cast<OMX_U32>(script.idleError), 0));
    } else if (buffers_.size() == 2 * kBuffersPerPort) {
        toIdle_ = false;
        state_ = OMX_StateIdle;
        post(event(OMX_EventCmdComplete, OMX_CommandStateSet, OMX_StateIdle));
    }
    return OMX_ErrorNone;
}

OMX_ERRORTYPE Scaler::release(OMX_BUFFERHEADERTYPE *header) {
    std::unique_lock<std::mutex> hold(lock_);
    auto it = std::find(buffers_.begin(), buffers_.end(), header);
    if (it == buffers_.end())
        return OMX_ErrorBadParameter;
    freeing_ = true;
    // Freeing any other buffer brings the kept input back first. kept_ is cleared before the wait
    // because the lock is given up there, and a second release must not return it again.
    if (kept_ && kept_ != header) {
        OMX_BUFFERHEADERTYPE *b = kept_;
        kept_ = nullptr;
        postAndWait(hold, done(b, false));
        std::lock_guard<std::mutex> s(seenLock);
        seen.keptReturned = true;
    }
    // Looked up again, since the wait above may have let other calls change the list and
    // invalidate the iterator.
    it = std::find(buffers_.begin(), buffers_.end(), header);
    buffers_.erase(it);
    // The header leaves the held queues as well, or a later move to Idle would hand out freed
    // memory.
    heldIn_.erase(std::remove(heldIn_.begin(), heldIn_.end(), header), heldIn_.end());
    heldOut_.erase(std::remove(heldOut_.begin(), heldOut_.end(), header), heldOut_.end());
    // If the kept input is itself the one being freed, it goes without a callback and keptReturned
    // stays false.
    if (kept_ == header)
        kept_ = nullptr;
    std::free(header->pBuffer);
    delete header;
    {
        std::lock_guard<std::mutex> s(seenLock);
        ++seen.frees;
    }
    if (toLoaded_ && buffers_.empty()) {
        toLoaded_ = false;
        state_ = OMX_StateLoaded;
        post(event(OMX_EventCmdComplete, OMX_CommandStateSet, OMX_StateLoaded));
    }
    return OMX_ErrorNone;
}

OMX_ERRORTYPE Scaler::take(OMX_BUFFERHEADERTYPE *header, bool fill) {
    std::unique_lock<std::mutex> hold(lock_);
    // Counted before the checks below, so calls that end up refused are included.
    if (freeing_) {
        std::lock_guard<std::mutex> s(seenLock);
        ++seen.callsAfterFreeing;
    }
    if (std::find(buffers_.begin(), buffers_.end(), header) == buffers_.end())
        return OMX_ErrorBadParameter;
    if (toLoaded_ || (state_ != OMX_StateExecuting && state_ != OMX_StateIdle))
        return OMX_ErrorIncorrectStateOperation;
    if (state_ == OMX_StateIdle) { // kept until the buffers are freed
        (fill ? heldOut_ : heldIn_).push_back(header);
        return OMX_ErrorNone;
    }
    if (fill) {
        // An earlier input has already paid for this output; otherwise the buffer waits for the
        // next input.
        if (framesReady_ > 0) {
            --framesReady_;
            post(done(header, true));
        } else {
            heldOut_.push_back(header);
        }
        return OMX_ErrorNone;
    }
    // With inputsBeforeTheEnd at 12, inputs 1 to 12 come straight back and the 13th to 18th are
    // held; the 18th makes six, which sends the end-of-stream event. With 0 this branch takes
    // every input.
    if (script.inputsBeforeTheEnd == 0 || inputsTaken_ < script.inputsBeforeTheEnd) {
        ++inputsTaken_;
        post(done(header, false));
        if (!heldOut_.empty()) {
            post(done(heldOut_.front(), true));
            heldOut_.pop_front();
        } else {
            ++framesReady_;
        }
        return OMX_ErrorNone;
    }
    heldIn_.push_back(header);
    if (heldIn_.size() == kBuffersPerPort && !ended_) {
        ended_ = true;
        post(event(OMX_EventBufferFlag, kOut, OMX_BUFFERFLAG_EOS));
    }
    return OMX_ErrorNone;
}

void Scaler::install(OMX_COMPONENTTYPE *t) {
    t->SetCallbacks = [](OMX_HANDLETYPE h, OMX_CALLBACKTYPE *cb, OMX_PTR app) {
        std::lock_guard<std::mutex> hold(of(h)->lock_);
        of(h)->callbacks_ = *cb;
        of(h)->appData_ = app;
        return OMX_ErrorNone;
    };
    t->GetParameter = [](OMX_HANDLETYPE, OMX_INDEXTYPE, OMX_PTR s) {
        // The index is not looked at, so the caller must pass a port definition with nPortIndex
        // filled in.
        auto *def = static_cast<OMX_PARAM_PORTDEFINITIONTYPE *>(s);
        def->eDir = def->nPortIndex == kIn ? OMX_DirInput : OMX_DirOutput;
        def->nBufferCountActual = def->nBufferCountMin = kBuffersPerPort;
        def->bEnabled = OMX_TRUE;
        def->eDomain = OMX_PortDomainVideo;
        return OMX_ErrorNone;
    };
    t->SetParameter = [](OMX_HANDLETYPE, OMX_INDEXTYPE, OMX_PTR) { return OMX_ErrorNone; };
    t->SetConfig = [](OMX_HANDLETYPE, OMX_INDEXTYPE, OMX_PTR) { return OMX_ErrorNone; };
    t->GetState = [](OMX_HANDLETYPE h, OMX_STATETYPE *s) {
        std::lock_guard<std::mutex> hold(of(h)->lock_);
        *s = of(h)->state_;
        return OMX_ErrorNone;
    };
    t->SendCommand = [](OMX_HANDLETYPE h, OMX_COMMANDTYPE cmd, OMX_U32 param, OMX_PTR) {
        return of(h)->command(cmd, param);
    };
    t->AllocateBuffer = [](OMX_HANDLETYPE h, OMX_BUFFERHEADERTYPE **out, OMX_U32 port, OMX_PTR app,
                           OMX_U32 size) { return of(h)->allocate(out, port, app, size); };
    t->FreeBuffer = [](OMX_HANDLETYPE h, OMX_U32, OMX_BUFFERHEADERTYPE *b) {
        return of(h)->release(b);
    };
    t->EmptyThisBuffer = [](OMX_HANDLETYPE h, OMX_BUFFERHEADERTYPE *b) {
        return of(h)->take(b, false);
    };
    t->FillThisBuffer = [](OMX_HANDLETYPE h, OMX_BUFFERHEADERTYPE *b) {
        return of(h)->take(b, true);
    };
    t->ComponentDeInit = [](OMX_HANDLETYPE h) {
        // Blocks until the worker has ended, so no callback follows this call.
        delete of(h);
        return OMX_ErrorNone;
    };
}

} // namespace

void installScriptedScaler(const Script &s) {
    {
        // Script and counters are set before the component is registered, so a new instance starts
        // with this script and fresh counts.
        std::lock_guard<std::mutex> hold(seenLock);
        script = s;
        seen = Seen{};
    }
    OMX_Init();
    omx::unregisterComponent(kScalerName);
    omx::registerComponent(kScalerName, [](OMX_COMPONENTTYPE *t) {
        // The private pointer has to be in place before any table entry is called, as of() reads
        // it.
        t->pComponentPrivate = new Scaler(t);
        Scaler::install(t);
        return OMX_ErrorNone;
    });
}

void removeScriptedScaler() {
    omx::unregisterComponent(kScalerName);
    OMX_Deinit();
}

Seen scriptedScalerSeen() {
    std::lock_guard<std::mutex> hold(seenLock);
    return seen;
}

} // namespace clienttest
