/* Elementary stream chunker: the H.264 picture chunker and the start-code frame splitters for
 * H.263, VC-1, MPEG-4 and MPEG-2, with the contexts that follow one stream each. */
#ifndef ES_PARSER_H
#define ES_PARSER_H

#include <stdint.h>
#include <stdio.h>

/* Result of Decode_DoChunking. */
typedef uint32_t AVC_Err;
#define AVC_CHUNK_READY 0      /* a chunk is complete in the first bufused bytes of the output */
#define AVC_CHUNK_NEED_INPUT 7 /* the input offered is consumed, no chunk is complete yet */

/* A caller-owned byte buffer: as output, capacity and bytes written; as input, valid bytes and
 * bytes consumed. Both counts are signed: free space can be compared with negative lengths. */
typedef struct AVChunk_Buf {
    uint8_t *ptr;
    int32_t bufsize;
    int32_t bufused;
} AVChunk_Buf;

typedef enum H264_ChunkingState {
    H264_ST_LOOKING_FOR_SPS = 0,
    H264_ST_LOOKING_FOR_ZERO_SLICE = 1,
    H264_ST_INSIDE_PICTURE = 2,
    H264_ST_STREAM_ERR = 3,
    H264_ST_HOLDING_SC = 4
} H264_ChunkingState;

/* A window over the last five bytes consumed (workingWord's bytes from the most significant,
 * then fifthByte) and the state, carried from call to call. */
typedef struct H264_ChunkingCtx {
    uint32_t workingWord;
    uint8_t fifthByte;
    uint8_t state; /* an H264_ChunkingState */
} H264_ChunkingCtx;

/* One H.264 byte stream read from a file. */
typedef struct H264_ParsingCtx {
    FILE *fp;
    uint32_t frameNo;   /* number of the last chunk returned (the first is 1) */
    uint32_t frameSize; /* length of the last chunk returned */
    uint8_t *readBuf;   /* 1 MiB read buffer */
    uint8_t *chunkBuf;
    H264_ChunkingCtx ctx;
    AVChunk_Buf inBuf;  /* the portion (at most 184 bytes) now offered to the chunker */
    AVChunk_Buf outBuf; /* the caller's chunk buffer */
    uint32_t bytes;     /* bytes the last read put into readBuf */
    uint32_t tmp;       /* bytes of readBuf consumed so far */
    uint8_t firstParse; /* 1 until the first block has been read */
    uint32_t chunkCnt;  /* number of the next chunk returned */
} H264_ParsingCtx;

/* One MPEG-4, H.263 or VC-1 elementary stream read from a file. */
typedef struct MPEG4_ParsingCtx {
    FILE *fp;
    uint32_t idx;            /* bytes carried in savedbuff */
    uint32_t flagSEQ;
    uint8_t *working_frame;  /* 1 MiB: the carry, then the blocks read for the unit being cut */
    uint8_t *savedbuff;      /* the carry: the bytes from the last cut to the end of the data read */
    uint8_t *buff_in;        /* the caller's output buffer */
    uint32_t count;          /* unit start codes matched so far (VC-1, MPEG-4) */
    uint32_t buff_size;      /* capacity of buff_in in bytes: 1,048,576 after the init */
    uint32_t flagEOS;        /* 1 once the end of the file has been read */
    uint32_t firstScan;      /* VC-1, MPEG-4: 1 until a call has tested the stream's first bytes */
} MPEG4_ParsingCtx;

typedef MPEG4_ParsingCtx H263_ParsingCtx;
typedef MPEG4_ParsingCtx VC1_ParsingCtx;

/* One MPEG-2 video elementary stream read from a file. */
typedef struct MPEG2_ParsingCtx {
    FILE *fp;
    uint32_t idx;
    uint32_t flagSEQ; /* 1 while the unit opened at a sequence header (or the stream start) and no
                         picture start code has been passed since */
    uint8_t *working_frame;
    uint8_t *savedbuff;
    uint8_t *buff_in;
    uint32_t buff_size; /* capacity of buff_in in bytes: 1,048,576 after the init */
    uint32_t flagEOS;   /* 1 once the end of the file has been read */
} MPEG2_ParsingCtx;

/* H.264 picture chunker. On a context without a file (zero-filled, or set up on a null file)
 * Decode_GetNextFrameSize returns 0 and Decode_VDEC_Reset_Parser does nothing; the driver
 * returns 0 only at the end of the stream. Decode_DoChunking takes a state beyond
 * H264_ST_HOLDING_SC, which only outside code can set, as H264_ST_STREAM_ERR. */
void Decode_ChunkingCtxInit(H264_ChunkingCtx *c);
void Decode_ParserInit(H264_ParsingCtx *pc, void *fin);
AVC_Err Decode_DoChunking(H264_ChunkingCtx *c, AVChunk_Buf *opBufs, uint32_t numOutBufs,
                          AVChunk_Buf *inBuf, void *attrs);
uint32_t Decode_GetNextFrameSize(H264_ParsingCtx *pc);
void Decode_VDEC_Reset_Parser(void *parserPtr);

/* Start-code frame splitters. Each init sets buff_size to 1,048,576; the caller sets buff_in
 * after the init, and a caller whose buffer is larger sets buff_size to its size then too. Each
 * call copies the next unit of the stream to buff_in and returns its length, or 0 once the
 * stream is exhausted. A unit of up to buff_size bytes comes whole; a longer one comes in pieces
 * of at most buff_size bytes. A buff_size smaller than the codec's start code (3 bytes for
 * H.263, 4 for the others) is refused with a line on standard output; the call returns 0 and
 * the stream stays where it was. */
void Decode_H263ParserInit(H263_ParsingCtx *ctx, void *fin);
void Decode_VC1ParserInit(VC1_ParsingCtx *ctx, void *fin);
void Decode_Mpeg4ParserInit(MPEG4_ParsingCtx *ctx, void *fin);
void Decode_Mpeg2ParserInit(MPEG2_ParsingCtx *ctx, void *fin);
uint32_t Decode_GetNextH263FrameSize(H263_ParsingCtx *ctx);
uint32_t Decode_GetNextVC1FrameSize(VC1_ParsingCtx *ctx);
uint32_t Decode_GetNextMpeg4FrameSize(MPEG4_ParsingCtx *ctx);
uint32_t Decode_GetNextMpeg2FrameSize(MPEG2_ParsingCtx *ctx);

#endif
