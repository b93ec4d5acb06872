// What the splitters must give, stated without blocks or carries: the cut rules applied to the
// positions of the whole stream once, in order. The first pattern-length positions of each unit
// are not tested: they hold the start code that opened it (or the stream's first bytes). Shared
// by the tests and the fuzz targets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace splitmodel {

enum class Codec { H263, VC1, Mpeg4, Mpeg2 };

// Length of the codec's start-code pattern, which is also the number of bytes pre-read.
inline size_t patternLength(Codec c) { return c == Codec::H263 ? 3 : 4; }

// The codec's opening header and the start code of each of its pictures.
struct Codes {
    std::vector<uint8_t> opening, picture;
};

inline Codes codesOf(Codec c)
{
    switch (c) {
    case Codec::H263: return {{0x00, 0x00, 0x80, 0x02}, {0x00, 0x00, 0x82, 0x02}};
    case Codec::VC1: return {{0x00, 0x00, 0x01, 0x0F}, {0x00, 0x00, 0x01, 0x0D}};
    case Codec::Mpeg4: return {{0x00, 0x00, 0x01, 0xB0}, {0x00, 0x00, 0x01, 0xB6}};
    case Codec::Mpeg2: return {{0x00, 0x00, 0x01, 0xB3}, {0x00, 0x00, 0x01, 0x00}};
    }
    return {};
}

// Capacity of the codec's carry buffer.
inline size_t savedSize(Codec c)
{
    return c == Codec::VC1 || c == Codec::Mpeg4 ? 1048576 : 16384;
}

// The largest unit that the 1 MiB working buffer lets a splitter hand over at once.
inline size_t largestUnit(Codec c) { return 1048576 - 1024 - patternLength(c); }

// Where units begin after the first: positions that cut. Every unit runs from one entry (or
// the start of the stream) to the next entry (or the end of the stream).
inline std::vector<size_t> cuts(Codec c, const uint8_t *s, size_t n)
{
    std::vector<size_t> out;
    const size_t p = patternLength(c);
    uint32_t count = 0;
    uint32_t flagSEQ = 1;
    const uint8_t frame = c == Codec::VC1 ? 0x0D : 0xB6;
    auto isFrame = [&](size_t i) {
        return s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1 && s[i + 3] == frame;
    };
    if ((c == Codec::VC1 || c == Codec::Mpeg4) && n >= 4 && isFrame(0))
        count = 1; // a stream that opens with a frame has seen its first frame start code
    for (size_t i = p; i + p <= n; ++i) {
        bool cut = false;
        switch (c) {
        case Codec::H263:
            cut = s[i] == 0 && s[i + 1] == 0 && (s[i + 2] & 0xFC) == 0x80;
            break;
        case Codec::VC1:
        case Codec::Mpeg4:
            cut = isFrame(i) && count++ != 0;
            break;
        case Codec::Mpeg2:
            if (s[i] != 0 || s[i + 1] != 0 || s[i + 2] != 1)
                break;
            if (s[i + 3] == 0xB3 && !flagSEQ) {
                flagSEQ = 1;
                cut = true;
            } else if (s[i + 3] == 0x00) {
                cut = !flagSEQ;
                flagSEQ = 0;
            }
            break;
        }
        if (cut) {
            out.push_back(i);
            i += p - 1;
        }
    }
    return out;
}

// The unit lengths for s when no unit may be longer than bufSize: a longer unit comes in pieces
// of (largest + 1 - pattern) bytes, largest being bufSize or what the working buffer allows,
// and at the end of the stream as a rest of up to largest bytes and then what remains.
inline std::vector<uint32_t> lengths(Codec c, const uint8_t *s, size_t n, size_t bufSize)
{
    const size_t p = patternLength(c);
    const size_t largest = bufSize < largestUnit(c) ? bufSize : largestUnit(c);
    std::vector<uint32_t> out;
    auto unit = [&](size_t len, bool last) {
        while (len > largest) {
            if (last && len < largest + p) {
                out.push_back(static_cast<uint32_t>(largest));
                len -= largest;
                break;
            }
            out.push_back(static_cast<uint32_t>(largest + 1 - p));
            len -= largest + 1 - p;
        }
        out.push_back(static_cast<uint32_t>(len));
    };
    size_t from = 0;
    for (size_t cut : cuts(c, s, n)) {
        unit(cut - from, false);
        from = cut;
    }
    if (from < n)
        unit(n - from, true);
    return out;
}

} // namespace splitmodel
