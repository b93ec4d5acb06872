/* The pipe-command connect scheme: an upstream client's output port feeds a downstream client's
 * input port, and the two clients hand every shared buffer to one another as messages on their
 * localPipes. Between the clients a buffer is known by its data pointer alone; each client finds
 * its own header for it. */
#include <string.h>
#include <unistd.h>

#include "ilclient_utils.h"

/* A port number, from a header or a message, that names no record is reported as the callbacks
 * report one. */
static OMX_BOOL IL_ClientKnownPort(IL_CLIENT_COMP_PRIVATE *thisComp, ILCLIENT_PORT_TYPE type,
                                   OMX_U32 portIndex, IL_ClientPortRecord *record)
{
    if (IL_ClientFindPortRecord(thisComp, type, portIndex, record)) {
        return OMX_TRUE;
    }
    printf("Error: pipe command names unknown port %u\n", portIndex);
    return OMX_FALSE;
}

/* Begins the message that hands a returned buffer to the peer: the command and the data pointer,
 * and nothing of this client's own (no header pointer). *connInfo is the connection of the header's
 * port. A port this client has no record of, or one that is not connected, has no peer to send to:
 * a write to its zero pipe would go to descriptor 0. */
static OMX_ERRORTYPE IL_ClientBeginPeerMsg(IL_CLIENT_COMP_PRIVATE *thisComp,
                                           ILCLIENT_PORT_TYPE type, OMX_U32 portIndex,
                                           IL_CLIENT_PIPE_CMD_TYPE cmd,
                                           const OMX_BUFFERHEADERTYPE *pBuffer,
                                           IL_CLIENT_PIPE_MSG *remotePipeMsg,
                                           IL_CLIENT_SNT_CONNECT **connInfo)
{
    IL_ClientPortRecord record;

    if (!IL_ClientKnownPort(thisComp, type, portIndex, &record)) {
        return OMX_ErrorBadPortIndex;
    }
    if (record.connInfo->remotePipe[0] == 0) {
        printf("Error: pipe command for port %u, which is not connected\n", portIndex);
        return OMX_ErrorNotReady;
    }
    memset(remotePipeMsg, 0, sizeof(*remotePipeMsg));
    remotePipeMsg->cmd = cmd;
    remotePipeMsg->bufHeader.pBuffer = pBuffer->pBuffer;
    *connInfo = record.connInfo;
    return OMX_ErrorNone;
}

/* One whole message with one write, so that it never mixes with the peer's other writers. A
 * message that does not go whole takes its buffer out of the cycle: nothing sends it again. */
static OMX_ERRORTYPE IL_ClientSendToPeer(const IL_CLIENT_SNT_CONNECT *connInfo,
                                         const IL_CLIENT_PIPE_MSG *remotePipeMsg)
{
    if (write(connInfo->remotePipe[1], remotePipeMsg, sizeof(*remotePipeMsg)) !=
        (ssize_t)sizeof(*remotePipeMsg)) {
        puts("Error writing to remote Pipe!");
        return OMX_ErrorNotReady;
    }
    return OMX_ErrorNone;
}

/* This client's header for the buffer that a peer's message names. Without one there is nothing
 * to give the component: the message is refused rather than acted on through no header. */
static OMX_ERRORTYPE IL_ClientPeerBuffer(IL_CLIENT_COMP_PRIVATE *thisComp,
                                         const IL_CLIENT_PIPE_MSG *pipeMsg, ILCLIENT_PORT_TYPE type,
                                         OMX_U32 portIndex, OMX_BUFFERHEADERTYPE **pBufferOut)
{
    IL_ClientPortRecord record;

    *pBufferOut = NULL;
    if (!IL_ClientKnownPort(thisComp, type, portIndex, &record)) {
        return OMX_ErrorBadPortIndex;
    }
    IL_ClientUtilGetSelfBufHeader(thisComp, pipeMsg->bufHeader.pBuffer, type, portIndex,
                                  pBufferOut);
    if (*pBufferOut == NULL) {
        printf("Error: no buffer of port %u holds data %p\n", portIndex,
               (void *)pipeMsg->bufHeader.pBuffer);
        return OMX_ErrorBadParameter;
    }
    return OMX_ErrorNone;
}

/* The fields that go with a buffer's data from the upstream component to the downstream one. */
static void IL_ClientCopyDataFields(OMX_BUFFERHEADERTYPE *to, const OMX_BUFFERHEADERTYPE *from)
{
    to->nFilledLen = from->nFilledLen;
    to->nOffset = from->nOffset;
    to->nTimeStamp = from->nTimeStamp;
    to->nFlags = from->nFlags;
    to->hMarkTargetComponent = from->hMarkTargetComponent;
    to->pMarkData = from->pMarkData;
}

OMX_ERRORTYPE IL_ClientProcessPipeCmdFBD(IL_CLIENT_COMP_PRIVATE *thisComp,
                                         IL_CLIENT_PIPE_MSG *pipeMsg)
{
    const OMX_BUFFERHEADERTYPE *pBufferOut = pipeMsg->pbufHeader;
    IL_CLIENT_PIPE_MSG remotePipeMsg;
    IL_CLIENT_SNT_CONNECT *connInfo = NULL;
    OMX_ERRORTYPE err =
        IL_ClientBeginPeerMsg(thisComp, ILCLIENT_OUTPUT_PORT, pBufferOut->nOutputPortIndex,
                              IL_CLIENT_PIPE_CMD_ETB, pBufferOut, &remotePipeMsg, &connInfo);

    if (err != OMX_ErrorNone) {
        return err;
    }
    /* What the component made of the data travels downstream with it. */
    IL_ClientCopyDataFields(&remotePipeMsg.bufHeader, pBufferOut);
    remotePipeMsg.bufHeader.nTickCount = pBufferOut->nTickCount;
    remotePipeMsg.bufHeader.nInputPortIndex = connInfo->remotePort;
    return IL_ClientSendToPeer(connInfo, &remotePipeMsg);
}

OMX_ERRORTYPE IL_ClientProcessPipeCmdETB(IL_CLIENT_COMP_PRIVATE *thisComp,
                                         IL_CLIENT_PIPE_MSG *pipeMsg)
{
    OMX_BUFFERHEADERTYPE *pBufferIn;
    OMX_ERRORTYPE err = IL_ClientPeerBuffer(thisComp, pipeMsg, ILCLIENT_INPUT_PORT,
                                            pipeMsg->bufHeader.nInputPortIndex, &pBufferIn);

    if (err != OMX_ErrorNone) {
        return err;
    }
    /* The header keeps its own data pointer, length and ports; the tick count starts afresh. */
    IL_ClientCopyDataFields(pBufferIn, &pipeMsg->bufHeader);
    pBufferIn->nTickCount = 0;
    return OMX_EmptyThisBuffer(thisComp->handle, pBufferIn);
}

OMX_ERRORTYPE IL_ClientProcessPipeCmdEBD(IL_CLIENT_COMP_PRIVATE *thisComp,
                                         IL_CLIENT_PIPE_MSG *pipeMsg)
{
    const OMX_BUFFERHEADERTYPE *pBufferIn = pipeMsg->pbufHeader;
    IL_CLIENT_PIPE_MSG remotePipeMsg;
    IL_CLIENT_SNT_CONNECT *connInfo = NULL;
    OMX_ERRORTYPE err =
        IL_ClientBeginPeerMsg(thisComp, ILCLIENT_INPUT_PORT, pBufferIn->nInputPortIndex,
                              IL_CLIENT_PIPE_CMD_FTB, pBufferIn, &remotePipeMsg, &connInfo);

    if (err != OMX_ErrorNone) {
        return err;
    }
    /* Upstream only needs to know which buffer is free again. */
    remotePipeMsg.bufHeader.nOutputPortIndex = connInfo->remotePort;
    return IL_ClientSendToPeer(connInfo, &remotePipeMsg);
}

OMX_ERRORTYPE IL_ClientProcessPipeCmdFTB(IL_CLIENT_COMP_PRIVATE *thisComp,
                                         IL_CLIENT_PIPE_MSG *pipeMsg)
{
    OMX_BUFFERHEADERTYPE *pBufferOut;
    OMX_ERRORTYPE err = IL_ClientPeerBuffer(thisComp, pipeMsg, ILCLIENT_OUTPUT_PORT,
                                            pipeMsg->bufHeader.nOutputPortIndex, &pBufferOut);

    if (err != OMX_ErrorNone) {
        return err;
    }
    return OMX_FillThisBuffer(thisComp->handle, pBufferOut);
}

OMX_ERRORTYPE IL_ClientUtilGetSelfBufHeader(IL_CLIENT_COMP_PRIVATE *thisComp, OMX_U8 *pBuffer,
                                            ILCLIENT_PORT_TYPE type, OMX_U32 portIndex,
                                            OMX_BUFFERHEADERTYPE **pBufferOut)
{
    IL_ClientPortRecord record;
    OMX_U32 i;

    /* A port without a record has no header for the buffer either. */
    if (!IL_ClientFindPortRecord(thisComp, type, portIndex, &record)) {
        return OMX_ErrorNone;
    }
    /* No early stop: of two headers on the same data, the later one is the answer. A slot that
     * holds no header matches nothing. */
    for (i = 0; i < record.nBufferCountActual; i++) {
        if (record.headers[i] != NULL && record.headers[i]->pBuffer == pBuffer) {
            *pBufferOut = record.headers[i];
        }
    }
    return OMX_ErrorNone;
}

OMX_ERRORTYPE IL_ClientUseInitialOutputResources(IL_CLIENT_COMP_PRIVATE *thisComp)
{
    OMX_ERRORTYPE err = OMX_ErrorNone;
    OMX_PARAM_PORTDEFINITIONTYPE portDef;
    OMX_U32 i, j;

    IL_CLIENT_INIT_STRUCT(portDef);
    for (i = 0; i < thisComp->numOutport; i++) {
        IL_CLIENT_OUTPORT_PARAMS *outPortParamsPtr = thisComp->outPortParams + i;
        portDef.nPortIndex = thisComp->startOutportIndex + i;
        /* The structure decides as it stands after the call, answered or not. */
        OMX_GetParameter(thisComp->handle, OMX_IndexParamPortDefinition, &portDef);
        if (portDef.bEnabled == OMX_TRUE) {
            /* A refused buffer stops nothing: each result replaces the one before. A count past
             * the header slots gets no further than the slots. */
            for (j = 0; j < IL_ClientUsedSlots(outPortParamsPtr->nBufferCountActual); j++) {
                err = OMX_FillThisBuffer(thisComp->handle, outPortParamsPtr->pOutBuff[j]);
            }
        }
    }
    return err;
}
