/* The scaler client's records, their creation and release, error names, the scaler configuration
 * and the pipe-command connect scheme. */
#ifndef ILCLIENT_UTILS_H
#define ILCLIENT_UTILS_H

#include <atomic>
#include <pthread.h>
#include <stdio.h>
#include <string.h>

#include <OMX_Component.h>
#include <OMX_Core.h>
#include <OMX_Video.h>

#include "es_parser.h"
#include "semp.h"

#define IL_CLIENT_MAX_NUM_BUFFERS 32 /* header slots of one port record */
#define IL_CLIENT_NUM_BUFFERS 6      /* buffers per port in the scaling flow */
#define IL_CLIENT_OUTPORT_START 16   /* OpenMAX IL index of the first output port */

struct IL_CLIENT_COMP_PRIVATE_T;

/* Where a port's buffers go when it is connected to a port of another client. */
typedef struct IL_CLIENT_SNT_CONNECT_T {
    OMX_U32 remotePort;       /* the port index at the peer */
    OMX_S32 remotePipe[2];    /* the peer's localPipe; remotePipe[0] == 0: not connected */
    struct IL_CLIENT_COMP_PRIVATE_T *remoteClient;
} IL_CLIENT_SNT_CONNECT;

typedef struct IL_CLIENT_INPORT_PARAMS_T {
    IL_CLIENT_SNT_CONNECT connInfo;
    OMX_S32 ipBufPipe[2]; /* returned headers, from EmptyBufferDone to the read task */
    OMX_BUFFERHEADERTYPE *pInBuff[IL_CLIENT_MAX_NUM_BUFFERS];
    OMX_U32 nBufferCountActual;
    OMX_U32 nBufferSize;
} IL_CLIENT_INPORT_PARAMS;

typedef struct IL_CLIENT_OUTPORT_PARAMS_T {
    IL_CLIENT_SNT_CONNECT connInfo;
    OMX_S32 opBufPipe[2]; /* returned headers, from FillBufferDone to the write task */
    OMX_BUFFERHEADERTYPE *pOutBuff[IL_CLIENT_MAX_NUM_BUFFERS];
    OMX_U32 nBufferCountActual;
    OMX_U32 nBufferSize;
} IL_CLIENT_OUTPORT_PARAMS;

typedef struct IL_CLIENT_COMP_PRIVATE_T {
    IL_CLIENT_INPORT_PARAMS *inPortParams;
    IL_CLIENT_OUTPORT_PARAMS *outPortParams;
    OMX_U32 numInport;
    OMX_U32 numOutport;
    OMX_U32 startOutportIndex;
    OMX_S32 localPipe[2]; /* the component's command pipe of IL_CLIENT_PIPE_MSG */
    OMX_HANDLETYPE handle;
    std::atomic<OMX_U32> numFrames; /* written once by the read task, read by the write task */
    pthread_t inDataStrmThrdId;
    pthread_t outDataStrmThrdId;
    pthread_t connDataStrmThrdId;
    semp_t *done_sem; /* a state change or a flush completed */
    semp_t *eos;      /* the stream has ended */
    semp_t *port_sem; /* any other command completed */
    pthread_attr_t ThreadAttr;
    /* The semaphore on which the main thread awaits the answer to its last command, and the error
     * of an error event that answered it instead of a completion (0: none): an error event must
     * wake that wait, or the iteration would sleep for ever. */
    std::atomic<semp_t *> cmdWaitSem;
    std::atomic<OMX_U32> cmdError;
} IL_CLIENT_COMP_PRIVATE;

static_assert(std::atomic<OMX_U32>::is_always_lock_free, "numFrames is a lock-free word");
static_assert(std::atomic<semp_t *>::is_always_lock_free, "cmdWaitSem is lock-free");

typedef struct IL_Client {
    OMX_HANDLETYPE pScHandle;
    OMX_COMPONENTTYPE *pComponent;
    OMX_CALLBACKTYPE pCb;
    OMX_STATETYPE eState;
    OMX_U8 eCompressionFormat;
    OMX_VIDEO_PARAM_AVCTYPE *pH264;
    FILE *fIn;
    FILE *fInFrmSz;
    FILE *fOut;
    OMX_COLOR_FORMATTYPE ColorFormat;
    OMX_U32 nWidth;
    OMX_U32 nHeight;
    OMX_U32 nDecStride;
    OMX_U32 nFrameRate;
    OMX_U32 nEncodedFrms;
    OMX_U32 displayId;
    H264_ParsingCtx pc;
    VC1_ParsingCtx pcvc1;
    H263_ParsingCtx pch263;
    MPEG4_ParsingCtx pcmpeg4;
    MPEG2_ParsingCtx pcmpeg2;
    OMX_VIDEO_CODINGTYPE codingType;
    void *fieldBuf;
    IL_CLIENT_COMP_PRIVATE *scILComp;
} IL_Client;

typedef enum {
    IL_CLIENT_PIPE_CMD_ETB = 0,
    IL_CLIENT_PIPE_CMD_FTB = 1,
    IL_CLIENT_PIPE_CMD_EBD = 2,
    IL_CLIENT_PIPE_CMD_FBD = 3,
    IL_CLIENT_PIPE_CMD_EXIT = 4,
    IL_CommandMax = 0x7FFFFFFF
} IL_CLIENT_PIPE_CMD_TYPE;

typedef enum {
    ILCLIENT_INPUT_PORT = 0,
    ILCLIENT_OUTPUT_PORT = 1,
    ILCLIENT_PortMax = 0x7FFFFFFF
} ILCLIENT_PORT_TYPE;

/* One message of a command pipe: written whole with one write, read whole. */
typedef struct IL_CLIENT_PIPE_MSG_T {
    IL_CLIENT_PIPE_CMD_TYPE cmd;
    OMX_BUFFERHEADERTYPE *pbufHeader;
    OMX_BUFFERHEADERTYPE bufHeader;
} IL_CLIENT_PIPE_MSG;

/* Zeroes an OpenMAX IL structure and gives it its size and the version 1.1.0.0. */
#define IL_CLIENT_INIT_STRUCT(str)                                                                 \
    do {                                                                                           \
        memset(&(str), 0, sizeof(str));                                                            \
        (str).nSize = sizeof(str);                                                                 \
        (str).nVersion.s.nVersionMajor = 1;                                                        \
        (str).nVersion.s.nVersionMinor = 1;                                                        \
        (str).nVersion.s.nRevision = 0;                                                            \
        (str).nVersion.s.nStep = 0;                                                                \
    } while (0)

/* One port record of a client, input or output alike. */
typedef struct IL_ClientPortRecord {
    IL_CLIENT_SNT_CONNECT *connInfo;
    OMX_S32 *bufPipe; /* the port's buffer pipe */
    OMX_BUFFERHEADERTYPE **headers;
    OMX_U32 nBufferCountActual; /* at most IL_CLIENT_MAX_NUM_BUFFERS */
} IL_ClientPortRecord;

/* How many header slots a port's buffer count uses: never more than the record has. */
static inline OMX_U32 IL_ClientUsedSlots(OMX_U32 nBufferCountActual)
{
    return nBufferCountActual < IL_CLIENT_MAX_NUM_BUFFERS ? nBufferCountActual
                                                          : IL_CLIENT_MAX_NUM_BUFFERS;
}

/* The record of port portIndex: input port n is record n, output port n is record
 * n - startOutportIndex. OMX_FALSE when the client has no record of that port. */
OMX_BOOL IL_ClientFindPortRecord(IL_CLIENT_COMP_PRIVATE *thisComp, ILCLIENT_PORT_TYPE type,
                                 OMX_U32 portIndex, IL_ClientPortRecord *record);

/* Builds the records of one iteration into *pAppData. If any of them cannot be made, it reports
 * the failure, releases what it made and stores NULL. */
void IL_ClientInit(IL_Client **pAppData, int width, int height, int frameRate);
void IL_ClientDeInit(IL_Client *pAppData);
OMX_STRING IL_ClientErrorToStr(OMX_ERRORTYPE error);

OMX_ERRORTYPE IL_ClientSetScalarParams(IL_Client *pAppData);

/* Connect scheme: an upstream client's output port feeds a downstream client's input port, the
 * two passing each shared buffer to one another as messages on their localPipes. The handlers run
 * on a client's command loop, with the message as read from that client's localPipe. */
OMX_ERRORTYPE IL_ClientProcessPipeCmdFBD(IL_CLIENT_COMP_PRIVATE *thisComp,
                                         IL_CLIENT_PIPE_MSG *pipeMsg);
OMX_ERRORTYPE IL_ClientProcessPipeCmdETB(IL_CLIENT_COMP_PRIVATE *thisComp,
                                         IL_CLIENT_PIPE_MSG *pipeMsg);
OMX_ERRORTYPE IL_ClientProcessPipeCmdEBD(IL_CLIENT_COMP_PRIVATE *thisComp,
                                         IL_CLIENT_PIPE_MSG *pipeMsg);
OMX_ERRORTYPE IL_ClientProcessPipeCmdFTB(IL_CLIENT_COMP_PRIVATE *thisComp,
                                         IL_CLIENT_PIPE_MSG *pipeMsg);
/* Stores into *pBufferOut the client's own header of the port whose pBuffer is the given one (the
 * last such header); leaves it as it was when there is none. */
OMX_ERRORTYPE IL_ClientUtilGetSelfBufHeader(IL_CLIENT_COMP_PRIVATE *thisComp, OMX_U8 *pBuffer,
                                            ILCLIENT_PORT_TYPE type, OMX_U32 portIndex,
                                            OMX_BUFFERHEADERTYPE **pBufferOut);
/* Hands every header of every enabled output port to the component; the last result. */
OMX_ERRORTYPE IL_ClientUseInitialOutputResources(IL_CLIENT_COMP_PRIVATE *thisComp);

#endif
