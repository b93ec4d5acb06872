// What the host or the co-processor runs short of (memory, threads) fails the call that needed
// it: the client's C code, and the firmware thread that answers it, never see an exception.
#pragma once

#include <OMX_Core.h>

#include <new>
#include <system_error>

namespace omx {

template <typename Call> OMX_ERRORTYPE shortOfResourcesFails(Call &&call) {
    try {
        return call();
    } catch (const std::bad_alloc &) {
        return OMX_ErrorInsufficientResources;
    } catch (const std::system_error &) {
        return OMX_ErrorInsufficientResources;
    }
}

} // namespace omx
