// A second reading of the H.264 chunker, written for clarity rather than speed: the state
// machine takes its input one byte at a time, shifts each byte through the five-byte window,
// keeps the bytes of each scan in a list of its own and decides about them when the scan ends;
// the driver cuts the file into 1 MiB blocks and 184-byte portions in the same way. It shares no
// code with the chunker, so the fuzz target can hold every chunk of the chunker against it, at
// every output buffer size.
#pragma once

#include <stdint.h>

#include <vector>

namespace h264oracle {

using Bytes = std::vector<uint8_t>;

enum { LOOKING_FOR_SPS, LOOKING_FOR_ZERO_SLICE, INSIDE_PICTURE, STREAM_ERR, HOLDING_SC };
enum { READY = 0, NEED_INPUT = 7 };

struct Window {
    uint32_t word = 0xFFFFFFFFu;
    uint8_t fifth = 0xFF;
    uint8_t state = LOOKING_FOR_SPS;

    void consume(uint8_t b)
    {
        word = word << 8 | fifth;
        fifth = b;
    }
    bool startCode() const { return (word >> 8) == 0x000001u; }
    int type() const { return word & 0x1F; }
    bool firstSlice() const { return startCode() && (type() == 1 || type() == 5) && (fifth & 0x80); }
    bool sps() const { return startCode() && type() == 7; }
    bool pictureStart() const { return startCode() && (type() == 7 || type() == 8 || firstSlice()); }
};

// The caller's output buffer: `room` bytes of storage (none for a missing buffer or a size of
// 0 or less) and the count of bytes of the chunk.
struct Output {
    Bytes bytes;
    int32_t used = 0;

    explicit Output(int32_t size) : bytes(size > 0 ? (size_t)size : 0) {}
    int32_t capacity() const { return (int32_t)bytes.size(); }
    void put(const Bytes &from, int32_t n)
    {
        for (int32_t k = 0; k < n; ++k)
            bytes[(size_t)(used + k)] = from[(size_t)k];
    }
};

struct Call {
    int result;
    int32_t consumed;
};

// One call of the state machine on in[0, avail).
inline Call Chunk(Window &w, Output &out, const uint8_t *in, int32_t avail)
{
    int32_t i = 0;
    if (w.state > HOLDING_SC)
        w.state = STREAM_ERR;
    // Takes bytes until `stop` holds after one, or the input ends; returns the bytes taken.
    auto scan = [&](bool (Window::*stop)() const, bool *found) {
        Bytes run;
        *found = false;
        while (i < avail) {
            w.consume(in[i]);
            run.push_back(in[i]);
            ++i;
            if ((w.*stop)()) {
                *found = true;
                break;
            }
        }
        return run;
    };
    do {
        bool found;
        if (w.state == INSIDE_PICTURE) {
            Bytes run = scan(&Window::pictureStart, &found);
            int32_t len = (int32_t)run.size() - (found ? 5 : 0); // the start code opens the next
            int32_t room = out.capacity() - out.used;
            if (room < len) {
                out.put(run, room);
                out.used = out.capacity();
                w.state = found ? HOLDING_SC : LOOKING_FOR_ZERO_SLICE;
                return {READY, i};
            }
            if (len > 0)
                out.put(run, len);
            out.used += len; // a negative len takes back bytes of a split start code
            if (found) {
                w.state = HOLDING_SC;
                return {READY, i};
            }
        }
        if (w.state == LOOKING_FOR_ZERO_SLICE) {
            Bytes run = scan(&Window::firstSlice, &found);
            int32_t len = (int32_t)run.size();
            if (out.capacity() - out.used < len) {
                out.used = 0;
                w.state = LOOKING_FOR_SPS;
            } else {
                out.put(run, len);
                out.used += len;
            }
            if (found)
                w.state = INSIDE_PICTURE;
        }
        if (w.state == STREAM_ERR) {
            scan(&Window::pictureStart, &found);
            if (found)
                w.state = HOLDING_SC;
        }
        if (w.state == LOOKING_FOR_SPS) {
            scan(&Window::sps, &found);
            if (found)
                w.state = HOLDING_SC;
        }
        if (w.state == HOLDING_SC) {
            Bytes held = {(uint8_t)(w.word >> 24), (uint8_t)(w.word >> 16), (uint8_t)(w.word >> 8),
                          (uint8_t)w.word, w.fifth};
            out.used = 0;
            int32_t n = out.capacity() < 5 ? out.capacity() : 5; // never past a small buffer
            out.put(held, n);
            out.used = n;
            w.state = (w.type() == 7 || w.type() == 8) ? LOOKING_FOR_ZERO_SLICE : INSIDE_PICTURE;
            w.word = 0xFFFFFFFFu;
            w.fifth = 0xFF;
        }
    } while (i < avail);
    return {NEED_INPUT, i};
}

// The file driver over a whole file: the chunks it hands out, in order. A chunk is handed out
// when the state machine reports one with at least one byte; at the end of the file the chunk
// being collected, if any byte of it came since the last one handed out, is the last.
inline std::vector<Bytes> Drive(const Bytes &file, int32_t outSize, uint8_t startState)
{
    const size_t block = 1048576, portion = 184;
    std::vector<Bytes> chunks;
    Window w;
    w.state = startState;
    Output out(outSize);
    bool fresh = false; // bytes consumed since the last chunk handed out
    for (size_t from = 0; from < file.size(); from += block) {
        size_t end = from + block < file.size() ? from + block : file.size();
        size_t at = from;
        while (at < end) {
            size_t n = end - at < portion ? end - at : portion;
            size_t used = 0;
            while (used != n) {
                Call c = Chunk(w, out, file.data() + at + used, (int32_t)(n - used));
                used += (size_t)c.consumed;
                fresh = true;
                if (c.result == READY && out.used > 0) {
                    chunks.emplace_back(out.bytes.begin(), out.bytes.begin() + out.used);
                    fresh = false;
                    break; // the next portion begins at the first byte not consumed
                }
            }
            at += used;
        }
    }
    if (w.state == HOLDING_SC) {
        Chunk(w, out, nullptr, 0);
        fresh = true;
    }
    if (fresh && (w.state == INSIDE_PICTURE || w.state == LOOKING_FOR_ZERO_SLICE) && out.used > 0)
        chunks.emplace_back(out.bytes.begin(), out.bytes.begin() + out.used);
    return chunks;
}

} // namespace h264oracle
