// The scaler's work while executing: one input buffer and one free output buffer make a frame.
#include "scaler.h"

#include "frame_convert.h"

namespace vproc {
namespace {

// An input with data carries a frame; one without carries at most the end of the stream.
bool carriesFrame(const OMX_BUFFERHEADERTYPE &in) {
    return in.nFilledLen > 0 || (in.nFlags & OMX_BUFFERFLAG_EOS);
}

} // namespace

bool Scaler::converting(const Buffer *b) const { return frame_[0] == b || frame_[1] == b; }

bool Scaler::frameReady() const {
    if (state_ != OMX_StateExecuting || !in_.def.bEnabled || !out_.def.bEnabled || in_.held.empty())
        return false;
    return !carriesFrame(in_.held.front()->header) || !out_.held.empty();
}

// The frame's geometry is the channel's (input width, height and pitch; output pitch), read
// from the input's nOffset on. The conversion stays inside both buffers as allocated, so a
// frame that does not fit is converted as far as its rows lie wholly inside both.
void Scaler::processFrame(Lock &lock) {
    BufferRef in = in_.held.front();
    in_.held.pop_front();
    BufferRef out;
    if (carriesFrame(in->header)) {
        out = out_.held.front();
        out_.held.pop_front();
    }
    const OMX_CONFIG_VIDCHANNEL_RESOLUTION geometry = resolution_[OMX_DirInput];
    const OMX_U32 outPitch = resolution_[OMX_DirOutput].Frm0Pitch;
    std::optional<OMX_MARKTYPE> mark;
    if (out)
        mark.swap(mark_);
    frame_[0] = in.get();
    frame_[1] = out.get();
    lock.unlock();
    reached(Moment::FrameTaken);

    OMX_BUFFERHEADERTYPE &i = in->header;
    OMX_U32 flags = i.nFlags;
    if (out) {
        OMX_BUFFERHEADERTYPE &o = out->header;
        uint64_t filled = 0;
        if (i.nFilledLen > 0 && i.nOffset < in->length) {
            Nv12Frame src{in->data + i.nOffset, in->length - i.nOffset, geometry.Frm0Pitch};
            YcbycrFrame dst{out->data, out->length, outPitch};
            uint32_t rows = convertNv12ToYcbycr(src, dst, geometry.Frm0Width, geometry.Frm0Height);
            if (rows > 0)
                filled = uint64_t(rows - 1) * outPitch + ycbycrRowBytes(geometry.Frm0Width);
        }
        o.nFilledLen = static_cast<OMX_U32>(filled);
        o.nOffset = 0;
        o.nTimeStamp = i.nTimeStamp;
        o.nFlags = flags;
        o.hMarkTargetComponent = mark ? mark->hMarkTargetComponent : i.hMarkTargetComponent;
        o.pMarkData = mark ? mark->pMarkData : i.pMarkData;
    }
    i.nFilledLen = 0; // consumed

    lock.lock();
    frame_[0] = frame_[1] = nullptr;
    frameDone_.notify_all();
    handBack(lock, in);
    if (out) {
        handBack(lock, out);
        if (flags & OMX_BUFFERFLAG_EOS)
            send(lock, OMX_EventBufferFlag, kOutputPort, flags);
    }
}

} // namespace vproc
