// Hand-built H.264 byte streams and two ways of cutting them: through the file driver and
// straight through the state machine in portions of a chosen size.
#pragma once

#include "es_parser.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <vector>

namespace h264test {

using Bytes = std::vector<uint8_t>;

// NAL unit headers (nal_ref_idc bits set as an encoder would) and the byte after them.
const uint8_t SPS = 0x67, PPS = 0x68, IDR = 0x65, NON_IDR = 0x41, SEI = 0x06, AUD = 0x09;
const uint8_t FIRST_MB = 0x88;  // top bit set: first_mb_in_slice is 0
const uint8_t LATER_MB = 0x3A;  // top bit clear: a later slice of the same picture

// A stream and the offsets at which its chunks begin (the 00 00 01 of each chunk's opener).
struct Stream {
    Bytes bytes;
    std::vector<size_t> cuts;
    std::vector<size_t> units; // offset of every unit's 00 00 01

    // Bytes that are no NAL unit at all.
    Stream &raw(const Bytes &b)
    {
        bytes.insert(bytes.end(), b.begin(), b.end());
        return *this;
    }
    // One NAL unit: lead extra zeros (1 makes the four-byte form), 00 00 01, header, next, then
    // filler that never forms a start code. opens: a chunk begins at this unit.
    Stream &nal(uint8_t header, uint8_t next, size_t filler, bool opens, int lead = 0)
    {
        bytes.insert(bytes.end(), (size_t)lead, 0);
        units.push_back(bytes.size());
        if (opens)
            cuts.push_back(bytes.size());
        bytes.insert(bytes.end(), {0, 0, 1, header, next});
        for (size_t j = 0; j < filler; ++j)
            bytes.push_back((uint8_t)(0x10 + (j * 37) % 0xE0));
        return *this;
    }
    Stream &sps(bool opens = true, size_t filler = 6, int lead = 0) { return nal(SPS, 0x42, filler, opens, lead); }
    Stream &pps(bool opens = false, size_t filler = 3, int lead = 0) { return nal(PPS, 0xCE, filler, opens, lead); }
    Stream &slice(uint8_t header, bool first, bool opens, size_t filler = 12, int lead = 0)
    {
        return nal(header, first ? FIRST_MB : LATER_MB, filler, opens, lead);
    }

    Bytes range(size_t from, size_t to) const { return Bytes(bytes.begin() + from, bytes.begin() + to); }
    // The chunks the stream should be cut into, the last one included.
    std::vector<Bytes> chunks() const
    {
        std::vector<Bytes> out;
        for (size_t k = 0; k < cuts.size(); ++k)
            out.push_back(range(cuts[k], k + 1 < cuts.size() ? cuts[k + 1] : bytes.size()));
        return out;
    }
};

// A file holding the bytes, positioned at its start.
inline FILE *FileOf(const Bytes &b)
{
    FILE *f = tmpfile();
    if (f && !b.empty())
        fwrite(b.data(), 1, b.size(), f);
    if (f)
        rewind(f);
    return f;
}

struct DriverRun {
    std::vector<Bytes> chunks;
    std::vector<uint32_t> frameNos;
    std::vector<uint32_t> frameSizes;
};

// Calls Decode_GetNextFrameSize until it returns 0; the output buffer is exactly outSize bytes
// on the heap, so a write past it is caught by the address sanitizer.
inline DriverRun CutWithDriver(H264_ParsingCtx *pc, int32_t outSize, size_t limit)
{
    DriverRun run;
    uint8_t *out = outSize > 0 ? new uint8_t[(size_t)outSize] : nullptr;
    pc->outBuf.ptr = out;
    pc->outBuf.bufsize = outSize;
    for (size_t k = 0; k < limit; ++k) {
        uint32_t n = Decode_GetNextFrameSize(pc);
        if (n == 0)
            break;
        run.chunks.emplace_back(out, out + n);
        run.frameNos.push_back(pc->frameNo);
        run.frameSizes.push_back(pc->frameSize);
    }
    delete[] out;
    pc->outBuf.ptr = nullptr;
    return run;
}

// Init, cut the whole stream, release what the init allocated.
inline DriverRun CutFile(const Bytes &b, int32_t outSize = 1 << 22)
{
    FILE *f = FileOf(b);
    H264_ParsingCtx pc{};
    Decode_ParserInit(&pc, f);
    DriverRun run = CutWithDriver(&pc, outSize, b.size() + 2);
    free(pc.readBuf);
    fclose(f);
    return run;
}

struct MachineRun {
    std::vector<Bytes> chunks; // the chunks returned with AVC_CHUNK_READY
    Bytes pending;             // the output's first bufused bytes at the end
    H264_ChunkingCtx ctx;
};

// Offers the bytes to Decode_DoChunking in portions of the given size.
inline MachineRun CutWithMachine(const Bytes &b, size_t portion, int32_t outSize = 1 << 20,
                                 H264_ChunkingCtx start = {0xFFFFFFFFu, 0xFF, H264_ST_LOOKING_FOR_SPS})
{
    MachineRun run;
    run.ctx = start;
    Bytes out((size_t)outSize);
    AVChunk_Buf op = {out.data(), outSize, 0};
    for (size_t off = 0; off < b.size(); off += portion) {
        AVChunk_Buf in = {const_cast<uint8_t *>(b.data()) + off,
                          (int32_t)std::min(portion, b.size() - off), 0};
        while (in.bufused != in.bufsize) {
            if (Decode_DoChunking(&run.ctx, &op, 1, &in, nullptr) == AVC_CHUNK_READY)
                run.chunks.emplace_back(out.begin(), out.begin() + op.bufused);
        }
    }
    run.pending.assign(out.begin(), out.begin() + op.bufused);
    return run;
}

} // namespace h264test
