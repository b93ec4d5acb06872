// A test client of the emulated scaler: one handle, its callbacks recorded, and the steps that
// take it from state to state.
#pragma once

#include "recorder.h"

#include <OMX_Component.h>
#include <OMX_VendorExt.h>

#include <cstring>
#include <vector>

namespace omxtest {

constexpr char kScalerName[] = "OMX.VPROC.FPC.SCALER";
constexpr OMX_U32 kIn = 0, kOut = 16;

// The vendor indices go through the standard calls as indices.
inline OMX_INDEXTYPE vendor(OMX_VND_INDEXTYPE index) { return static_cast<OMX_INDEXTYPE>(index); }

// A structure as a client sends it: zeroed, its size and version 1.1.0.0 set.
template <typename T> T blank() {
    T t;
    std::memset(&t, 0, sizeof t);
    t.nSize = sizeof t;
    t.nVersion.s.nVersionMajor = 1;
    t.nVersion.s.nVersionMinor = 1;
    return t;
}

class ScalerClient {
public:
    ScalerClient();
    ~ScalerClient(); // frees the handle, in whatever state
    ScalerClient(const ScalerClient &) = delete;
    ScalerClient &operator=(const ScalerClient &) = delete;

    Recorder rec;
    OMX_HANDLETYPE h = nullptr;
    std::vector<OMX_BUFFERHEADERTYPE *> in, out;

    std::vector<OMX_BUFFERHEADERTYPE *> &buffers(OMX_U32 port) { return port == kIn ? in : out; }
    OMX_ERRORTYPE send(OMX_COMMANDTYPE cmd, OMX_U32 param);
    // Sends a command and takes its completion, which must be the next callback.
    void complete(OMX_COMMANDTYPE cmd, OMX_U32 param);
    OMX_STATETYPE state();
    OMX_PARAM_PORTDEFINITIONTYPE port(OMX_U32 index);
    void setCount(OMX_U32 port, OMX_U32 count);
    // The channel's geometry: input width, height and pitch, and output pitch.
    void geometry(OMX_U32 width, OMX_U32 height, OMX_U32 inPitch, OMX_U32 outPitch);
    OMX_ERRORTYPE allocate(OMX_U32 port, OMX_U32 size);
    OMX_ERRORTYPE use(OMX_U32 port, OMX_U8 *data, OMX_U32 size); // the client's data
    void freeAll(OMX_U32 port);

    // Loaded with both ports enabled -> Idle with count buffers on each port; the output
    // buffers in the client's own data if it gives some (count x outSize bytes).
    void toIdle(OMX_U32 count = 2, OMX_U32 inSize = 4096, OMX_U32 outSize = 4096,
                OMX_U8 *ownOutput = nullptr);
    void toExecuting(); // from Idle
    void toLoaded();    // from Idle, freeing every buffer
};

} // namespace omxtest
