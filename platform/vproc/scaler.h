// The scaler component "OMX.VPROC.FPC.SCALER" as the video-processing core's firmware runs it:
// input port 0 takes NV12 frames, output port 16 gives YCbYCr 4:2:2 frames. Calls are checked
// and answered at once; commands are queued and carried out, and frames converted, on the
// component's own thread, which also sends every callback.
#pragma once

#include <OMX_Component.h>
#include <OMX_VendorExt.h>

#include "vproc_probe.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace vproc {

constexpr OMX_U32 kInputPort = 0;
constexpr OMX_U32 kOutputPort = 16;
constexpr OMX_U32 kMaxWidth = 1920;
constexpr OMX_U32 kMaxHeight = 1080;
constexpr OMX_U32 kMaxBuffers = 32;
constexpr OMX_U32 kMinBuffers = 2;
constexpr size_t kBufferAlignment = 128;

// Tells the tests' probe, if any, that moment has come (vproc_probe.cpp).
void reached(Moment moment);

class Scaler {
public:
    // The component's init entry: builds a scaler into table.
    static OMX_ERRORTYPE init(OMX_COMPONENTTYPE *table);

private:
    struct Buffer {
        OMX_BUFFERHEADERTYPE header{}; // the component's own header
        OMX_U32 port = 0;
        OMX_U8 *data = nullptr;
        OMX_U32 length = 0;    // what was allocated or handed in: every access stays inside
        void *owned = nullptr; // data the component allocated
        bool freed = false;    // gone from its port; no callback for it any more
        uint32_t returnedOnMove = 0; // the last move to Idle that returned it
        ~Buffer();
    };
    using BufferRef = std::shared_ptr<Buffer>;

    struct Port {
        OMX_PARAM_PORTDEFINITIONTYPE def{};
        OMX_BUFFER_MEMORYTYPE memory = OMX_BUFFER_MEMORY_DEFAULT;
        std::vector<BufferRef> buffers; // every buffer of the port
        std::deque<BufferRef> held;     // those the component holds, in the order they came
        bool populated() const { return buffers.size() >= def.nBufferCountActual; }
    };

    struct Command {
        OMX_COMMANDTYPE cmd;
        OMX_U32 param;
        OMX_MARKTYPE mark;
    };

    struct Event {
        OMX_EVENTTYPE event;
        OMX_U32 data1, data2;
    };

    using Lock = std::unique_lock<std::mutex>;

    explicit Scaler(OMX_COMPONENTTYPE *table);
    ~Scaler(); // stops the thread; every buffer and header goes with the component
    static Scaler *of(OMX_HANDLETYPE handle);

    // Calls (scaler.cpp, scaler_params.cpp, scaler_buffers.cpp, scaler_commands.cpp).
    OMX_ERRORTYPE getComponentVersion(OMX_STRING name, OMX_VERSIONTYPE *version,
                                      OMX_VERSIONTYPE *ilVersion, OMX_UUIDTYPE *uuid);
    OMX_ERRORTYPE setCallbacks(const OMX_CALLBACKTYPE *callbacks, OMX_PTR appData);
    OMX_ERRORTYPE getState(OMX_STATETYPE *state);
    OMX_ERRORTYPE structure(OMX_INDEXTYPE index, OMX_PTR s, bool config, bool set);
    OMX_ERRORTYPE addBuffer(OMX_BUFFERHEADERTYPE **out, OMX_U32 port, OMX_PTR appPrivate,
                            OMX_U32 size, OMX_U8 *data);
    OMX_ERRORTYPE freeBuffer(OMX_U32 port, OMX_BUFFERHEADERTYPE *header);
    OMX_ERRORTYPE queueBuffer(OMX_U32 port, OMX_BUFFERHEADERTYPE *header);
    OMX_ERRORTYPE sendCommand(OMX_COMMANDTYPE cmd, OMX_U32 param, OMX_PTR data);

    // Parameter and configuration handlers (scaler_params.cpp), with the lock held.
    OMX_ERRORTYPE portDefinition(OMX_PTR structure, bool set);
    OMX_ERRORTYPE memoryType(OMX_PTR structure, bool set);
    OMX_ERRORTYPE channelCount(OMX_PTR structure, bool set);
    OMX_ERRORTYPE resolution(OMX_PTR structure, bool set);
    OMX_ERRORTYPE algorithm(OMX_PTR structure, bool set);

    // Ports and the rules of when buffers may come and go, with the lock held.
    Port *portAt(OMX_U32 index);
    std::vector<Port *> portsOf(OMX_U32 param);               // one port or OMX_ALL
    bool requested(OMX_COMMANDTYPE cmd, OMX_U32 param) const; // queued or under way
    bool populating(const Port &port) const;
    bool unpopulating(const Port &port) const;
    bool changeable(const Port &port) const;

    // The component's thread (scaler.cpp, scaler_commands.cpp, scaler_frames.cpp).
    void run();
    void start(Lock &lock, const Command &command);
    void startStateSet(Lock &lock, OMX_STATETYPE target);
    bool settled();
    void finish(Lock &lock);
    bool frameReady() const;
    void processFrame(Lock &lock);
    bool converting(const Buffer *buffer) const;
    void returnHeld(Lock &lock);
    void send(Lock &lock, OMX_EVENTTYPE event, OMX_U32 data1, OMX_U32 data2);
    void handBack(Lock &lock, const BufferRef &buffer);
    void giveBack(Lock &lock, std::deque<BufferRef> buffers);

    OMX_COMPONENTTYPE *const table_;
    std::mutex lock_; // everything below
    std::condition_variable wake_;
    OMX_CALLBACKTYPE callbacks_{};
    OMX_PTR appData_ = nullptr;
    OMX_STATETYPE state_ = OMX_StateLoaded;
    Port in_, out_;
    OMX_U32 channels_ = 1;
    OMX_CONFIG_VIDCHANNEL_RESOLUTION resolution_[2]{}; // by direction
    OMX_BOOL algBypass_ = OMX_FALSE;
    std::deque<Command> commands_;     // waiting to start
    std::optional<Command> pending_;   // started, waiting for buffers to come or go
    std::deque<Event> outbox_;         // raised by calls, sent by the thread
    std::optional<OMX_MARKTYPE> mark_; // for the next frame
    const Buffer *frame_[2] = {};      // the input and output being converted, outside the lock
    std::condition_variable frameDone_;
    uint32_t moves_ = 0; // moves to Idle from Executing or Pause so far
    bool stop_ = false;
    bool started_ = false; // thread_ runs
    std::thread thread_;
};

} // namespace vproc
