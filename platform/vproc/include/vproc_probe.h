// What tests may watch, and hold up, of the scaler's work beyond the OMX calls.
#pragma once

#include <functional>

namespace vproc {

enum class Moment {
    FrameTaken,   // a frame's buffers are taken and about to be converted (the component's thread)
    FreeWaits,    // a FreeBuffer waits for the frame in progress that uses its buffer
};

// Runs probe at each moment, on the thread where it happens, outside the component's lock;
// nullptr: nothing runs.
void setProbe(std::function<void(Moment)> probe);

} // namespace vproc
