// The video-processing core's conversion of NV12 frames into YCbYCr 4:2:2, bounded by buffers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vproc {

// NV12: width luma bytes per row, pitch apart; then, at pitch x height, the interleaved Cb Cr
// rows at the same pitch, one for every two luma rows.
struct Nv12Frame {
    const uint8_t *data;
    size_t length; // the buffer's bytes from data on
    uint32_t pitch;
};

// YCbYCr: Y0 Cb Y1 Cr for every two pixels, rows pitch apart.
struct YcbycrFrame {
    uint8_t *data;
    size_t length;
    uint32_t pitch;
};

// Bytes of one YCbYCr row: whole Y Cb Y Cr groups (an odd last pixel repeats its Y).
inline uint64_t ycbycrRowBytes(uint32_t width) { return 4ull * ((width + 1ull) / 2); }

// Converts the first rows of a width x height frame that lie wholly inside both buffers, each
// luma row together with the chroma row it uses, and returns how many rows that was. Nothing
// outside either buffer is read or written, nor the bytes between one row's end and the next.
uint32_t convertNv12ToYcbycr(const Nv12Frame &in, const YcbycrFrame &out, uint32_t width,
                             uint32_t height);

} // namespace vproc
