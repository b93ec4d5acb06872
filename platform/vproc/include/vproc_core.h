// The emulated video-processing co-processor, as the host's OMX core attaches it.
#pragma once

namespace vproc {

// The name under which the co-processor offers its scaler.
constexpr char kScalerName[] = "OMX.VPROC.FPC.SCALER";

// Attaches the co-processor: its components become available through OMX_GetHandle.
void attach();

// Detaches it; handles already made stay valid until they are freed.
void detach();

} // namespace vproc
