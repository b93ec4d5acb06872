/*
 * Implements an OpenMAX IL component whose table entries forward to a Scaler object, while one
 * thread of its own carries out commands, converts frames and raises callbacks. init builds the
 * object and fills the table, and ComponentDeInit ends both the thread and the object. The
 * component's state is shared under lock_, which is released around each client callback, so
 * whatever was read before a callback may have changed after it.
 */
#include "scaler.h"

#include "shared_region.h"
#include "vproc_core.h"

#include "platform_thread.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace vproc {
namespace {

OMX_VERSIONTYPE version(OMX_U8 major, OMX_U8 minor, OMX_U8 revision) {
    OMX_VERSIONTYPE v;
    v.s.nVersionMajor = major;
    v.s.nVersionMinor = minor;
    v.s.nRevision = revision;
    v.s.nStep = 0;
    return v;
}

// A video port as the component starts it: disabled, sized for the largest frame it takes.
OMX_PARAM_PORTDEFINITIONTYPE videoPort(OMX_U32 index, OMX_DIRTYPE dir, OMX_U32 pitch,
                                       OMX_U32 bufferSize, OMX_COLOR_FORMATTYPE format) {
    OMX_PARAM_PORTDEFINITIONTYPE d{};
    d.nSize = sizeof d;
    d.nVersion = version(1, 1, 2);
    d.nPortIndex = index;
    d.eDir = dir;
    d.nBufferCountActual = kMinBuffers;
    d.nBufferCountMin = kMinBuffers;
    d.nBufferSize = bufferSize;
    d.bEnabled = OMX_FALSE;
    d.bPopulated = OMX_FALSE;
    d.eDomain = OMX_PortDomainVideo;
    d.format.video.nFrameWidth = kMaxWidth;
    d.format.video.nFrameHeight = kMaxHeight;
    d.format.video.nStride = static_cast<OMX_S32>(pitch);
    d.format.video.nSliceHeight = kMaxHeight;
    d.format.video.eCompressionFormat = OMX_VIDEO_CodingUnused;
    d.format.video.eColorFormat = format;
    d.bBuffersContiguous = OMX_FALSE;
    d.nBufferAlignment = kBufferAlignment;
    return d;
}

OMX_CONFIG_VIDCHANNEL_RESOLUTION channelResolution(OMX_DIRTYPE dir, OMX_U32 pitch) {
    OMX_CONFIG_VIDCHANNEL_RESOLUTION r{};
    r.nSize = sizeof r;
    r.nVersion = version(1, 1, 2);
    r.eDir = dir;
    r.Frm0Width = kMaxWidth;
    r.Frm0Height = kMaxHeight;
    r.Frm0Pitch = pitch;
    return r;
}

} // namespace

Scaler::Buffer::~Buffer() { sharedRegionFree(owned, length); }

Scaler::Scaler(OMX_COMPONENTTYPE *table) : table_(table) {
    // An NV12 frame has half as many chroma rows as luma rows at the same pitch, hence pitch times
    // height times 3/2. The output packs two pixels into four bytes, so its 3840-byte pitch holds
    // 1920 pixels and there is no separate chroma area.
    in_.def = videoPort(kInputPort, OMX_DirInput, 2048, 2048 * kMaxHeight * 3 / 2,
                        OMX_COLOR_FormatYUV420SemiPlanar);
    out_.def =
        videoPort(kOutputPort, OMX_DirOutput, 3840, 3840 * kMaxHeight, OMX_COLOR_FormatYCbYCr);
    resolution_[OMX_DirInput] = channelResolution(OMX_DirInput, 2048);
    resolution_[OMX_DirOutput] = channelResolution(OMX_DirOutput, 3840);
    // The thread starts last, so run() finds the port definitions and resolutions already set.
    started_ = platform::startThread(thread_, "scaler", [this] { run(); });
}

Scaler::~Scaler() {
    if (!started_)
        return;
    {
        std::lock_guard<std::mutex> hold(lock_);
        // Setting the flag under the lock keeps the thread from missing the wake-up between its
        // test of stop_ and its wait. The thread finishes the step it is in and then leaves, and
        // events and commands still queued are dropped. Since the destructor joins that thread, it
        // must not run from one of the component's callbacks.
        stop_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

Scaler *Scaler::of(OMX_HANDLETYPE handle) {
    return static_cast<Scaler *>(static_cast<OMX_COMPONENTTYPE *>(handle)->pComponentPrivate);
}

OMX_ERRORTYPE Scaler::init(OMX_COMPONENTTYPE *t) {
    auto *s = new (std::nothrow) Scaler(t);
    if (!s)
        return OMX_ErrorInsufficientResources;
    // The table has not been written to yet, so a failed init leaves it as it came.
    if (!s->started_) { // a component without its thread would never answer a command
        delete s;
        return OMX_ErrorInsufficientResources;
    }
    t->pComponentPrivate = s;
    t->GetComponentVersion = [](OMX_HANDLETYPE h, OMX_STRING name, OMX_VERSIONTYPE *v,
                                OMX_VERSIONTYPE *ilVersion, OMX_UUIDTYPE *uuid) {
        return of(h)->getComponentVersion(name, v, ilVersion, uuid);
    };
    t->SendCommand = [](OMX_HANDLETYPE h, OMX_COMMANDTYPE cmd, OMX_U32 param, OMX_PTR data) {
        return of(h)->sendCommand(cmd, param, data);
    };
    // The four structure entries share one method: the first flag tells config from parameter, the
    // second tells set from get.
    t->GetParameter = [](OMX_HANDLETYPE h, OMX_INDEXTYPE i, OMX_PTR p) {
        return of(h)->structure(i, p, false, false);
    };
    t->SetParameter = [](OMX_HANDLETYPE h, OMX_INDEXTYPE i, OMX_PTR p) {
        return of(h)->structure(i, p, false, true);
    };
    t->GetConfig = [](OMX_HANDLETYPE h, OMX_INDEXTYPE i, OMX_PTR p) {
        return of(h)->structure(i, p, true, false);
    };
    t->SetConfig = [](OMX_HANDLETYPE h, OMX_INDEXTYPE i, OMX_PTR p) {
        return of(h)->structure(i, p, true, true);
    };
    t->GetExtensionIndex = [](OMX_HANDLETYPE, OMX_STRING, OMX_INDEXTYPE *) {
        return OMX_ErrorUnsupportedIndex;
    };
    t->GetState = [](OMX_HANDLETYPE h, OMX_STATETYPE *state) { return of(h)->getState(state); };
    t->UseBuffer = [](OMX_HANDLETYPE h, OMX_BUFFERHEADERTYPE **out, OMX_U32 port, OMX_PTR app,
                      OMX_U32 size, OMX_U8 *data) {
        // Null data is refused here because addBuffer is given null by AllocateBuffer, where the
        // client brings no memory of its own.
        return data ? of(h)->addBuffer(out, port, app, size, data) : OMX_ErrorBadParameter;
    };
    t->AllocateBuffer = [](OMX_HANDLETYPE h, OMX_BUFFERHEADERTYPE **out, OMX_U32 port, OMX_PTR app,
                           OMX_U32 size) {
        return of(h)->addBuffer(out, port, app, size, nullptr);
    };
    t->FreeBuffer = [](OMX_HANDLETYPE h, OMX_U32 port, OMX_BUFFERHEADERTYPE *header) {
        return of(h)->freeBuffer(port, header);
    };
    t->EmptyThisBuffer = [](OMX_HANDLETYPE h, OMX_BUFFERHEADERTYPE *header) {
        return of(h)->queueBuffer(kInputPort, header);
    };
    t->FillThisBuffer = [](OMX_HANDLETYPE h, OMX_BUFFERHEADERTYPE *header) {
        return of(h)->queueBuffer(kOutputPort, header);
    };
    t->SetCallbacks = [](OMX_HANDLETYPE h, OMX_CALLBACKTYPE *callbacks, OMX_PTR app) {
        return of(h)->setCallbacks(callbacks, app);
    };
    t->ComponentDeInit = [](OMX_HANDLETYPE h) {
        // The delete returns only once the thread has ended, so no callback of this component is
        // still running when the pointer is cleared.
        delete of(h);
        static_cast<OMX_COMPONENTTYPE *>(h)->pComponentPrivate = nullptr;
        return OMX_ErrorNone;
    };
    return OMX_ErrorNone;
}

OMX_ERRORTYPE Scaler::getComponentVersion(OMX_STRING name, OMX_VERSIONTYPE *v,
                                          OMX_VERSIONTYPE *ilVersion, OMX_UUIDTYPE *uuid) {
    if (!name || !v || !ilVersion || !uuid)
        return OMX_ErrorBadParameter;
    // The size counts the terminating zero, so the caller's name buffer needs at least 21 bytes.
    // The same 21 bytes open the uuid, and the rest of it stays zero.
    std::memcpy(name, kScalerName, sizeof kScalerName);
    *v = version(1, 0, 0);
    *ilVersion = version(1, 1, 2);
    std::memset(*uuid, 0, sizeof *uuid);
    std::memcpy(*uuid, kScalerName, sizeof kScalerName);
    return OMX_ErrorNone;
}

OMX_ERRORTYPE Scaler::setCallbacks(const OMX_CALLBACKTYPE *callbacks, OMX_PTR appData) {
    if (!callbacks)
        return OMX_ErrorBadParameter;
    // Both values change under one lock, and senders copy both under it, so a callback never gets
    // the new function with the old appData. One that was copied just before the change may still
    // go out with the old pair.
    std::lock_guard<std::mutex> hold(lock_);
    callbacks_ = *callbacks;
    appData_ = appData;
    return OMX_ErrorNone;
}

OMX_ERRORTYPE Scaler::getState(OMX_STATETYPE *state) {
    if (!state)
        return OMX_ErrorBadParameter;
    std::lock_guard<std::mutex> hold(lock_);
    *state = state_;
    return OMX_ErrorNone;
}

// One thing at a time: events raised by calls, a command that can now complete, the next
// command, a frame. Callbacks go out without the lock.
void Scaler::run() {
    Lock lock(lock_);
    // Each pass does one step and then tests everything again, because a step may release the
    // lock. Queued events go first, so they reach the client before a later command begins. While
    // a command is pending the next one stays queued, but frames can still be processed if they
    // are ready, which lets a command wait for work to drain.
    while (!stop_) {
        if (!outbox_.empty()) {
            Event e = outbox_.front();
            outbox_.pop_front();
            send(lock, e.event, e.data1, e.data2);
        } else if (pending_ && settled()) {
            finish(lock);
        } else if (!pending_ && !commands_.empty()) {
            Command c = commands_.front();
            commands_.pop_front();
            start(lock, c);
        } else if (frameReady()) {
            processFrame(lock);
        } else {
            // The wait needs no condition of its own, since the loop tests everything again after
            // any wake-up, even a spurious one. Code that makes one of the branches above possible
            // must therefore notify wake_.
            wake_.wait(lock);
        }
    }
}

void Scaler::send(Lock &lock, OMX_EVENTTYPE event, OMX_U32 data1, OMX_U32 data2) {
    // The copies are taken while the lock is held. The handler then runs without it, so it can
    // call entries such as GetState, which take the same lock, without a deadlock.
    OMX_CALLBACKTYPE cb = callbacks_;
    OMX_PTR app = appData_;
    lock.unlock();
    if (cb.EventHandler)
        cb.EventHandler(table_, app, event, data1, data2, nullptr);
    lock.lock();
}

// Sends a buffer back to the host through its port's callback. From then on it is the host's:
// nothing of it is touched afterwards.
void Scaler::handBack(Lock &lock, const BufferRef &b) {
    // A buffer already marked freed gets no callback, as the client has given up its header.
    if (b->freed)
        return;
    // The port is read before the unlock, because the host may reuse or free the buffer as soon as
    // the callback has it.
    bool input = b->port == kInputPort;
    OMX_CALLBACKTYPE cb = callbacks_;
    OMX_PTR app = appData_;
    lock.unlock();
    auto done = input ? cb.EmptyBufferDone : cb.FillBufferDone;
    if (done)
        done(table_, app, &b->header);
    lock.lock();
}

// Returns buffers unprocessed: inputs as they came, outputs empty.
void Scaler::giveBack(Lock &lock, std::deque<BufferRef> buffers) {
    // The list is this call's own, so entries that run while handBack has released the lock cannot
    // disturb the loop.
    for (BufferRef &b : buffers) {
        if (b->port == kOutputPort) {
            // The header is reset before the hand-over, while it still belongs to the component. A
            // length of 0 tells the client that the output holds no picture.
            b->header.nFilledLen = 0;
            b->header.nOffset = 0;
        }
        handBack(lock, b);
    }
}

} // namespace vproc
