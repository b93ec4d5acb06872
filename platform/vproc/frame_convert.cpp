#include "frame_convert.h"

#include <libyuv/planar_functions.h>

#include <algorithm>
#include <climits>

namespace vproc {
namespace {

// How many rows of rowBytes, pitch apart from base on, lie wholly inside length bytes.
uint64_t rowsInside(uint64_t length, uint64_t base, uint64_t rowBytes, uint64_t pitch,
                    uint64_t rows) {
    if (base > length || rowBytes > length - base)
        return 0;
    if (pitch == 0)
        return rows;
    return std::min(rows, (length - base - rowBytes) / pitch + 1);
}

} // namespace

uint32_t convertNv12ToYcbycr(const Nv12Frame &in, const YcbycrFrame &out, uint32_t width,
                             uint32_t height) {
    if (!in.data || !out.data || width == 0 || height == 0)
        return 0;
    if (in.pitch > INT_MAX || out.pitch > INT_MAX || width > INT_MAX / 4)
        return 0; // beyond what the row functions take
    const uint64_t chromaBase = uint64_t(in.pitch) * height;
    const uint64_t chromaBytes = 2ull * ((width + 1ull) / 2);
    uint64_t rows = rowsInside(in.length, 0, width, in.pitch, height);
    rows = std::min(
        rows, 2 * rowsInside(in.length, chromaBase, chromaBytes, in.pitch, (height + 1ull) / 2));
    rows = std::min(rows, rowsInside(out.length, 0, ycbycrRowBytes(width), out.pitch, height));

    const int ip = static_cast<int>(in.pitch), op = static_cast<int>(out.pitch);
    const int even = static_cast<int>(width & ~1u);
    // A YCbYCr row is the byte-wise merge of a luma row with its Cb Cr row. Two luma rows share
    // one chroma row: a chroma stride of 0 serves it to both in one pass, while it is in cache.
    for (uint32_t r = 0; r < rows; r += 2) {
        const int n = rows - r > 1 ? 2 : 1;
        const uint8_t *y = in.data + uint64_t(r) * in.pitch;
        const uint8_t *c = in.data + chromaBase + uint64_t(r / 2) * in.pitch;
        uint8_t *o = out.data + uint64_t(r) * out.pitch;
        if (even)
            libyuv::MergeUVPlane(y, ip, c, 0, o, op, even, n);
        if (width & 1) { // the lone last pixel of each row
            for (int i = 0; i < n; ++i) {
                const uint8_t *yi = y + uint64_t(i) * in.pitch + even;
                uint8_t *oi = o + uint64_t(i) * out.pitch + 2 * even;
                oi[0] = yi[0];
                oi[1] = c[even];
                oi[2] = yi[0];
                oi[3] = c[even + 1];
            }
        }
    }
    return static_cast<uint32_t>(rows);
}

} // namespace vproc
