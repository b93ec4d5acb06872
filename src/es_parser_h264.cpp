/* H.264 picture chunker: a byte-wise start-code state machine over a five-byte window, and the
 * driver that feeds it a file in 1 MiB blocks and 184-byte portions, one picture per call. */
#include "es_parser.h"

#include <stdlib.h>
#include <string.h>

namespace {

const uint32_t READ_BLOCK = 1048576; /* bytes per fread */
const int32_t PORTION = 184;         /* bytes offered to the state machine at once */
const int32_t HELD_BYTES = 5;        /* 00 00 01, NAL header, the byte after it */

enum ScanKind { SCAN_SPS, SCAN_FIRST_SLICE, SCAN_PICTURE_START };

inline bool IsFirstSlice(uint8_t header, uint8_t next)
{
    uint8_t type = header & 0x1F;
    return (type == 1 || type == 5) && (next & 0x80);
}

/* Does the NAL header and the byte after it end the scan of this kind? */
inline bool Wanted(ScanKind kind, uint8_t header, uint8_t next)
{
    uint8_t type = header & 0x1F;
    switch (kind) {
    case SCAN_SPS: return type == 7;
    case SCAN_FIRST_SLICE: return IsFirstSlice(header, next);
    default: return type == 7 || type == 8 || IsFirstSlice(header, next);
    }
}

/* Consumes in[*i], in[*i + 1], ... until the byte that completes a wanted start code (then true)
 * or until avail. The first four bytes still meet bytes of the carried window and go one at a
 * time; after that the window is in[k-4..k], and a start code completed at k needs 00 00 01 at
 * k-4..k-2, so any byte other than 00 at k-2 rules out k, k+1 and k+2 at once. The window is
 * stored back as if every byte had been shifted through it. */
template <ScanKind kind>
bool Scan(H264_ChunkingCtx *c, const uint8_t *in, int32_t *i, int32_t avail)
{
    int32_t k = *i;
    int32_t slow = avail - k < 4 ? avail : k + 4;
    for (; k < slow; ++k) {
        c->workingWord = (c->workingWord << 8) | c->fifthByte;
        c->fifthByte = in[k];
        if ((c->workingWord & 0xFFFFFF00u) == 0x00000100u &&
            Wanted(kind, (uint8_t)c->workingWord, c->fifthByte)) {
            *i = k + 1;
            return true;
        }
    }
    if (k == avail) {
        *i = avail;
        return false;
    }
    while (k < avail) {
        uint8_t b = in[k - 2];
        if (b > 1) {
            k += 3;
        } else if (b == 0) {
            k += 1;
        } else if (in[k - 3] == 0 && in[k - 4] == 0 && Wanted(kind, in[k - 1], in[k])) {
            break;
        } else {
            k += 3;
        }
    }
    bool found = k < avail;
    int32_t last = found ? k : avail - 1;
    c->workingWord = (uint32_t)in[last - 4] << 24 | (uint32_t)in[last - 3] << 16 |
                     (uint32_t)in[last - 2] << 8 | in[last - 1];
    c->fifthByte = in[last];
    *i = last + 1;
    return found;
}

/* Room the output buffer really has: a missing buffer or a negative size holds nothing, so
 * every write below stays inside the caller's bytes, even for buffers under five bytes. */
inline int32_t Capacity(const AVChunk_Buf *b)
{
    return (b->ptr != NULL && b->bufsize > 0) ? b->bufsize : 0;
}

inline void Append(AVChunk_Buf *op, const uint8_t *from, int32_t n)
{
    if (n > 0)
        memcpy(op->ptr + op->bufused, from, (size_t)n);
}

} // namespace

void Decode_ChunkingCtxInit(H264_ChunkingCtx *c)
{
    c->workingWord = 0xFFFFFFFFu;
    c->fifthByte = 0xFF;
    c->state = H264_ST_LOOKING_FOR_SPS;
}

AVC_Err Decode_DoChunking(H264_ChunkingCtx *c, AVChunk_Buf *opBufs, uint32_t numOutBufs,
                          AVChunk_Buf *inBuf, void *attrs)
{
    (void)numOutBufs;
    (void)attrs;
    int32_t avail = inBuf->bufsize - inBuf->bufused;
    if (avail < 0)
        avail = 0;
    const uint8_t *in = avail > 0 ? inBuf->ptr + inBuf->bufused : NULL;
    int32_t cap = Capacity(opBufs);
    int32_t i = 0;
    /* Only outside code can set a state beyond the last one: skip to the next picture start, as
     * after a stream error, rather than loop without consuming. */
    if (c->state > H264_ST_HOLDING_SC)
        c->state = H264_ST_STREAM_ERR;

    do {
        if (c->state == H264_ST_INSIDE_PICTURE) {
            int32_t start = i;
            bool found = Scan<SCAN_PICTURE_START>(c, in, &i, avail);
            int32_t len = i - start - (found ? HELD_BYTES : 0);
            int32_t room = cap - opBufs->bufused;
            if (room < len) {
                /* The picture is cut at the buffer's end; what did not fit is dropped. */
                Append(opBufs, in + start, room);
                opBufs->bufused = cap;
                c->state = found ? H264_ST_HOLDING_SC : H264_ST_LOOKING_FOR_ZERO_SLICE;
                inBuf->bufused += i;
                return AVC_CHUNK_READY;
            }
            /* A negative len takes back the start of a start code split across portions. */
            Append(opBufs, in + start, len);
            opBufs->bufused += len;
            if (found) {
                c->state = H264_ST_HOLDING_SC;
                inBuf->bufused += i;
                return AVC_CHUNK_READY;
            }
        }
        if (c->state == H264_ST_LOOKING_FOR_ZERO_SLICE) {
            int32_t start = i;
            bool found = Scan<SCAN_FIRST_SLICE>(c, in, &i, avail);
            int32_t len = i - start;
            int32_t room = cap - opBufs->bufused;
            if (room < len) {
                opBufs->bufused = 0;
                c->state = H264_ST_LOOKING_FOR_SPS;
            } else {
                Append(opBufs, in + start, len);
                opBufs->bufused += len;
            }
            if (found)
                c->state = H264_ST_INSIDE_PICTURE;
        }
        if (c->state == H264_ST_STREAM_ERR) {
            if (Scan<SCAN_PICTURE_START>(c, in, &i, avail))
                c->state = H264_ST_HOLDING_SC;
        }
        if (c->state == H264_ST_LOOKING_FOR_SPS) {
            if (Scan<SCAN_SPS>(c, in, &i, avail))
                c->state = H264_ST_HOLDING_SC;
        }
        if (c->state == H264_ST_HOLDING_SC) {
            uint8_t held[HELD_BYTES] = {(uint8_t)(c->workingWord >> 24),
                                        (uint8_t)(c->workingWord >> 16),
                                        (uint8_t)(c->workingWord >> 8), (uint8_t)c->workingWord,
                                        c->fifthByte};
            int32_t n = cap < HELD_BYTES ? cap : HELD_BYTES;
            opBufs->bufused = 0;
            Append(opBufs, held, n);
            opBufs->bufused = n;
            uint8_t type = c->workingWord & 0x1F;
            c->state = (type == 7 || type == 8) ? H264_ST_LOOKING_FOR_ZERO_SLICE
                                                : H264_ST_INSIDE_PICTURE;
            /* Forget the written bytes so that no later start code is built from them. */
            c->workingWord = 0xFFFFFFFFu;
            c->fifthByte = 0xFF;
        }
    } while (i < avail);

    inBuf->bufused += i;
    return AVC_CHUNK_NEED_INPUT;
}

namespace {

/* One block into readBuf; false at end of input. A context without a read buffer reads as an
 * empty file. */
bool ReadBlock(H264_ParsingCtx *pc)
{
    pc->bytes = pc->readBuf != NULL ? (uint32_t)fread(pc->readBuf, 1, READ_BLOCK, pc->fp) : 0;
    if (pc->bytes == 0)
        return false;
    pc->inBuf.ptr = pc->readBuf;
    pc->tmp = 0;
    return true;
}

uint32_t ReturnChunk(H264_ParsingCtx *pc, uint32_t size)
{
    pc->frameNo = pc->chunkCnt++;
    pc->frameSize = size;
    return size;
}

/* At the end of input the chunk being collected is the file's last picture: return it rather
 * than lose it. Pending are a held start code not yet written, and the bytes collected since the
 * last chunk was returned. A buffer still full in H264_ST_LOOKING_FOR_ZERO_SLICE with no call of
 * the state machine since the last return is that returned, truncated chunk, not a new one.
 * Afterwards the context looks for nothing, so the calls that follow return 0. */
uint32_t EndOfInput(H264_ParsingCtx *pc, bool chunkedThisCall)
{
    uint32_t pending = 0;
    if (pc->ctx.state == H264_ST_HOLDING_SC) {
        AVChunk_Buf none = {NULL, 0, 0};
        Decode_DoChunking(&pc->ctx, &pc->outBuf, 1, &none, NULL);
        pending = (uint32_t)pc->outBuf.bufused;
    } else if (chunkedThisCall && (pc->ctx.state == H264_ST_INSIDE_PICTURE ||
                                   pc->ctx.state == H264_ST_LOOKING_FOR_ZERO_SLICE)) {
        pending = (uint32_t)pc->outBuf.bufused;
    }
    pc->ctx.state = H264_ST_LOOKING_FOR_SPS;
    return pending > 0 ? ReturnChunk(pc, pending) : 0;
}

void ClearProgress(H264_ParsingCtx *pc)
{
    pc->frameNo = 0;
    pc->frameSize = 0;
    pc->bytes = 0;
    pc->tmp = 0;
    pc->firstParse = 1;
    pc->chunkCnt = 1;
    pc->outBuf.ptr = NULL;
    pc->outBuf.bufsize = 0;
    pc->outBuf.bufused = 0;
}

} // namespace

uint32_t Decode_GetNextFrameSize(H264_ParsingCtx *pc)
{
    /* A context that no init has given a file (a zero-filled one, or one set up on a null
     * file) has nothing to read. */
    if (pc->fp == NULL)
        return 0;
    bool chunked = false;
    /* The second alternative goes on chunking a block read up to the end of the file. */
    while (!feof(pc->fp) ||
           (pc->firstParse == 0 && pc->bytes != 0 && pc->bytes <= READ_BLOCK && pc->tmp <= pc->bytes)) {
        if (pc->firstParse == 1) {
            if (!ReadBlock(pc))
                return EndOfInput(pc, chunked);
            pc->firstParse = 0;
        } else if (pc->tmp >= pc->bytes) {
            if (!ReadBlock(pc))
                return EndOfInput(pc, chunked);
        }
        while (pc->tmp < pc->bytes) {
            uint32_t left = pc->bytes - pc->tmp;
            pc->inBuf.bufsize = left < (uint32_t)PORTION ? (int32_t)left : PORTION;
            pc->inBuf.bufused = 0;
            while (pc->inBuf.bufused != pc->inBuf.bufsize) {
                chunked = true;
                if (Decode_DoChunking(&pc->ctx, &pc->outBuf, 1, &pc->inBuf, NULL) ==
                    AVC_CHUNK_READY &&
                    pc->outBuf.bufused > 0) {
                    pc->tmp += (uint32_t)pc->inBuf.bufused;
                    pc->inBuf.ptr += pc->inBuf.bufused;
                    return ReturnChunk(pc, (uint32_t)pc->outBuf.bufused);
                }
                /* An empty chunk (what is left of a picture after an overflow, or any chunk for
                 * a buffer of no bytes) is no chunk: 0 would read as the end of the stream. */
            }
            pc->tmp += (uint32_t)pc->inBuf.bufused;
            pc->inBuf.ptr += pc->inBuf.bufused;
        }
    }
    return EndOfInput(pc, chunked);
}

void Decode_ParserInit(H264_ParsingCtx *pc, void *fin)
{
    pc->readBuf = (uint8_t *)malloc(READ_BLOCK);
    if (pc->readBuf == NULL)
        puts("h264 Parser read buf memory allocation failed");
    Decode_ChunkingCtxInit(&pc->ctx);
    pc->fp = (FILE *)fin;
    ClearProgress(pc);
}

void Decode_VDEC_Reset_Parser(void *parserPtr)
{
    H264_ParsingCtx *pc = (H264_ParsingCtx *)parserPtr;
    if (pc == NULL || pc->fp == NULL)
        return; /* no stream to rewind */
    Decode_ChunkingCtxInit(&pc->ctx);
    fseek(pc->fp, 0, SEEK_SET);
    ClearProgress(pc);
}
