// The scaler's parameters and configurations, checked as the component checks them.
#include "scaler.h"

#include <cstring>

namespace vproc {
namespace {

// Takes the caller's structure after the checks that every structure gets: its nSize (against
// this side's size of it) and its version (1.1, whatever the revision).
template <typename T> OMX_ERRORTYPE load(OMX_PTR structure, T *out) {
    if (!structure)
        return OMX_ErrorBadParameter;
    // The size is copied on its own first, so a structure shorter than T is refused before the
    // full copy could read beyond it. memcpy asks no alignment of the caller's pointer.
    OMX_U32 size;
    std::memcpy(&size, structure, sizeof size);
    if (size < sizeof(T))
        return OMX_ErrorBadParameter;
    std::memcpy(out, structure, sizeof(T));
    // Checked on the copy, so out is already filled when a mismatch is returned; handlers must
    // drop it on any error.
    if (out->nVersion.s.nVersionMajor != 1 || out->nVersion.s.nVersionMinor != 1)
        return OMX_ErrorVersionMismatch;
    return OMX_ErrorNone;
}

// Answers with value, keeping the caller's nSize and nVersion.
template <typename T> OMX_ERRORTYPE answer(OMX_PTR structure, const T &asked, T value) {
    // value is a copy, so stored settings keep their own header fields. A caller's nSize larger
    // than T is kept, but only sizeof(T) bytes are written.
    value.nSize = asked.nSize;
    value.nVersion = asked.nVersion;
    std::memcpy(structure, &value, sizeof value);
    return OMX_ErrorNone;
}

// The limits themselves pass: 1920x1080 is accepted, a width of 1921 or a height of 1081 is not.
bool tooLarge(OMX_U32 width, OMX_U32 height) { return width > kMaxWidth || height > kMaxHeight; }

} // namespace

// A port's settings change only in Loaded or while the port is disabled.
bool Scaler::changeable(const Port &port) const {
    // Disabling clears bEnabled as soon as the command starts, so the port opens to changes before
    // its buffers are all freed. WaitForResources does not count as Loaded.
    return state_ == OMX_StateLoaded || !port.def.bEnabled;
}

// Parameters and configurations by index; each handler gets and sets its own.
OMX_ERRORTYPE Scaler::structure(OMX_INDEXTYPE index, OMX_PTR s, bool config, bool set) {
    struct Entry {
        OMX_U32 index;
        bool config;
        OMX_ERRORTYPE (Scaler::*handle)(OMX_PTR, bool);
    };
    // The flag must match as well as the index, so a parameter index asked for as a configuration
    // ends in OMX_ErrorUnsupportedIndex.
    static const Entry kEntries[] = {
        {OMX_IndexParamPortDefinition, false, &Scaler::portDefinition},
        {OMX_VND_IndexParamBuffMemType, false, &Scaler::memoryType},
        {OMX_VND_IndexParamFPCNumChPerHandle, false, &Scaler::channelCount},
        {OMX_VND_IndexConfigVidChResolution, true, &Scaler::resolution},
        {OMX_VND_IndexConfigAlgEnable, true, &Scaler::algorithm},
    };
    // Held until the handler returns. Handlers rely on it and must not take lock_ themselves,
    // since std::mutex is not recursive.
    std::lock_guard<std::mutex> hold(lock_);
    if (state_ == OMX_StateInvalid)
        return OMX_ErrorInvalidState;
    for (const Entry &e : kEntries)
        if (e.index == static_cast<OMX_U32>(index) && e.config == config)
            return (this->*e.handle)(s, set);
    return OMX_ErrorUnsupportedIndex;
}

// What the component decides (direction, minimum, enabled, populated, domain, contiguity,
// alignment) stays its own.
OMX_ERRORTYPE Scaler::portDefinition(OMX_PTR s, bool set) {
    OMX_PARAM_PORTDEFINITIONTYPE d;
    if (OMX_ERRORTYPE err = load(s, &d))
        return err;
    Port *port = portAt(d.nPortIndex);
    if (!port)
        return OMX_ErrorBadPortIndex;
    if (!set) {
        // bPopulated is worked out from the buffers at each query, on a copy, so the stored
        // definition stays untouched.
        OMX_PARAM_PORTDEFINITIONTYPE now = port->def;
        now.bPopulated = port->populated() ? OMX_TRUE : OMX_FALSE;
        return answer(s, d, now);
    }
    if (!changeable(*port))
        return OMX_ErrorIncorrectStateOperation;
    const OMX_VIDEO_PORTDEFINITIONTYPE &v = d.format.video;
    // All checks come before the first assignment, so a refused call leaves the port exactly as it
    // was.
    if (v.eColorFormat != port->def.format.video.eColorFormat ||
        v.eCompressionFormat != OMX_VIDEO_CodingUnused || tooLarge(v.nFrameWidth, v.nFrameHeight))
        return OMX_ErrorUnsupportedSetting;
    if (d.nBufferCountActual < port->def.nBufferCountMin || d.nBufferCountActual > kMaxBuffers)
        return OMX_ErrorBadParameter;
    // populated() measures against this count: with 4, an enabled port holds up the move from
    // Loaded to Idle until its fourth buffer has come.
    port->def.nBufferCountActual = d.nBufferCountActual;
    port->def.nBufferSize = d.nBufferSize;
    OMX_VIDEO_PORTDEFINITIONTYPE &mine = port->def.format.video;
    mine.nFrameWidth = v.nFrameWidth;
    mine.nFrameHeight = v.nFrameHeight;
    mine.nStride = v.nStride;
    mine.nSliceHeight = v.nSliceHeight;
    mine.nBitrate = v.nBitrate;
    mine.xFramerate = v.xFramerate;
    mine.bFlagErrorConcealment = v.bFlagErrorConcealment;
    return OMX_ErrorNone;
}

OMX_ERRORTYPE Scaler::memoryType(OMX_PTR s, bool set) {
    OMX_PARAM_BUFFER_MEMORYTYPE m;
    if (OMX_ERRORTYPE err = load(s, &m))
        return err;
    Port *port = portAt(m.nPortIndex);
    if (!port)
        return OMX_ErrorBadPortIndex;
    if (!set) {
        // Starting from the caller's copy keeps the port index in the answer.
        OMX_PARAM_BUFFER_MEMORYTYPE now = m;
        now.eBufMemoryType = port->memory;
        return answer(s, m, now);
    }
    if (!changeable(*port))
        return OMX_ErrorIncorrectStateOperation;
    if (m.eBufMemoryType != OMX_BUFFER_MEMORY_DEFAULT &&
        m.eBufMemoryType != OMX_BUFFER_MEMORY_UNSPECIFIED)
        return OMX_ErrorUnsupportedSetting;
    port->memory = m.eBufMemoryType;
    return OMX_ErrorNone;
}

// The emulated core serves one channel per handle.
OMX_ERRORTYPE Scaler::channelCount(OMX_PTR s, bool set) {
    OMX_PARAM_FPC_NUMCHANNELPERHANDLE n;
    if (OMX_ERRORTYPE err = load(s, &n))
        return err;
    if (!set) {
        OMX_PARAM_FPC_NUMCHANNELPERHANDLE now = n;
        now.nNumChannelsPerHandle = channels_;
        return answer(s, n, now);
    }
    // Stricter than changeable(): a disabled port does not help here, only Loaded does.
    if (state_ != OMX_StateLoaded)
        return OMX_ErrorIncorrectStateOperation;
    if (n.nNumChannelsPerHandle == 0)
        return OMX_ErrorBadParameter;
    if (n.nNumChannelsPerHandle > 1)
        return OMX_ErrorUnsupportedSetting;
    // Only 1 gets this far, which keeps channel number 0 the only one that the nChId checks let
    // through.
    channels_ = n.nNumChannelsPerHandle;
    return OMX_ErrorNone;
}

// A channel's frame geometry in one direction; the frames are converted with the latest.
OMX_ERRORTYPE Scaler::resolution(OMX_PTR s, bool set) {
    OMX_CONFIG_VIDCHANNEL_RESOLUTION r;
    if (OMX_ERRORTYPE err = load(s, &r))
        return err;
    // eDir indexes the two-element resolution_, so it has to be checked before either the get or
    // the set below uses it.
    if ((r.eDir != OMX_DirInput && r.eDir != OMX_DirOutput) || r.nChId >= channels_)
        return OMX_ErrorBadParameter;
    if (!set)
        return answer(s, r, resolution_[r.eDir]);
    if (tooLarge(r.Frm0Width, r.Frm0Height))
        return OMX_ErrorUnsupportedSetting;
    // Allowed in any state but Invalid. processFrame copies the geometry under the same lock, so a
    // change made during a conversion applies from the next frame on.
    resolution_[r.eDir] = r;
    return OMX_ErrorNone;
}

OMX_ERRORTYPE Scaler::algorithm(OMX_PTR s, bool set) {
    OMX_CONFIG_ALG_ENABLE a;
    if (OMX_ERRORTYPE err = load(s, &a))
        return err;
    if (a.nChId >= channels_)
        return OMX_ErrorBadParameter;
    if (!set) {
        // The copy carries the caller's channel number back with the stored flag.
        OMX_CONFIG_ALG_ENABLE now = a;
        now.bAlgBypass = algBypass_;
        return answer(s, a, now);
    }
    algBypass_ = a.bAlgBypass;
    return OMX_ErrorNone;
}

} // namespace vproc
