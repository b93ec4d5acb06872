// Random bytes through the H.264 chunker: the state machine in random portions from a chosen
// state, and the file driver, each into an output buffer of the exact size chosen (none, a few
// bytes, 64 bytes or larger than the input), so the address sanitizer sees every overrun. With
// the large buffer nothing is truncated, so the chunks must not depend on the portions, and the
// driver's chunks laid end to end must give back the input from its first SPS start code on.
#include "es_parser.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

void Check(bool ok, const char *what)
{
    if (!ok) {
        fprintf(stderr, "broken: %s\n", what);
        abort();
    }
}

struct Result {
    std::vector<Bytes> chunks;
    Bytes pending;
    H264_ChunkingCtx ctx;
};

uint32_t Next(uint32_t *r)
{
    *r ^= *r << 13;
    *r ^= *r >> 17;
    *r ^= *r << 5;
    return *r;
}

// seed 0 offers everything in one portion.
Result Machine(const Bytes &in, int32_t outSize, uint8_t state, uint32_t seed)
{
    Result res;
    res.ctx = {0xFFFFFFFFu, 0xFF, state};
    uint8_t *out = outSize > 0 ? new uint8_t[(size_t)outSize] : nullptr;
    int32_t cap = outSize > 0 ? outSize : 0;
    AVChunk_Buf op = {out, outSize, 0};
    size_t off = 0;
    do {
        size_t left = in.size() - off;
        size_t portion = seed ? (Next(&seed) % 8 == 0 ? Next(&seed) % 1000 : Next(&seed) % 12) : left;
        if (portion > left)
            portion = left;
        AVChunk_Buf ib = {const_cast<uint8_t *>(in.data()) + off, (int32_t)portion, 0};
        do {
            AVC_Err r = Decode_DoChunking(&res.ctx, &op, 1, &ib, nullptr);
            Check(r == AVC_CHUNK_READY || r == AVC_CHUNK_NEED_INPUT, "result");
            Check(ib.bufused >= 0 && ib.bufused <= ib.bufsize, "input consumed");
            Check(op.bufused >= 0 && op.bufused <= cap, "output length");
            Check(r == AVC_CHUNK_READY || ib.bufused == ib.bufsize, "input left over");
            if (r == AVC_CHUNK_READY)
                res.chunks.emplace_back(out, out + op.bufused);
        } while (ib.bufused != ib.bufsize);
        off += portion;
    } while (off < in.size());
    if (out)
        res.pending.assign(out, out + op.bufused);
    delete[] out;
    return res;
}

std::vector<Bytes> Driver(const Bytes &in, int32_t outSize)
{
    std::vector<Bytes> chunks;
    FILE *f = fmemopen(const_cast<uint8_t *>(in.data()), in.size(), "rb");
    if (!f)
        return chunks;
    H264_ParsingCtx pc;
    memset(&pc, 0, sizeof pc);
    Decode_ParserInit(&pc, f);
    uint8_t *out = outSize > 0 ? new uint8_t[(size_t)outSize] : nullptr;
    pc.outBuf.ptr = out;
    pc.outBuf.bufsize = outSize;
    for (size_t k = 0; k <= in.size(); ++k) {
        uint32_t n = Decode_GetNextFrameSize(&pc);
        // An overflow can leave a chunk of no bytes; it is numbered, the end is not.
        if (n == 0 && pc.frameNo != chunks.size() + 1)
            break;
        Check((int32_t)n <= (outSize > 0 ? outSize : 0), "chunk larger than the buffer");
        Check(pc.frameNo == chunks.size() + 1 && pc.frameSize == n, "numbering");
        chunks.emplace_back(out, out + n);
    }
    uint32_t lastNo = pc.frameNo;
    Check(Decode_GetNextFrameSize(&pc) == 0 && pc.frameNo == lastNo, "a chunk after the end");
    delete[] out;
    free(pc.readBuf);
    fclose(f);
    return chunks;
}

// Offset of the first SPS start code the chunker can recognise (it needs the byte after the
// header), or the input's size.
size_t FirstSps(const Bytes &in)
{
    for (size_t k = 0; k + 4 < in.size(); ++k)
        if (in[k] == 0 && in[k + 1] == 0 && in[k + 2] == 1 && (in[k + 3] & 0x1F) == 7)
            return k;
    return in.size();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    Bytes in(data + 2, data + size);
    int32_t sizes[] = {0, 1 + (data[0] >> 2) % 8, 64, (int32_t)in.size() + 64};
    int32_t outSize = sizes[data[0] & 3];
    if ((data[0] & 0x83) == 0x80)
        outSize = -1;
    uint8_t state = data[1] % 5;
    uint32_t seed = (uint32_t)data[1] * 2654435761u | 1;
    bool large = (data[0] & 3) == 3;

    Result portioned = Machine(in, outSize, state, seed);
    if (large) {
        Result whole = Machine(in, outSize, state, 0);
        Check(portioned.chunks == whole.chunks, "chunks depend on the portions");
        Check(portioned.pending == whole.pending, "pending bytes depend on the portions");
        Check(portioned.ctx.state == whole.ctx.state, "state depends on the portions");
    }

    std::vector<Bytes> chunks = Driver(in, outSize);
    if (large) {
        Bytes joined;
        for (const Bytes &c : chunks)
            joined.insert(joined.end(), c.begin(), c.end());
        Check(joined == Bytes(in.begin() + (long)FirstSps(in), in.end()), "bytes lost or added");
    }
    return 0;
}
