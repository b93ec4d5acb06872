// Random bytes through the H.264 chunker, held against a byte-by-byte second reading of it
// (h264_oracle.h) at every output buffer size: the state machine in random portions from a
// chosen state, call by call (result, bytes consumed, chunk bytes, state and window), and the
// file driver, chunk by chunk (bytes, numbers, sizes). The output buffers are heap blocks of the
// exact size chosen, so the address sanitizer sees every overrun. With a buffer larger than the
// input nothing is truncated, so the chunks must not depend on the portions, and the driver's
// chunks laid end to end must give back the input from its first SPS start code on.
//
// Input: byte 0 chooses the kind of output buffer, byte 1 the starting state and the portions,
// byte 2 the buffer size within its kind; the rest is the stream.
#include "es_parser.h"
#include "h264_oracle.h"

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

uint32_t Next(uint32_t *r)
{
    *r ^= *r << 13;
    *r ^= *r >> 17;
    *r ^= *r << 5;
    return *r;
}

struct Result {
    std::vector<Bytes> chunks;
    Bytes pending;
    H264_ChunkingCtx ctx;
};

// seed 0 offers everything in one portion.
Result Machine(const Bytes &in, int32_t outSize, uint8_t state, uint32_t seed)
{
    Result res;
    res.ctx = {0xFFFFFFFFu, 0xFF, state};
    h264oracle::Window w;
    w.state = state;
    h264oracle::Output model(outSize);
    uint8_t *out = outSize > 0 ? new uint8_t[(size_t)outSize] : nullptr;
    AVChunk_Buf op = {out, outSize, 0};
    size_t off = 0;
    do {
        size_t left = in.size() - off;
        size_t portion = seed ? (Next(&seed) % 8 == 0 ? Next(&seed) % 1000 : Next(&seed) % 12) : left;
        if (portion > left)
            portion = left;
        AVChunk_Buf ib = {const_cast<uint8_t *>(in.data()) + off, (int32_t)portion, 0};
        do {
            int32_t before = ib.bufused;
            AVC_Err r = Decode_DoChunking(&res.ctx, &op, 1, &ib, nullptr);
            h264oracle::Call want = h264oracle::Chunk(w, model, in.data() + off + before, (int32_t)portion - before);
            Check(r == (AVC_Err)want.result, "result differs from the second reading");
            Check(ib.bufused - before == want.consumed, "bytes consumed differ from the second reading");
            Check(op.bufused == model.used, "chunk length differs from the second reading");
            Check(op.bufused >= 0 && op.bufused <= model.capacity(), "output length");
            Check(op.bufused == 0 || memcmp(out, model.bytes.data(), (size_t)op.bufused) == 0,
                  "chunk bytes differ from the second reading");
            Check(res.ctx.state == w.state, "state differs from the second reading");
            Check(res.ctx.workingWord == w.word && res.ctx.fifthByte == w.fifth,
                  "window differs from the second reading");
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

std::vector<Bytes> Driver(const Bytes &in, int32_t outSize, uint8_t state)
{
    std::vector<Bytes> want = h264oracle::Drive(in, outSize, state);
    std::vector<Bytes> chunks;
    FILE *f = fmemopen(const_cast<uint8_t *>(in.data()), in.size(), "rb");
    if (!f)
        return chunks;
    H264_ParsingCtx pc;
    memset(&pc, 0, sizeof pc);
    Decode_ParserInit(&pc, f);
    pc.ctx.state = state;
    uint8_t *out = outSize > 0 ? new uint8_t[(size_t)outSize] : nullptr;
    pc.outBuf.ptr = out;
    pc.outBuf.bufsize = outSize;
    for (size_t k = 0; k <= in.size(); ++k) {
        uint32_t n = Decode_GetNextFrameSize(&pc);
        if (n == 0)
            break;
        Check((int32_t)n <= (outSize > 0 ? outSize : 0), "chunk larger than the buffer");
        Check(pc.frameNo == chunks.size() + 1 && pc.frameSize == n, "numbering");
        chunks.emplace_back(out, out + n);
        Check(chunks.size() <= want.size() && chunks.back() == want[chunks.size() - 1],
              "driver chunk differs from the second reading");
    }
    Check(chunks.size() == want.size(), "driver chunk count differs from the second reading");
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
    if (size < 3)
        return 0;
    Bytes in(data + 3, data + size);
    const int32_t n = (int32_t)in.size();
    // Every size can come: none or negative, a few bytes, around the chunks' lengths, and more
    // than the whole input.
    int32_t outSize;
    switch (data[0] & 3) {
    case 0: outSize = (int32_t)(data[2] % 10) - 1; break;
    case 1: outSize = data[2]; break;
    case 2: outSize = (int32_t)((uint32_t)(data[2] | data[0] << 8) % (uint32_t)(n + 2)); break;
    default: outSize = n + 64; break;
    }
    const bool large = (data[0] & 3) == 3;
    uint8_t state = data[1] & 7; // 5 to 7: states that only outside code can set
    uint32_t seed = (uint32_t)data[1] * 2654435761u | 1;

    Result portioned = Machine(in, outSize, state, seed);
    if (large) {
        Result whole = Machine(in, outSize, state, 0);
        Check(portioned.chunks == whole.chunks, "chunks depend on the portions");
        Check(portioned.pending == whole.pending, "pending bytes depend on the portions");
        Check(portioned.ctx.state == whole.ctx.state, "state depends on the portions");
    }

    std::vector<Bytes> chunks = Driver(in, outSize, state);
    if (large && state == H264_ST_LOOKING_FOR_SPS) {
        Bytes joined;
        for (const Bytes &c : chunks)
            joined.insert(joined.end(), c.begin(), c.end());
        Check(joined == Bytes(in.begin() + (long)FirstSps(in), in.end()), "bytes lost or added");
    }
    return 0;
}
