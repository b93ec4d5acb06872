/* Start-code frame splitters for H.263, VC-1, MPEG-4 and MPEG-2 elementary streams. The four
 * share one algorithm; a table holds what differs between the codecs. */
#include "es_parser.h"

#include <stdlib.h>
#include <string.h>

namespace {

const uint32_t kBlock = 1024;              /* bytes per file read */
const uint32_t kWorkingSize = 1048576;     /* working_frame */
const uint32_t kSmallSaved = 16384;        /* the smallest savedbuff */
const uint32_t kNoCut = 0xFFFFFFFFu;
const uint32_t kDefaultUnitBuffer = 1048576; /* buff_size after an init */

/* A carry is at most one block plus two patterns (see splitNext), so it always fits savedbuff. */
static_assert(kBlock + 2 * 4 <= kSmallSaved, "the carry must fit the smallest savedbuff");

enum SplitRule {
    CUT_EVERY,       /* every picture start code cuts */
    CUT_AFTER_FIRST, /* every frame start code cuts but the first one seen (count) */
    CUT_BY_SEQUENCE  /* sequence headers and pictures cut as flagSEQ says */
};

struct SplitCodec {
    uint32_t savedSize;       /* bytes of savedbuff */
    uint32_t pre;             /* pre-read length, first position scanned and pattern length */
    uint8_t thirdMask, third; /* the byte after 00 00 matches when (byte & thirdMask) == third */
    uint8_t frameCode;        /* CUT_AFTER_FIRST: the last byte of the frame start code */
    SplitRule rule;
    uint32_t flagSEQ;         /* flagSEQ after the init */
    bool flushAfterCut;
    const char *readBufFailText;
    const char *savedBufFailText;
};

const SplitCodec kH263 = {16384, 3, 0xFC, 0x80, 0, CUT_EVERY, 0, false,
                          "H263 Parser read buf memory allocation failed",
                          "H263 Parser saved buf memory allocation failed"};
const SplitCodec kVC1 = {1048576, 4, 0xFF, 0x01, 0x0D, CUT_AFTER_FIRST, 0, false,
                         "VC1 Parser read buf memory allocation failed",
                         "VC1 Parser saved buf memory allocation failed"};
const SplitCodec kMpeg4 = {1048576, 4, 0xFF, 0x01, 0xB6, CUT_AFTER_FIRST, 0, false,
                           "mpeg4 Parser read buf memory allocation failed",
                           "mpeg4 Parser saved buf memory allocation failed"};
const SplitCodec kMpeg2 = {16384, 4, 0xFF, 0x01, 0, CUT_BY_SEQUENCE, 1, true,
                           "mpeg2 Parser read buf memory allocation failed",
                           "mpeg2 Parser saved buf memory allocation failed"};

bool startsPattern(const SplitCodec &k, const uint8_t *p)
{
    return p[0] == 0 && p[1] == 0 && (p[2] & k.thirdMask) == k.third;
}

/* The cut rule at a position whose first three bytes match; state is count or flagSEQ. */
bool cutsAt(const SplitCodec &k, const uint8_t *p, uint32_t *state)
{
    switch (k.rule) {
    case CUT_EVERY:
        return true;
    case CUT_AFTER_FIRST:
        if (p[3] != k.frameCode)
            return false;
        return (*state)++ != 0;
    case CUT_BY_SEQUENCE:
        if (p[3] == 0xB3) { /* sequence header */
            if (*state)
                return false;
            *state = 1;
            return true;
        }
        if (p[3] == 0x00) { /* picture */
            if (*state) {
                *state = 0;
                return false;
            }
            return true;
        }
        return false;
    }
    return false;
}

typedef uint8_t Bytes16 __attribute__((vector_size(16)));

/* Whether any of the positions p .. p + 15 begins 00 00, as every pattern does; reads 17
 * bytes. */
inline bool zeroPairIn(const uint8_t *p)
{
    Bytes16 a, b;
    memcpy(&a, p, sizeof a);
    memcpy(&b, p + 1, sizeof b);
    Bytes16 pair = (Bytes16)((a == 0) & (b == 0));
    uint64_t half[2];
    memcpy(half, &pair, sizeof half);
    return (half[0] | half[1]) != 0;
}

/* Tests the positions *next..last of wf in order, each once; returns the first that cuts, or
 * kNoCut with *next one past last. Sixteen positions none of which begins 00 00 hold no pattern,
 * so the scan passes over them at once. The data read reaches at least pre - 1 bytes beyond
 * last. */
uint32_t scan(const SplitCodec &k, const uint8_t *wf, uint32_t *next, uint32_t last,
              uint32_t *state)
{
    uint32_t i = *next;
    while (i <= last) {
        while (i + 17 <= last + k.pre && !zeroPairIn(wf + i))
            i += 16;
        if (i > last)
            break;
        if (wf[i] != 0 || wf[i + 1] != 0) {
            ++i;
        } else if (!startsPattern(k, wf + i)) {
            i += wf[i + 2] ? 3 : 1;
        } else if (cutsAt(k, wf + i, state)) {
            *next = i;
            return i;
        } else {
            i += 3;
        }
    }
    *next = last + 1;
    return kNoCut;
}

template <typename Ctx>
void parserInit(Ctx *ctx, void *fin, const SplitCodec &k, uint32_t *state, uint32_t *opening)
{
    FILE *fp = static_cast<FILE *>(fin);
    ctx->working_frame = static_cast<uint8_t *>(malloc(kWorkingSize));
    if (!ctx->working_frame)
        puts(k.readBufFailText);
    ctx->savedbuff = static_cast<uint8_t *>(malloc(k.savedSize));
    if (!ctx->savedbuff)
        puts(k.savedBufFailText);
    if (!ctx->working_frame || !ctx->savedbuff) {
        /* A splitter needs both; one alone would only hold memory. */
        free(ctx->working_frame);
        free(ctx->savedbuff);
        ctx->working_frame = NULL;
        ctx->savedbuff = NULL;
    }
    /* Only the bytes that came are carried: a file shorter than the pattern has no more. */
    ctx->idx = 0;
    if (fp && ctx->savedbuff)
        ctx->idx = static_cast<uint32_t>(fread(ctx->savedbuff, 1, k.pre, fp));
    ctx->flagSEQ = k.flagSEQ;
    ctx->fp = fp;
    ctx->buff_size = kDefaultUnitBuffer;
    ctx->flagEOS = 0;
    if (k.rule == CUT_AFTER_FIRST) {
        *state = 0;
        /* The stream's first bytes are no start code that cut: the first call tests them too,
         * so that a frame start code among them, behind zero bytes or not, is the first one. */
        *opening = 1;
    }
}

/* The next unit: scan the carry, then read blocks behind it until a cut. The unit is
 * assembled in working_frame; once that is full, the bytes already tested move on to buff_in,
 * so a unit of up to buff_size bytes comes whole. A longer one is handed over in pieces that
 * fit buff_in; the tested positions stay tested. At the end of the file the rest of the data is
 * the last unit. */
template <typename Ctx>
uint32_t splitNext(Ctx *ctx, const SplitCodec &k, uint32_t *state, uint32_t *opening)
{
    if (!ctx->fp || !ctx->working_frame || !ctx->savedbuff || !ctx->buff_in)
        return 0;
    if (ctx->buff_size < k.pre) {
        printf("Error: buff_size %u is smaller than a start code of %u bytes\n", ctx->buff_size,
               k.pre);
        return 0;
    }
    if (ctx->flagEOS && ctx->idx == 0)
        return 0;

    uint8_t *wf = ctx->working_frame;
    uint32_t end = ctx->idx; /* bytes in working_frame */
    memcpy(wf, ctx->savedbuff, end);
    uint32_t spilled = 0; /* bytes of the unit already in buff_in, ahead of working_frame */
    /* The carry's first bytes are the start code that cut last time, except in a stream's
     * first call. */
    uint32_t next = k.pre;
    if (opening && *opening) {
        next = 0;
        *opening = 0;
    }
    uint32_t cut;
    for (;;) {
        const uint32_t largest = ctx->buff_size - spilled; /* the rest of buff_in */
        if (end >= k.pre) {
            uint32_t last = end - k.pre;
            if (last > largest)
                last = largest;
            if (next <= last && (cut = scan(k, wf, &next, last, state)) != kNoCut)
                break;
        }
        if (next > largest) {
            /* The unit fills buff_in: cut so that the next call resumes at the next untested
             * position (it starts pre bytes into the carry). */
            cut = next - k.pre;
            break;
        }
        if (ctx->flagEOS) {
            cut = end < largest ? end : largest;
            break;
        }
        if (end + kBlock > kWorkingSize) {
            /* Every position before next is tested and stays in the unit; keep the last
             * pattern's bytes, which a piece's carry would begin with. */
            uint32_t done = next - k.pre;
            memcpy(ctx->buff_in + spilled, wf, done);
            memmove(wf, wf + done, end - done);
            spilled += done;
            end -= done;
            next -= done;
        }
        size_t got = fread(wf + end, 1, kBlock, ctx->fp);
        end += static_cast<uint32_t>(got);
        if (got < kBlock) {
            puts("\nNo more to read");
            fflush(stdout);
            ctx->flagEOS = 1;
        }
    }

    ctx->idx = end - cut;
    memcpy(ctx->savedbuff, wf + cut, ctx->idx);
    memcpy(ctx->buff_in + spilled, wf, cut);
    uint32_t unit = spilled + cut;
    if (unit && k.flushAfterCut)
        fflush(stdout);
    return unit;
}

} // namespace

void Decode_H263ParserInit(H263_ParsingCtx *ctx, void *fin)
{
    parserInit(ctx, fin, kH263, NULL, NULL);
}
void Decode_VC1ParserInit(VC1_ParsingCtx *ctx, void *fin)
{
    parserInit(ctx, fin, kVC1, &ctx->count, &ctx->firstScan);
}
void Decode_Mpeg4ParserInit(MPEG4_ParsingCtx *ctx, void *fin)
{
    parserInit(ctx, fin, kMpeg4, &ctx->count, &ctx->firstScan);
}
void Decode_Mpeg2ParserInit(MPEG2_ParsingCtx *ctx, void *fin)
{
    parserInit(ctx, fin, kMpeg2, &ctx->flagSEQ, NULL);
}

uint32_t Decode_GetNextH263FrameSize(H263_ParsingCtx *ctx)
{
    return splitNext(ctx, kH263, NULL, NULL);
}
uint32_t Decode_GetNextVC1FrameSize(VC1_ParsingCtx *ctx)
{
    return splitNext(ctx, kVC1, &ctx->count, &ctx->firstScan);
}
uint32_t Decode_GetNextMpeg4FrameSize(MPEG4_ParsingCtx *ctx)
{
    return splitNext(ctx, kMpeg4, &ctx->count, &ctx->firstScan);
}
uint32_t Decode_GetNextMpeg2FrameSize(MPEG2_ParsingCtx *ctx)
{
    return splitNext(ctx, kMpeg2, &ctx->flagSEQ, NULL);
}
