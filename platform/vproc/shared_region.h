// The shared memory region in which the co-processor's buffers lie. On the board the host maps it
// once and buffers are carved from it; here released blocks stay mapped and are handed out again,
// so that a buffer costs no fresh pages each time a component is created.
#pragma once

#include <cstddef>

namespace vproc {

// A block of size bytes aligned to 128, or nullptr when none can be had.
void *sharedRegionAlloc(std::size_t size);
// Gives a block from sharedRegionAlloc back; its contents are gone.
void sharedRegionFree(void *block, std::size_t size);

} // namespace vproc
