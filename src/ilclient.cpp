/* One iteration of the scaling flow: create and configure the scaler, stream the input file
 * through it with the read and write tasks, and tear everything down again. */
#include "ilclient.h"

#include <string.h>
#include <sys/types.h>
#include <unistd.h>

/* The input file is a stream of raw frames that passes 2 GiB after a few hundred frames: it must
 * open with 64-bit offsets on a 32-bit host as well. */
static_assert(sizeof(off_t) == 8, "build with 64-bit file offsets");

std::atomic<OMX_BOOL> gILClientExit{OMX_FALSE};
std::atomic<OMX_BOOL> gILClientExitRead{OMX_FALSE};
std::atomic<int> g_EXIT_TASK{0};

OMX_U8 PADX = 0;
OMX_U8 PADY = 0;

static const char IL_CLIENT_SCALER_NAME[] = "OMX.VPROC.FPC.SCALER";

void IL_ClientSIGINTHandler(int sig)
{
    (void)sig;
    gILClientExit.store(OMX_TRUE);
}

/* What an iteration has created and not yet released: its teardown runs the remaining steps of
 * the normal teardown, in their order, for what is there. */
typedef struct IL_ClientStage {
    OMX_BOOL executing;  /* the component must be moved back to Idle first */
    OMX_BOOL idle;       /* the component can be moved to Loaded */
    OMX_U32 numInBuffers;
    OMX_U32 numOutBuffers;
    OMX_BOOL handle;
    OMX_BOOL readTask;   /* started and not yet joined */
    OMX_BOOL writeTask;
} IL_ClientStage;

/* Sends a command whose completion (or error event) is awaited on answer. */
static OMX_ERRORTYPE IL_ClientSendCommand(IL_Client *pAppData, OMX_COMMANDTYPE cmd, OMX_U32 param,
                                          semp_t *answer)
{
    IL_CLIENT_COMP_PRIVATE *comp = pAppData->scILComp;
    OMX_ERRORTYPE eError;

    comp->cmdError.store(0);
    comp->cmdWaitSem.store(answer);
    eError = OMX_SendCommand(pAppData->pScHandle, cmd, param, NULL);
    if (eError != OMX_ErrorNone) {
        comp->cmdWaitSem.store(NULL);
    }
    return eError;
}

/* Waits for the answer to the last command: OMX_ErrorNone for its completion, else the error
 * that an error event gave in its place. */
static OMX_ERRORTYPE IL_ClientAwaitCommand(IL_Client *pAppData, semp_t *answer)
{
    IL_CLIENT_COMP_PRIVATE *comp = pAppData->scILComp;

    semp_pend(answer);
    comp->cmdWaitSem.store(NULL);
    return (OMX_ERRORTYPE)comp->cmdError.exchange(0);
}

/* Ends and joins the data tasks still running. The main thread calls it once every buffer is back
 * with the client (or can never come back): a task either finds a returned buffer in its pipe and
 * stops at it as usual, or finds the stop entry behind it. Afterwards no task touches a buffer
 * header or the input file. */
static void IL_ClientStopTask(OMX_BOOL *running, OMX_S32 pipeWrite, pthread_t thread)
{
    OMX_BUFFERHEADERTYPE *stop = IL_CLIENT_PIPE_STOP;

    if (*running) {
        /* One pointer fits any pipe that holds at most a port's buffers: the write cannot block. */
        if (write(pipeWrite, &stop, sizeof(stop)) != (ssize_t)sizeof(stop)) {
            printf("Error writing the stop entry into a buffer pipe!\n");
        }
        pthread_join(thread, NULL);
        *running = OMX_FALSE;
    }
}

static void IL_ClientStopTasks(IL_Client *pAppData, IL_ClientStage *stage)
{
    IL_CLIENT_COMP_PRIVATE *comp = pAppData->scILComp;

    IL_ClientStopTask(&stage->readTask, comp->inPortParams[0].ipBufPipe[1], comp->inDataStrmThrdId);
    IL_ClientStopTask(&stage->writeTask, comp->outPortParams[0].opBufPipe[1],
                      comp->outDataStrmThrdId);
}

static void IL_ClientFreeBuffers(IL_Client *pAppData, OMX_U32 port, OMX_BUFFERHEADERTYPE **headers,
                                 OMX_U32 count)
{
    OMX_ERRORTYPE eError;
    OMX_U32 i;

    for (i = 0; i < count; i++) {
        /* The header is gone afterwards whatever the answer, so a refusal stops nothing. */
        eError = OMX_FreeBuffer(pAppData->pScHandle, port, headers[i]);
        if (eError != OMX_ErrorNone) {
            printf("Error in OMX_FreeBuffer : %s \n", IL_ClientErrorToStr(eError));
        }
    }
}

/* The teardown, from the move back to Idle on, for whatever the stage holds. */
static int IL_ClientTeardown(IL_Client *pAppData, IL_ClientStage *stage)
{
    IL_CLIENT_COMP_PRIVATE *comp = pAppData->scILComp;
    OMX_BOOL toLoaded = OMX_FALSE;
    OMX_BOOL handleAlive = OMX_FALSE;
    OMX_ERRORTYPE eError;

    comp->cmdWaitSem.store(NULL);

    /* Back to Idle; the component returns every buffer it holds first. */
    if (stage->executing) {
        eError = IL_ClientSendCommand(pAppData, OMX_CommandStateSet, OMX_StateIdle, comp->done_sem);
        if (eError == OMX_ErrorNone) {
            eError = IL_ClientAwaitCommand(pAppData, comp->done_sem);
        }
        if (eError != OMX_ErrorNone) {
            printf("Error from SendCommand-Idle State set :%s \n", IL_ClientErrorToStr(eError));
            stage->idle = OMX_FALSE;
        } else {
            printf(" Scalar state idle \n ");
        }
    }
    /* Before a buffer is freed or the file closed, no task may still touch them. */
    IL_ClientStopTasks(pAppData, stage);

    /* To Loaded, which completes once every buffer is freed. */
    if (stage->idle) {
        eError = IL_ClientSendCommand(pAppData, OMX_CommandStateSet, OMX_StateLoaded, comp->done_sem);
        if (eError != OMX_ErrorNone) {
            printf("Error in SendCommand()-OMX_StateLoaded State set : %s \n",
                   IL_ClientErrorToStr(eError));
        } else {
            toLoaded = OMX_TRUE;
        }
    }

    /* The buffers. */
    IL_ClientFreeBuffers(pAppData, 0, comp->inPortParams[0].pInBuff, stage->numInBuffers);
    IL_ClientFreeBuffers(pAppData, comp->startOutportIndex, comp->outPortParams[0].pOutBuff,
                         stage->numOutBuffers);
    stage->numInBuffers = 0;
    stage->numOutBuffers = 0;

    /* The move to Loaded completes. */
    if (toLoaded) {
        eError = IL_ClientAwaitCommand(pAppData, comp->done_sem);
        if (eError != OMX_ErrorNone) {
            printf("Error in SendCommand()-OMX_StateLoaded State set : %s \n",
                   IL_ClientErrorToStr(eError));
        } else {
            printf(" Scalar state loaded \n ");
        }
    }

    /* The handle. */
    if (stage->handle) {
        eError = OMX_FreeHandle(pAppData->pScHandle);
        if (eError != OMX_ErrorNone) {
            printf("Error in Free Handle function : %s \n", IL_ClientErrorToStr(eError));
            handleAlive = OMX_TRUE;
        } else {
            puts(" scalar free handle ");
        }
        stage->handle = OMX_FALSE;
    }

    /* The input file. */
    if (pAppData->fIn != NULL) {
        fclose(pAppData->fIn);
        pAppData->fIn = NULL;
        puts(" input file closed ");
    }

    /* The tasks were joined before the buffers went: nothing is left to join. */

    /* The records. A handle that could not be freed can still call back into them, so they stay. */
    if (!handleAlive) {
        IL_ClientDeInit(pAppData);
        puts("IL Client deinitialized ");
    }
    puts(" example exit ");
    return 0;
}

static const char IL_CLIENT_IDLE_FAILED[] = "Error in SendCommand()-OMX_StateIdle State set : %s \n";

/* Whether the move to Idle has been answered while its buffers are being allocated, and with what
 * (*answer). A component that cannot make the move answers the command with an error event and
 * stays in Loaded, where it refuses every buffer as not allowed in its state: such a refusal means
 * no move is under way, and the event that says why may still be on its way to the callback thread,
 * so it is waited for. Any other refusal is the buffer's own. */
static OMX_BOOL IL_ClientIdleAnswered(IL_Client *pAppData, OMX_ERRORTYPE refusal,
                                      OMX_ERRORTYPE *answer)
{
    IL_CLIENT_COMP_PRIVATE *comp = pAppData->scILComp;

    if (comp->cmdError.load() == 0 && refusal != OMX_ErrorIncorrectStateOperation) {
        return OMX_FALSE;
    }
    *answer = IL_ClientAwaitCommand(pAppData, comp->done_sem);
    return OMX_TRUE;
}

/* The buffers of one port, *allocated counting those made. OMX_TRUE once all are made;
 * otherwise the failure has been reported: the move to Idle's own, when an error event answered
 * it, else the refused buffer's. */
static OMX_BOOL IL_ClientAllocateBuffers(IL_Client *pAppData, IL_ClientStage *stage, OMX_U32 port,
                                         OMX_BUFFERHEADERTYPE **headers, OMX_U32 count,
                                         OMX_U32 size, OMX_U32 *allocated,
                                         const char *failureText)
{
    IL_CLIENT_COMP_PRIVATE *comp = pAppData->scILComp;
    OMX_ERRORTYPE eError;
    OMX_ERRORTYPE answer = OMX_ErrorNone;
    OMX_BOOL answered;
    OMX_U32 i;

    for (i = 0; i < count; i++) {
        /* After an error event the component takes no buffer: none is asked for. */
        eError = OMX_ErrorNone;
        if (comp->cmdError.load() == 0) {
            eError = OMX_AllocateBuffer(pAppData->pScHandle, &headers[i], port, pAppData, size);
            if (eError == OMX_ErrorNone) {
                (*allocated)++;
                continue;
            }
        }
        answered = IL_ClientIdleAnswered(pAppData, eError, &answer);
        if (answered && answer != OMX_ErrorNone) {
            printf(IL_CLIENT_IDLE_FAILED, IL_ClientErrorToStr(answer));
        } else {
            /* A move that completed although a buffer was refused leaves the component in Idle. */
            if (answered) {
                stage->idle = OMX_TRUE;
            }
            printf(failureText, IL_ClientErrorToStr(eError));
        }
        return OMX_FALSE;
    }
    return OMX_TRUE;
}

/* Enables one port and waits for the completion. */
static OMX_ERRORTYPE IL_ClientEnablePort(IL_Client *pAppData, OMX_U32 port)
{
    IL_CLIENT_COMP_PRIVATE *comp = pAppData->scILComp;
    OMX_ERRORTYPE eError;

    eError = IL_ClientSendCommand(pAppData, OMX_CommandPortEnable, port, comp->port_sem);
    if (eError == OMX_ErrorNone) {
        eError = IL_ClientAwaitCommand(pAppData, comp->port_sem);
    }
    if (eError != OMX_ErrorNone) {
        /* Without its completion the port stays disabled and the move to Idle would not wait
         * for its buffers: give up the iteration instead of waiting for an answer that has gone. */
        printf("Error in SendCommand()-OMX_CommandPortEnable port %u : %s \n", port,
               IL_ClientErrorToStr(eError));
    }
    return eError;
}

static int IL_ClientStartTask(IL_Client *pAppData, pthread_t *thread, void *(*body)(void *))
{
    IL_CLIENT_COMP_PRIVATE *comp = pAppData->scILComp;
    int result;

    pthread_attr_init(&comp->ThreadAttr);
    result = pthread_create(thread, &comp->ThreadAttr, body, pAppData);
    pthread_attr_destroy(&comp->ThreadAttr);
    return result;
}

int Quellar_Example(IL_ARGS *args)
{
    IL_Client *pAppData = NULL;
    IL_CLIENT_COMP_PRIVATE *comp;
    IL_CLIENT_INPORT_PARAMS *inPortParamsPtr;
    IL_CLIENT_OUTPORT_PARAMS *outPortParamsPtr;
    IL_CLIENT_PIPE_MSG pipeMsg;
    IL_ClientStage stage;
    OMX_ERRORTYPE eError;
    OMX_U64 pixels;

    memset(&stage, 0, sizeof(stage));

    /* A new iteration starts with the flags cleared. */
    gILClientExit.store(OMX_FALSE);
    gILClientExitRead.store(OMX_FALSE);
    g_EXIT_TASK.store(0);
    PADX = 8;

    /* The records. */
    IL_ClientInit(&pAppData, args->width, args->height, args->frame_rate);
    if (pAppData == NULL) {
        puts(" example exit ");
        return 0;
    }
    comp = pAppData->scILComp;
    inPortParamsPtr = comp->inPortParams;
    outPortParamsPtr = comp->outPortParams;

    /* The read task's frame size is a 32-bit product: one that wraps would pass for a small frame
     * and let the task fill past its buffer. Checked in 64 bits, where the pixels cannot wrap; past
     * 2^32 pixels no buffer can hold the frame, and below, three halves of them cannot wrap. */
    pixels = (OMX_U64)pAppData->nWidth * pAppData->nHeight;
    if (pixels > 0xFFFFFFFFu || pixels * 3 / 2 > inPortParamsPtr->nBufferSize) {
        printf("Error: a frame of %u x %u pixels does not fit the input buffer of %u bytes\n",
               pAppData->nWidth, pAppData->nHeight, inPortParamsPtr->nBufferSize);
        return IL_ClientTeardown(pAppData, &stage);
    }

    /* The input file. */
    puts(" opening file ");
    pAppData->fIn = fopen(args->input_file, "rb");
    if (pAppData->fIn == NULL) {
        printf("Error: failed to open the file %s for reading\n", args->input_file);
        return IL_ClientTeardown(pAppData, &stage);
    }

    /* The component, with the callbacks. */
    pAppData->pCb.EventHandler = IL_ClientCbEventHandler;
    pAppData->pCb.EmptyBufferDone = IL_ClientCbEmptyBufferDone;
    pAppData->pCb.FillBufferDone = IL_ClientCbFillBufferDone;
    eError = OMX_GetHandle(&pAppData->pScHandle, (OMX_STRING)IL_CLIENT_SCALER_NAME, comp,
                           &pAppData->pCb);
    if (eError != OMX_ErrorNone || pAppData->pScHandle == NULL) {
        printf("Error in Get Handle function : %s \n", IL_ClientErrorToStr(eError));
        return IL_ClientTeardown(pAppData, &stage);
    }
    stage.handle = OMX_TRUE;

    /* Its configuration. */
    printf("found handle %p for component %s \n", pAppData->pScHandle, IL_CLIENT_SCALER_NAME);
    comp->handle = pAppData->pScHandle;
    puts(" scalar compoenent is created ");
    IL_ClientSetScalarParams(pAppData);

    /* Both ports enabled. */
    puts("enable scalar input port ");
    if (IL_ClientEnablePort(pAppData, 0) != OMX_ErrorNone) {
        return IL_ClientTeardown(pAppData, &stage);
    }
    puts("enable scalar output port ");
    if (IL_ClientEnablePort(pAppData, comp->startOutportIndex) != OMX_ErrorNone) {
        return IL_ClientTeardown(pAppData, &stage);
    }

    /* Idle is asked for first; the move completes once every buffer is allocated. */
    eError = IL_ClientSendCommand(pAppData, OMX_CommandStateSet, OMX_StateIdle, comp->done_sem);
    if (eError != OMX_ErrorNone) {
        printf(IL_CLIENT_IDLE_FAILED, IL_ClientErrorToStr(eError));
        return IL_ClientTeardown(pAppData, &stage);
    }
    printf(" scalar state IDLE \n ");

    /* The buffers of both ports. */
    if (!IL_ClientAllocateBuffers(pAppData, &stage, 0, inPortParamsPtr->pInBuff,
                                  inPortParamsPtr->nBufferCountActual, inPortParamsPtr->nBufferSize,
                                  &stage.numInBuffers,
                                  "Error in OMX_AllocateBuffer()-input Port State set : %s \n")) {
        return IL_ClientTeardown(pAppData, &stage);
    }
    printf(" Scalar input port use buffer done \n ");
    if (!IL_ClientAllocateBuffers(pAppData, &stage, comp->startOutportIndex,
                                  outPortParamsPtr->pOutBuff, outPortParamsPtr->nBufferCountActual,
                                  outPortParamsPtr->nBufferSize, &stage.numOutBuffers,
                                  "Error in OMX_AllocateBuffer()-Output Port State set : %s \n")) {
        return IL_ClientTeardown(pAppData, &stage);
    }
    printf(" scalar outport buffers allocated \n ");

    /* The move to Idle completes, or an error event comes in its place when it fails late. */
    eError = IL_ClientAwaitCommand(pAppData, comp->done_sem);
    if (eError != OMX_ErrorNone) {
        printf(IL_CLIENT_IDLE_FAILED, IL_ClientErrorToStr(eError));
        return IL_ClientTeardown(pAppData, &stage);
    }
    stage.idle = OMX_TRUE;

    /* To Executing. */
    eError = IL_ClientSendCommand(pAppData, OMX_CommandStateSet, OMX_StateExecuting,
                                  comp->done_sem);
    if (eError == OMX_ErrorNone) {
        eError = IL_ClientAwaitCommand(pAppData, comp->done_sem);
    }
    if (eError != OMX_ErrorNone) {
        printf("Error from SendCommand-Executing State set :%s \n", IL_ClientErrorToStr(eError));
        return IL_ClientTeardown(pAppData, &stage);
    }
    stage.executing = OMX_TRUE;
    printf(" scalar state execute \n ");

    /* The read task, then the write task. */
    if (IL_ClientStartTask(pAppData, &comp->inDataStrmThrdId, IL_ClientInputBitStreamReadTask) != 0) {
        printf("Create_Task failed !");
        return IL_ClientTeardown(pAppData, &stage);
    }
    stage.readTask = OMX_TRUE;
    printf(" file read thread created \n ");
    if (IL_ClientStartTask(pAppData, &comp->outDataStrmThrdId, IL_ClientOutputBitStreamWriteTask) !=
        0) {
        printf("Create_Task failed !");
        return IL_ClientTeardown(pAppData, &stage);
    }
    stage.writeTask = OMX_TRUE;
    printf(" empty output thread created \n ");

    /* The first post of eos ends the stream. */
    printf(" executing the appliaction now!!!\n ");
    semp_pend(comp->eos);

    /* The teardown begins: the exit notice goes into localPipe. */
    printf(" tearing down the quellar example\n ");
    memset(&pipeMsg, 0, sizeof(pipeMsg));
    pipeMsg.cmd = IL_CLIENT_PIPE_CMD_EXIT;
    if (write(comp->localPipe[1], &pipeMsg, sizeof(IL_CLIENT_PIPE_MSG)) < 0) {
        /* Nothing reads localPipe in the scaling flow: the message is only a notice. */
    }
    return IL_ClientTeardown(pAppData, &stage);
}
