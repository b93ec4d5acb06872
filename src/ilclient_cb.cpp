/* The component's callbacks. They run on the platform's callback thread of the handle: they only
 * print, post a semaphore or write one pipe entry, and never call the component. */
#include <string.h>
#include <unistd.h>

#include "ilclient.h"

static const char *const IL_ClientStateNames[] = {
    "OMX_StateInvalid ", "OMX_StateLoaded ", "OMX_StateIdle ",
    "OMX_StateExecuting ", "OMX_StatePause", "OMX_StateWaitForResources",
};

/* A completion answers the main thread's pending command: an error event arriving later must not
 * be taken for that answer. */
static void IL_ClientCommandCompleted(IL_CLIENT_COMP_PRIVATE *comp)
{
    comp->cmdWaitSem.store(NULL);
}

/* An error event that arrives while the main thread awaits a command is that command's answer:
 * wake the wait with the error, since no completion will follow. */
static void IL_ClientCommandFailed(IL_CLIENT_COMP_PRIVATE *comp, OMX_U32 error)
{
    semp_t *waiting = comp->cmdWaitSem.exchange(NULL);
    if (waiting != NULL) {
        comp->cmdError.store(error != 0 ? error : (OMX_U32)OMX_ErrorUndefined);
        semp_post(waiting);
    }
}

OMX_ERRORTYPE IL_ClientCbEventHandler(OMX_HANDLETYPE hComponent, OMX_PTR ptrAppData,
                                      OMX_EVENTTYPE eEvent, OMX_U32 nData1, OMX_U32 nData2,
                                      OMX_PTR pEventData)
{
    IL_CLIENT_COMP_PRIVATE *comp = (IL_CLIENT_COMP_PRIVATE *)ptrAppData;

    (void)hComponent;
    (void)pEventData;
    printf("got event");
    if (eEvent == OMX_EventCmdComplete) {
        if (nData1 == OMX_CommandStateSet) {
            printf("State changed to: ");
            if (nData2 < sizeof(IL_ClientStateNames) / sizeof(IL_ClientStateNames[0])) {
                puts(IL_ClientStateNames[nData2]);
            }
            IL_ClientCommandCompleted(comp);
            semp_post(comp->done_sem);
        } else if (nData1 == OMX_CommandFlush) {
            puts(" OMX_CommandFlush completed ");
            IL_ClientCommandCompleted(comp);
            semp_post(comp->done_sem);
        } else {
            puts("Enable/Disable Event ");
            IL_ClientCommandCompleted(comp);
            semp_post(comp->port_sem);
        }
    } else if (eEvent == OMX_EventBufferFlag) {
        puts("OMX_EventBufferFlag ");
        if (nData2 == OMX_BUFFERFLAG_EOS) {
            puts("got EOS event ");
            semp_post(comp->eos);
        }
    } else if (eEvent == OMX_EventError) {
        printf("*** unrecoverable error: %s (0x%lx) \n", IL_ClientErrorToStr((OMX_ERRORTYPE)nData1),
               (unsigned long)nData1);
        IL_ClientCommandFailed(comp, nData1);
    } else {
        printf("unhandled event, param1 = %i, param2 = %i \n", (int)nData1, (int)nData2);
    }
    return OMX_ErrorNone;
}

/* What differs between the two buffer callbacks. */
typedef struct IL_ClientBufferRoute {
    IL_CLIENT_PIPE_CMD_TYPE cmd;  /* the message for a connected port */
    const char *bufPipeError;     /* reports of a failed write */
    const char *localPipeError;
} IL_ClientBufferRoute;

static const IL_ClientBufferRoute IL_ClientEmptyRoute = {
    IL_CLIENT_PIPE_CMD_EBD, "Error writing into Input buffer i/p Pipe!",
    "Error writing into local Pipe!"};
static const IL_ClientBufferRoute IL_ClientFillRoute = {
    IL_CLIENT_PIPE_CMD_FBD, "Error writing into Output buffer o/p Pipe!",
    "Error writing to local Pipe!"};

/* Hands a returned buffer on: into the port's buffer pipe, or as a message into localPipe when
 * the port is connected to a peer client. The header's port index is not trusted: a port this
 * client has no record of would make us write through a stray record. */
static OMX_ERRORTYPE IL_ClientBufferDone(IL_CLIENT_COMP_PRIVATE *comp, ILCLIENT_PORT_TYPE type,
                                         OMX_U32 port, OMX_BUFFERHEADERTYPE *pBuffer,
                                         const IL_ClientBufferRoute *route)
{
    IL_ClientPortRecord record;

    if (!IL_ClientFindPortRecord(comp, type, port, &record)) {
        printf("Error: returned %s buffer names unknown port %u\n",
               type == ILCLIENT_INPUT_PORT ? "input" : "output", port);
        return OMX_ErrorBadPortIndex;
    }
    if (record.connInfo->remotePipe[0] == 0) {
        if (write(record.bufPipe[1], &pBuffer, sizeof(pBuffer)) != (ssize_t)sizeof(pBuffer)) {
            puts(route->bufPipeError);
            return OMX_ErrorNotReady;
        }
    } else {
        IL_CLIENT_PIPE_MSG localPipeMsg;
        memset(&localPipeMsg, 0, sizeof(localPipeMsg));
        localPipeMsg.cmd = route->cmd;
        localPipeMsg.pbufHeader = pBuffer;
        if (write(comp->localPipe[1], &localPipeMsg, sizeof(localPipeMsg)) !=
            (ssize_t)sizeof(localPipeMsg)) {
            puts(route->localPipeError);
            return OMX_ErrorNotReady;
        }
    }
    return OMX_ErrorNone;
}

OMX_ERRORTYPE IL_ClientCbEmptyBufferDone(OMX_HANDLETYPE hComponent, OMX_PTR ptrAppData,
                                         OMX_BUFFERHEADERTYPE *pBuffer)
{
    (void)hComponent;
    return IL_ClientBufferDone((IL_CLIENT_COMP_PRIVATE *)ptrAppData, ILCLIENT_INPUT_PORT,
                               pBuffer->nInputPortIndex, pBuffer, &IL_ClientEmptyRoute);
}

OMX_ERRORTYPE IL_ClientCbFillBufferDone(OMX_HANDLETYPE hComponent, OMX_PTR ptrAppData,
                                        OMX_BUFFERHEADERTYPE *pBuffer)
{
    (void)hComponent;
    return IL_ClientBufferDone((IL_CLIENT_COMP_PRIVATE *)ptrAppData, ILCLIENT_OUTPUT_PORT,
                               pBuffer->nOutputPortIndex, pBuffer, &IL_ClientFillRoute);
}
