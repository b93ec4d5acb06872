/* One iteration of the scaler client: the exit flags, the Ctrl-C handler, the component
 * callbacks and the read and write tasks. */
#ifndef ILCLIENT_H
#define ILCLIENT_H

#include <atomic>

#include <OMX_Core.h>

#include "ilclient_utils.h"

typedef struct Args {
    char input_file[256];
    int width;
    int height;
    int frame_rate;
} IL_ARGS;

/* Cross-thread flags: single words, stored and loaded whole without a lock (the Ctrl-C handler
 * stores the first of them). */
extern std::atomic<OMX_BOOL> gILClientExit;
extern std::atomic<OMX_BOOL> gILClientExitRead;
extern std::atomic<int> g_EXIT_TASK;
static_assert(std::atomic<OMX_BOOL>::is_always_lock_free, "the exit flags are lock-free words");
static_assert(std::atomic<int>::is_always_lock_free, "the exit flags are lock-free words");

/* Horizontal and vertical margins of the input buffer size. */
extern OMX_U8 PADX;
extern OMX_U8 PADY;

int Quellar_Example(IL_ARGS *args);
void IL_ClientSIGINTHandler(int sig);

OMX_ERRORTYPE IL_ClientCbEventHandler(OMX_HANDLETYPE hComponent, OMX_PTR ptrAppData,
                                      OMX_EVENTTYPE eEvent, OMX_U32 nData1, OMX_U32 nData2,
                                      OMX_PTR pEventData);
OMX_ERRORTYPE IL_ClientCbEmptyBufferDone(OMX_HANDLETYPE hComponent, OMX_PTR ptrAppData,
                                         OMX_BUFFERHEADERTYPE *pBuffer);
OMX_ERRORTYPE IL_ClientCbFillBufferDone(OMX_HANDLETYPE hComponent, OMX_PTR ptrAppData,
                                        OMX_BUFFERHEADERTYPE *pBuffer);

void *IL_ClientInputBitStreamReadTask(void *threadsArg);
void *IL_ClientOutputBitStreamWriteTask(void *threadsArg);
OMX_ERRORTYPE IL_ClientScUseInitialInputResources(IL_Client *pAppdata);
OMX_ERRORTYPE IL_ClientEncUseInitialOutputResources(IL_CLIENT_COMP_PRIVATE *thisComp);

/* Ends a task that waits on a buffer pipe, without touching any buffer: written into the pipe by
 * the main thread when the component can no longer return buffers to that task. */
#define IL_CLIENT_PIPE_STOP ((OMX_BUFFERHEADERTYPE *)NULL)

#endif
