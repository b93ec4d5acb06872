/* The read task streams the input file into the component; the write task keeps handing the
 * output buffers back. Buffers reach them through the buffer pipes that the callbacks fill. */
#include <errno.h>
#include <unistd.h>

#include "ilclient.h"

/* One YUV 4:2:0 frame, 12 bits per pixel, in the client's 32-bit arithmetic. */
static OMX_U32 IL_ClientFrameSize(const IL_Client *pAppData)
{
    return pAppData->nWidth * pAppData->nHeight * 3 / 2;
}

/* The next header from a buffer pipe; the stop entry, a closed pipe or a broken read all mean the
 * task is to end without touching anything. */
static OMX_BUFFERHEADERTYPE *IL_ClientTakeBuffer(OMX_S32 pipeRead)
{
    OMX_BUFFERHEADERTYPE *pBuffer = NULL;
    ssize_t n;

    do {
        n = read(pipeRead, &pBuffer, sizeof(pBuffer));
    } while (n < 0 && errno == EINTR);
    return n == (ssize_t)sizeof(pBuffer) ? pBuffer : IL_CLIENT_PIPE_STOP;
}

/* The initial input fill; *accepted counts the buffers the component took. */
static OMX_ERRORTYPE IL_ClientQueueInitialInput(IL_Client *pAppdata, OMX_U32 *accepted)
{
    IL_CLIENT_COMP_PRIVATE *thisComp = pAppdata->scILComp;
    IL_CLIENT_INPORT_PARAMS *inPortParamsPtr = thisComp->inPortParams;
    OMX_ERRORTYPE err = OMX_ErrorNone;
    OMX_U32 i;

    *accepted = 0;
    for (i = 0; i < inPortParamsPtr->nBufferCountActual; i++) {
        OMX_BUFFERHEADERTYPE *pBufferIn = inPortParamsPtr->pInBuff[i];
        size_t dataRead = fread(pBufferIn->pBuffer, 1, IL_ClientFrameSize(pAppdata), pAppdata->fIn);
        if (dataRead == 0) {
            break;
        }
        pBufferIn->nFilledLen = (OMX_U32)dataRead;
        pBufferIn->nOffset = 0;
        pBufferIn->nAllocLen = (OMX_U32)dataRead;
        pBufferIn->nInputPortIndex = 0;
        err = OMX_EmptyThisBuffer(thisComp->handle, pBufferIn);
        if (err == OMX_ErrorNone) {
            (*accepted)++;
        }
    }
    return err;
}

OMX_ERRORTYPE IL_ClientScUseInitialInputResources(IL_Client *pAppdata)
{
    OMX_U32 accepted;
    return IL_ClientQueueInitialInput(pAppdata, &accepted);
}

/* The initial output queue; *accepted counts the buffers the component took. */
static OMX_ERRORTYPE IL_ClientQueueInitialOutput(IL_CLIENT_COMP_PRIVATE *thisComp,
                                                 OMX_U32 *accepted)
{
    IL_CLIENT_OUTPORT_PARAMS *outPortParamsPtr = thisComp->outPortParams;
    OMX_ERRORTYPE err = OMX_ErrorNone;
    OMX_U32 i;

    *accepted = 0;
    for (i = 0; i < outPortParamsPtr->nBufferCountActual; i++) {
        err = OMX_FillThisBuffer(thisComp->handle, outPortParamsPtr->pOutBuff[i]);
        if (err == OMX_ErrorNone) {
            (*accepted)++;
        }
    }
    return err;
}

OMX_ERRORTYPE IL_ClientEncUseInitialOutputResources(IL_CLIENT_COMP_PRIVATE *thisComp)
{
    OMX_U32 accepted;
    return IL_ClientQueueInitialOutput(thisComp, &accepted);
}

/* End of input: publish the count, send the buffer held (if any) with the end-of-stream flag,
 * and tell the main thread. */
static void IL_ClientEndOfInput(IL_CLIENT_COMP_PRIVATE *thisComp, OMX_BUFFERHEADERTYPE *pBufferIn,
                                OMX_U32 frameCounter)
{
    g_EXIT_TASK.store(1);
    thisComp->numFrames.store(frameCounter);
    printf("No data available for Read scILComp->numFrames %d \n", (int)frameCounter);
    printf(" read task exiting \n ");
    if (pBufferIn != NULL) {
        pBufferIn->nFlags |= OMX_BUFFERFLAG_EOS;
        OMX_EmptyThisBuffer(thisComp->handle, pBufferIn);
    }
    semp_post(thisComp->eos);
}

void *IL_ClientInputBitStreamReadTask(void *threadsArg)
{
    IL_Client *pAppData = (IL_Client *)threadsArg;
    IL_CLIENT_COMP_PRIVATE *thisComp = pAppData->scILComp;
    IL_CLIENT_INPORT_PARAMS *inPortParamsPtr = thisComp->inPortParams;
    OMX_BUFFERHEADERTYPE *pBufferIn;
    OMX_ERRORTYPE err;
    OMX_U32 frameCounter;
    OMX_U32 accepted;

    IL_ClientQueueInitialInput(pAppData, &accepted);
    /* The initial fill counts whole, however many frames it found. */
    frameCounter = inPortParamsPtr->nBufferCountActual;

    if (accepted == 0) {
        /* Nothing reached the component (an empty file, a frame size of 0, every buffer
         * refused), so nothing will come back: the input has ended already. */
        IL_ClientEndOfInput(thisComp, NULL, frameCounter);
        pthread_exit(NULL);
    }

    for (;;) {
        pBufferIn = IL_ClientTakeBuffer(inPortParamsPtr->ipBufPipe[0]);
        if (pBufferIn == IL_CLIENT_PIPE_STOP) {
            pthread_exit(NULL);
        }
        OMX_U32 frameSize = IL_ClientFrameSize(pAppData);
        size_t dataRead = fread(pBufferIn->pBuffer, 1, frameSize, pAppData->fIn);
        if (dataRead == 0 || gILClientExit.load() == OMX_TRUE) {
            break;
        }
        pBufferIn->nFilledLen = frameSize;
        pBufferIn->nOffset = 0;
        pBufferIn->nAllocLen = frameSize;
        pBufferIn->nInputPortIndex = 0;
        err = OMX_EmptyThisBuffer(thisComp->handle, pBufferIn);
        frameCounter++;
        if (err != OMX_ErrorNone) {
            if (write(inPortParamsPtr->ipBufPipe[1], &pBufferIn, sizeof(pBufferIn)) < 0) {
                /* The header stays with this task; nothing else can be done with it. */
            }
            puts(" waiting for action from IL Cleint ");
            /* The stream cannot go on: the main thread must not wait for an end that never comes. */
            semp_post(thisComp->eos);
            pthread_exit(NULL);
        }
    }

    IL_ClientEndOfInput(thisComp, pBufferIn, frameCounter);
    pthread_exit(NULL);
}

void *IL_ClientOutputBitStreamWriteTask(void *threadsArg)
{
    IL_Client *pAppData = (IL_Client *)threadsArg;
    IL_CLIENT_COMP_PRIVATE *thisComp = pAppData->scILComp;
    IL_CLIENT_OUTPORT_PARAMS *outPortParamsPtr = thisComp->outPortParams;
    OMX_BUFFERHEADERTYPE *pBufferOut;
    OMX_ERRORTYPE err;
    OMX_U32 frame_counter = 0;
    OMX_U32 accepted;

    IL_ClientQueueInitialOutput(thisComp, &accepted);

    /* With no output buffer at the component, none will come back to stop at. */
    while (accepted > 0) {
        pBufferOut = IL_ClientTakeBuffer(outPortParamsPtr->opBufPipe[0]);
        if (pBufferOut == IL_CLIENT_PIPE_STOP) {
            pthread_exit(NULL);
        }
        frame_counter++;
        if (thisComp->numFrames.load() == frame_counter || gILClientExit.load() == OMX_TRUE ||
            g_EXIT_TASK.load() == 1) {
            break;
        }
        /* The converted frame is not used: the buffer goes straight back. */
        err = OMX_FillThisBuffer(thisComp->handle, pBufferOut);
        if (err != OMX_ErrorNone) {
            if (write(outPortParamsPtr->opBufPipe[1], &pBufferOut, sizeof(pBufferOut)) < 0) {
                /* The header stays with this task; nothing else can be done with it. */
            }
            puts(" waiting for action from IL Client ");
            semp_post(thisComp->eos);
            pthread_exit(NULL);
        }
    }

    gILClientExitRead.store(OMX_TRUE);
    puts(" write task exited ");
    semp_post(thisComp->eos);
    pthread_exit(NULL);
}
