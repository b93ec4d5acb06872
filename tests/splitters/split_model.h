// What the splitters must give, stated without blocks or carries: the cut rules applied to the
// positions of the whole stream once, in order. The first pattern-length positions of each unit
// after the first are not tested: they hold the start code that opened it. Shared by the tests
// and the fuzz targets.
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

// Where units begin after the first: positions that cut. Every unit runs from one entry (or
// the start of the stream) to the next entry (or the end of the stream).
inline std::vector<size_t> cuts(Codec c, const uint8_t *s, size_t n)
{
    std::vector<size_t> out;
    const size_t p = patternLength(c);
    uint32_t count = 0;
    uint32_t flagSEQ = 1;
    const uint8_t frame = c == Codec::VC1 ? 0x0D : 0xB6;
    // VC-1 and MPEG-4: every frame start code of the stream counts, wherever it lies, and all
    // but the first cut; the first travels with whatever comes before it. (Two frame start
    // codes cannot overlap, so no position needs to be passed over.)
    const size_t from = c == Codec::VC1 || c == Codec::Mpeg4 ? 0 : p;
    for (size_t i = from; i + p <= n; ++i) {
        bool cut = false;
        switch (c) {
        case Codec::H263:
            cut = s[i] == 0 && s[i + 1] == 0 && (s[i + 2] & 0xFC) == 0x80;
            break;
        case Codec::VC1:
        case Codec::Mpeg4:
            cut = s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1 && s[i + 3] == frame &&
                  count++ != 0;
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
            i += p - 1; // the start code that cut opens the next unit
        }
    }
    return out;
}

// The unit lengths for s when no unit may be longer than bufSize: a unit of up to bufSize
// bytes comes whole; a longer one comes in pieces of (bufSize + 1 - pattern) bytes, and at the
// end of the stream as a rest of up to bufSize bytes and then what remains.
inline std::vector<uint32_t> lengths(Codec c, const uint8_t *s, size_t n, size_t bufSize)
{
    const size_t p = patternLength(c);
    std::vector<uint32_t> out;
    auto unit = [&](size_t len, bool last) {
        while (len > bufSize) {
            if (last && len < bufSize + p) {
                out.push_back(static_cast<uint32_t>(bufSize));
                len -= bufSize;
                break;
            }
            out.push_back(static_cast<uint32_t>(bufSize + 1 - p));
            len -= bufSize + 1 - p;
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
