// The host side of one component handle: the component table the client calls through, each
// call forwarded as one synchronous request to the component on the emulated co-processor, and
// the callback thread that brings the component's callbacks back to the client.
#pragma once

#include "callback_thread.h"
#include "omx_registry.h"
#include "rpc_channel.h"

#include <OMX_Component.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace omx {

class Proxy {
public:
    // Builds the component on the co-processor and its host side. On failure nothing is left.
    static OMX_ERRORTYPE create(const ComponentInit &init, OMX_PTR appData,
                                const OMX_CALLBACKTYPE &callbacks, Proxy **out);

    // Releases the handle in whatever state: once it returns, no callback of it runs, and the
    // component and every header and buffer of it are gone. Returns the component's result.
    OMX_ERRORTYPE release();

    OMX_HANDLETYPE handle() { return &host_; }
    bool onCallbackThread() const { return delivery_.onThread(); }

private:
    struct Link;
    class Call;
    // A command sent under a plan that hangs it: the component carries it out, but its
    // completion never reaches the client.
    struct Hung {
        OMX_COMMANDTYPE cmd;
        OMX_U32 param;
        bool overlaps(const Hung &o) const {
            return cmd == o.cmd && (param == o.param || param == OMX_ALL || o.param == OMX_ALL);
        }
    };
    using StructureEntry = OMX_ERRORTYPE (*)(OMX_HANDLETYPE, OMX_INDEXTYPE, OMX_PTR);
    using BufferEntry = OMX_ERRORTYPE (*)(OMX_HANDLETYPE, OMX_BUFFERHEADERTYPE *);

    Proxy(OMX_PTR appData, const OMX_CALLBACKTYPE &callbacks);
    ~Proxy();
    void fillHostTable();
    template <typename F> static OMX_ERRORTYPE with(OMX_HANDLETYPE handle, F operation);
    template <typename Entry, typename... A>
    OMX_ERRORTYPE remote(RpcChannel &channel, Entry OMX_COMPONENTTYPE::*entry, A... args);

    // Host-side entries.
    OMX_ERRORTYPE getComponentVersion(OMX_STRING name, OMX_VERSIONTYPE *version,
                                      OMX_VERSIONTYPE *ilVersion, OMX_UUIDTYPE *uuid);
    OMX_ERRORTYPE sendCommand(OMX_COMMANDTYPE cmd, OMX_U32 param, OMX_PTR data);
    OMX_ERRORTYPE exchange(const char *op, StructureEntry OMX_COMPONENTTYPE::*entry,
                           OMX_INDEXTYPE index, OMX_PTR structure, bool answerBack);
    OMX_ERRORTYPE getExtensionIndex(OMX_STRING name, OMX_INDEXTYPE *index);
    OMX_ERRORTYPE getState(OMX_STATETYPE *state);
    OMX_ERRORTYPE addBuffer(bool use, OMX_BUFFERHEADERTYPE **out, OMX_U32 port, OMX_PTR appPrivate,
                            OMX_U32 size, OMX_U8 *data);
    OMX_ERRORTYPE freeBuffer(OMX_U32 port, OMX_BUFFERHEADERTYPE *header);
    OMX_ERRORTYPE queueBuffer(const char *op, RpcChannel &channel,
                              BufferEntry OMX_COMPONENTTYPE::*entry, OMX_BUFFERHEADERTYPE *header);
    OMX_ERRORTYPE setCallbacks(const OMX_CALLBACKTYPE *callbacks, OMX_PTR appData);

    // What the component sends back, on its own threads.
    static OMX_CALLBACKTYPE *firmwareCallbacks();
    OMX_ERRORTYPE onEvent(OMX_EVENTTYPE event, OMX_U32 data1, OMX_U32 data2, OMX_PTR eventData);
    bool swallowed(OMX_U32 cmd, OMX_U32 param); // the completion of a hung command
    OMX_ERRORTYPE onBufferDone(OMX_BUFFERHEADERTYPE *remote, bool filled);
    CallbackThread::Callback eventCallback(OMX_EVENTTYPE event, OMX_U32 data1, OMX_U32 data2,
                                           OMX_PTR eventData);

    OMX_COMPONENTTYPE host_{};     // the client's handle
    OMX_COMPONENTTYPE firmware_{}; // the component's own table, on the co-processor
    bool built_ = false;           // the component's init succeeded

    std::mutex lock_; // everything below
    OMX_CALLBACKTYPE callbacks_;
    OMX_PTR appData_;
    std::unordered_map<const OMX_BUFFERHEADERTYPE *, std::unique_ptr<Link>>
        links_; // by host header
    std::unordered_map<const OMX_BUFFERHEADERTYPE *, Link *> byRemote_;
    std::vector<Hung> hung_;
    unsigned calls_ = 0;   // host calls under way
    bool closing_ = false; // release() has begun: no new call gets through
    std::condition_variable quiet_;

    RpcChannel control_; // every call but the two below
    RpcChannel empty_;   // EmptyThisBuffer
    RpcChannel fill_;    // FillThisBuffer
    CallbackThread delivery_;
};

} // namespace omx
