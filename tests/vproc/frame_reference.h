// NV12 test frames with distinct Cb and Cr, and the YCbYCr frame expected of them, computed
// here pixel by pixel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace omxtest {

constexpr uint8_t kUntouched = 0xEE;

// Fills length bytes as an NV12 buffer of the given geometry (starting `offset` bytes in): luma
// bytes from the row and column, Cb always below 0x80 and Cr always from 0x80, each from the
// chroma row and column, so that swapped or shifted chroma shows. seed varies the frame.
inline void fillNv12(uint8_t *data, size_t length, uint32_t height, uint32_t pitch,
                     uint32_t seed = 0) {
    const uint64_t chroma = uint64_t(pitch) * height;
    for (size_t i = 0; i < length; ++i) {
        if (i < chroma) {
            size_t r = pitch ? i / pitch : 0, c = pitch ? i % pitch : i;
            data[i] = static_cast<uint8_t>(r * 7 + c * 3 + seed);
        } else {
            size_t k = i - chroma, r = pitch ? k / pitch : 0, c = pitch ? k % pitch : k;
            data[i] = c % 2 ? static_cast<uint8_t>(0x80 | ((r * 5 + c + seed) & 0x7F))
                            : static_cast<uint8_t>((r * 3 + c * 2 + seed) & 0x7F);
        }
    }
}

// The first `rows` rows converted, everything else as the sentinel left it.
inline std::vector<uint8_t> ycbycrOf(const uint8_t *nv12, uint32_t width, uint32_t height,
                                     uint32_t inPitch, uint32_t outPitch, size_t outLength,
                                     uint32_t rows) {
    std::vector<uint8_t> out(outLength, kUntouched);
    const uint8_t *chroma = nv12 + uint64_t(inPitch) * height;
    for (uint32_t r = 0; r < rows; ++r) {
        const uint8_t *y = nv12 + uint64_t(r) * inPitch;
        const uint8_t *c = chroma + uint64_t(r / 2) * inPitch;
        uint8_t *o = out.data() + uint64_t(r) * outPitch;
        for (uint32_t x = 0; x < width; x += 2) {
            o[2 * x + 0] = y[x];
            o[2 * x + 1] = c[x];                            // Cb of the pixel pair
            o[2 * x + 2] = x + 1 < width ? y[x + 1] : y[x]; // a lone last pixel repeats its Y
            o[2 * x + 3] = c[x + 1];                        // Cr
        }
    }
    return out;
}

} // namespace omxtest
