/*
 * Creates and frees the records one scaler client runs on, and uses them to look up ports and
 * configure the component. IL_ClientInit builds the client, its private part, semaphores, port
 * arrays and pipes, and hands the result over only when it is complete. IL_ClientDeInit undoes
 * this, and also serves as the clean-up path for a partly built client, so unset pointers must be
 * NULL and unset descriptors -1. IL_ClientSetScalarParams needs pScHandle filled in first and
 * sends its settings in a fixed sequence, ending the process at the first refusal.
 * IL_ClientFindPortRecord gives input and output ports one common view.
 */
#include "ilclient_utils.h"

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <OMX_VendorExt.h>

#include "ilclient.h"

/* The configuration refusal report names the file and the step's line as this client has always
 * reported them, whatever the lines are today, so that reports stay comparable between builds. */
#define IL_CLIENT_UTILS_SOURCE "src/ilclient_utils.cpp"

// Both pitches are fixed and do not follow the frame width. The output pitch is in bytes: 1920
// pixels at two bytes each make 3840.
#define IL_CLIENT_INPUT_PITCH 2048
#define IL_CLIENT_OUTPUT_PITCH 3840
#define IL_CLIENT_OUTPUT_BUFFER_SIZE (3840 * 1080)

/* Creates a pipe whose ends are never descriptors 0 to 2: a closed standard stream would otherwise
 * hand out descriptor 0, which the connection records read as "not connected". */
static int IL_ClientCreatePipe(OMX_S32 fds[2])
{
    // pipe() wants plain ints, so the pair is made here and copied to the OMX_S32 fields only once
    // both ends are good.
    int p[2];

    // Set before anything can fail, so that after an error IL_ClientClosePipe finds nothing to
    // close.
    fds[0] = -1;
    fds[1] = -1;
    if (pipe(p) != 0) {
        return -1;
    }
    // F_DUPFD picks the lowest free descriptor from 3 upwards. With standard input closed, pipe()
    // may return 0 and 3: end 0 is then duplicated to 4, say, and 0 is closed again. If the
    // duplication fails, the old end is closed all the same and p[i] becomes -1, which the check
    // below catches.
    for (int i = 0; i < 2; i++) {
        if (p[i] <= STDERR_FILENO) {
            int moved = fcntl(p[i], F_DUPFD, STDERR_FILENO + 1);
            close(p[i]);
            p[i] = moved;
        }
    }
    // One end may have survived the move while the other did not; the survivor is closed so that a
    // failed call leaks no descriptor.
    if (p[0] < 0 || p[1] < 0) {
        if (p[0] >= 0) {
            close(p[0]);
        }
        if (p[1] >= 0) {
            close(p[1]);
        }
        return -1;
    }
    fds[0] = p[0];
    fds[1] = p[1];
    return 0;
}

// Skips ends marked -1. The numbers stay in fds after closing, so a pair may be passed here only
// once: a second call could close a descriptor that has since been reused.
static void IL_ClientClosePipe(OMX_S32 fds[2])
{
    if (fds[0] >= 0) {
        close(fds[0]);
    }
    if (fds[1] >= 0) {
        close(fds[1]);
    }
}

// Returns NULL when memory runs out; IL_ClientInit tests for that after creating all three
// semaphores.
static semp_t *IL_ClientNewSem(void)
{
    semp_t *sem = (semp_t *)malloc(sizeof(semp_t));
    if (sem != NULL) {
        semp_init(sem, 0);
    }
    return sem;
}

// Accepts NULL, because a failed IL_ClientInit may leave some semaphores unmade.
static void IL_ClientFreeSem(semp_t *sem)
{
    if (sem != NULL) {
        semp_deinit(sem);
        free(sem);
    }
}

// After the two client records exist, errors are only gathered in failed and the build carries on
// to its end. That leaves a single exit for failure, at which each field already holds a value
// IL_ClientDeInit can handle.
void IL_ClientInit(IL_Client **pAppData, int width, int height, int frameRate)
{
    IL_Client *pAppDataPtr;
    IL_CLIENT_COMP_PRIVATE *comp;
    OMX_U32 i;
    int failed = 0;

    *pAppData = NULL;
    pAppDataPtr = (IL_Client *)calloc(1, sizeof(IL_Client));
    if (pAppDataPtr == NULL) {
        printf("Error: IL_ClientInit could not create the client records\n");
        return;
    }
    pAppDataPtr->nHeight = (OMX_U32)height;
    pAppDataPtr->nWidth = (OMX_U32)width;
    pAppDataPtr->nFrameRate = (OMX_U32)frameRate;

    comp = (IL_CLIENT_COMP_PRIVATE *)calloc(1, sizeof(IL_CLIENT_COMP_PRIVATE));
    pAppDataPtr->scILComp = comp;
    // IL_ClientDeInit reads through scILComp, so it cannot be used yet and the outer record is
    // freed directly.
    if (comp == NULL) {
        printf("Error: IL_ClientInit could not create the client records\n");
        free(pAppDataPtr);
        return;
    }
    /* Every descriptor is "none" until its pipe exists, so that a partial set can be released. */
    comp->localPipe[0] = comp->localPipe[1] = -1;

    comp->eos = IL_ClientNewSem();
    comp->done_sem = IL_ClientNewSem();
    comp->port_sem = IL_ClientNewSem();
    failed |= comp->eos == NULL || comp->done_sem == NULL || comp->port_sem == NULL;

    comp->numInport = 1;
    comp->numOutport = 1;
    comp->startOutportIndex = IL_CLIENT_OUTPORT_START;

    // The zeroing matters beyond the pointers: a remotePipe[0] of 0 in connInfo marks the port as
    // not connected.
    comp->inPortParams =
        (IL_CLIENT_INPORT_PARAMS *)calloc(comp->numInport, sizeof(IL_CLIENT_INPORT_PARAMS));
    comp->outPortParams =
        (IL_CLIENT_OUTPORT_PARAMS *)calloc(comp->numOutport, sizeof(IL_CLIENT_OUTPORT_PARAMS));
    if (comp->inPortParams == NULL || comp->outPortParams == NULL) {
        /* IL_ClientDeInit walks the port arrays: release a half-made pair here. */
        free(comp->inPortParams);
        free(comp->outPortParams);
        comp->inPortParams = NULL;
        comp->outPortParams = NULL;
        // Counts of 0 keep the loops below, and those in IL_ClientDeInit, from touching the NULL
        // arrays.
        comp->numInport = 0;
        comp->numOutport = 0;
        failed = 1;
    }
    // calloc left these at 0, which is a real descriptor; without the -1, a release could close
    // standard input.
    for (i = 0; i < comp->numInport; i++) {
        comp->inPortParams[i].ipBufPipe[0] = comp->inPortParams[i].ipBufPipe[1] = -1;
    }
    for (i = 0; i < comp->numOutport; i++) {
        comp->outPortParams[i].opBufPipe[0] = comp->outPortParams[i].opBufPipe[1] = -1;
    }

    for (i = 0; i < comp->numInport; i++) {
        IL_CLIENT_INPORT_PARAMS *inPortParamsPtr = comp->inPortParams + i;
        // In the size below, adding 127 and clearing the low seven bits rounds up: a padded width
        // of 1300 gives 1427, then 1408, which is 11 * 128. Times 3 and shifted right by one is
        // one and a half bytes per pixel.
        inPortParamsPtr->nBufferCountActual = IL_CLIENT_NUM_BUFFERS;
        /* Lines of nWidth + 2 * PADX pixels, raised to a multiple of 128, 12 bits per pixel. */
        inPortParamsPtr->nBufferSize =
            ((((pAppDataPtr->nWidth + (2 * PADX) + 127) & 0xFFFFFF80) *
              (pAppDataPtr->nHeight + (4 * PADY)) * 3) >> 1);
        failed |= IL_ClientCreatePipe(inPortParamsPtr->ipBufPipe) != 0;
    }
    for (i = 0; i < comp->numOutport; i++) {
        // For a 1000 x 720 frame the line becomes 1008 pixels (1015 with its low four bits
        // cleared), and the buffer 1008 * 720 * 2 = 1451520 bytes.
        IL_CLIENT_OUTPORT_PARAMS *outPortParamsPtr = comp->outPortParams + i;
        outPortParamsPtr->nBufferCountActual = IL_CLIENT_NUM_BUFFERS;
        /* Two bytes per pixel, lines raised to a multiple of 16 pixels. */
        outPortParamsPtr->nBufferSize =
            ((pAppDataPtr->nWidth + 15) & 0xFFFFFFF0) * pAppDataPtr->nHeight * 2;
        failed |= IL_ClientCreatePipe(outPortParamsPtr->opBufPipe) != 0;
    }
    failed |= IL_ClientCreatePipe(comp->localPipe) != 0;

    // *pAppData is still NULL here, so the caller can tell failure by the pointer alone.
    if (failed) {
        printf("Error: IL_ClientInit could not create the client records\n");
        IL_ClientDeInit(pAppDataPtr);
        return;
    }
    *pAppData = pAppDataPtr;
}

// Needs a non-NULL client with its scILComp. The stream tasks use these pipes and semaphores, so
// they must have ended before this call. The component handle and the FILE pointers are not
// released here.
void IL_ClientDeInit(IL_Client *pAppData)
{
    IL_CLIENT_COMP_PRIVATE *comp = pAppData->scILComp;
    OMX_U32 i;

    // Pipes go first, since the port descriptors are stored inside the arrays freed below.
    IL_ClientClosePipe(comp->localPipe);
    for (i = 0; i < comp->numInport; i++) {
        IL_ClientClosePipe(comp->inPortParams[i].ipBufPipe);
    }
    for (i = 0; i < comp->numOutport; i++) {
        IL_ClientClosePipe(comp->outPortParams[i].opBufPipe);
    }
    free(comp->inPortParams);
    free(comp->outPortParams);

    IL_ClientFreeSem(comp->eos);
    IL_ClientFreeSem(comp->done_sem);
    IL_ClientFreeSem(comp->port_sem);

    free(comp);
    free(pAppData);
}

/* Input port n is record n, output port n is record n - startOutportIndex. A number past the
 * records names none: the records are arrays, and a stray index would reach beyond them. Of a
 * count past the header slots, only the slots count. */
OMX_BOOL IL_ClientFindPortRecord(IL_CLIENT_COMP_PRIVATE *thisComp, ILCLIENT_PORT_TYPE type,
                                 OMX_U32 portIndex, IL_ClientPortRecord *record)
{
    // On OMX_FALSE the record is left unwritten. On success its pointers lead into the client's
    // own port record, so they are valid only until IL_ClientDeInit, while the buffer count is a
    // copy taken now.
    if (type == ILCLIENT_INPUT_PORT) {
        if (portIndex >= thisComp->numInport) {
            return OMX_FALSE;
        }
        IL_CLIENT_INPORT_PARAMS *inPortParamsPtr = thisComp->inPortParams + portIndex;
        record->connInfo = &inPortParamsPtr->connInfo;
        record->bufPipe = inPortParamsPtr->ipBufPipe;
        record->headers = inPortParamsPtr->pInBuff;
        record->nBufferCountActual = IL_ClientUsedSlots(inPortParamsPtr->nBufferCountActual);
    } else {
        // The subtraction is unsigned and wraps for a port below the start, hence the separate
        // test on portIndex. With start 16 and one output port, 16 gives record 0, while 17 gives
        // 1 and is refused.
        OMX_U32 n = portIndex - thisComp->startOutportIndex;
        if (portIndex < thisComp->startOutportIndex || n >= thisComp->numOutport) {
            return OMX_FALSE;
        }
        IL_CLIENT_OUTPORT_PARAMS *outPortParamsPtr = thisComp->outPortParams + n;
        record->connInfo = &outPortParamsPtr->connInfo;
        record->bufPipe = outPortParamsPtr->opBufPipe;
        record->headers = outPortParamsPtr->pOutBuff;
        record->nBufferCountActual = IL_ClientUsedSlots(outPortParamsPtr->nBufferCountActual);
    }
    return OMX_TRUE;
}

typedef struct IL_ClientErrorName {
    OMX_ERRORTYPE error;
    const char *name;
} IL_ClientErrorName;

// Searched from the top by IL_ClientErrorToStr; a code without an entry here is reported as
// "<unknown>".
static const IL_ClientErrorName IL_ClientErrorNames[] = {
    {OMX_ErrorNone, "OMX_ErrorNone"},
    {OMX_ErrorInsufficientResources, "OMX_ErrorInsufficientResources"},
    {OMX_ErrorUndefined, "OMX_ErrorUndefined"},
    {OMX_ErrorInvalidComponentName, "OMX_ErrorInvalidComponentName"},
    {OMX_ErrorComponentNotFound, "OMX_ErrorComponentNotFound"},
    {OMX_ErrorInvalidComponent, "OMX_ErrorInvalidComponent"},
    {OMX_ErrorBadParameter, "OMX_ErrorBadParameter"},
    {OMX_ErrorNotImplemented, "OMX_ErrorNotImplemented"},
    {OMX_ErrorUnderflow, "OMX_ErrorUnderflow"},
    {OMX_ErrorOverflow, "OMX_ErrorOverflow"},
    {OMX_ErrorHardware, "OMX_ErrorHardware"},
    {OMX_ErrorInvalidState, "OMX_ErrorInvalidState"},
    {OMX_ErrorStreamCorrupt, "OMX_ErrorStreamCorrupt"},
    {OMX_ErrorPortsNotCompatible, "OMX_ErrorPortsNotCompatible"},
    {OMX_ErrorResourcesLost, "OMX_ErrorResourcesLost"},
    {OMX_ErrorNoMore, "OMX_ErrorNoMore"},
    {OMX_ErrorVersionMismatch, "OMX_ErrorVersionMismatch"},
    {OMX_ErrorNotReady, "OMX_ErrorNotReady"},
    {OMX_ErrorTimeout, "OMX_ErrorTimeout"},
};

// The result points to constant text, and the cast merely fits it to OMX_STRING: callers must
// neither change nor free it.
OMX_STRING IL_ClientErrorToStr(OMX_ERRORTYPE error)
{
    for (const IL_ClientErrorName &e : IL_ClientErrorNames) {
        if (e.error == error) {
            return (OMX_STRING)e.name;
        }
    }
    return (OMX_STRING) "<unknown>";
}

/* A refused configuration step ends the process: the component cannot run half configured. */
static void IL_ClientCheckSetting(OMX_ERRORTYPE eError, int line, const char *description)
{
    // Because a refusal does not return, callers can go straight on to the next step without
    // checking anything.
    if (eError != OMX_ErrorNone) {
        fprintf(stderr, "ERROR: %s: %d: ", IL_CLIENT_UTILS_SOURCE, line);
        fprintf(stderr, "%s", description);
        fprintf(stderr, "\n");
        exit(1);
    }
}

static void IL_ClientSetMemoryType(OMX_HANDLETYPE handle, OMX_U32 port, int line,
                                   const char *description)
{
    OMX_PARAM_BUFFER_MEMORYTYPE memTypeCfg;

    // The macro zeroes the whole structure, so it has to come before the field assignments.
    IL_CLIENT_INIT_STRUCT(memTypeCfg);
    memTypeCfg.nPortIndex = port;
    memTypeCfg.eBufMemoryType = OMX_BUFFER_MEMORY_DEFAULT;
    IL_ClientCheckSetting(
        OMX_SetParameter(handle, (OMX_INDEXTYPE)OMX_VND_IndexParamBuffMemType, &memTypeCfg),
        line, description);
}

static void IL_ClientSetChannelResolution(OMX_HANDLETYPE handle, OMX_DIRTYPE dir, OMX_U32 width,
                                          OMX_U32 height, OMX_U32 pitch, int line,
                                          const char *description)
{
    OMX_CONFIG_VIDCHANNEL_RESOLUTION chResolution;

    IL_CLIENT_INIT_STRUCT(chResolution);
    chResolution.Frm0Width = width;
    chResolution.Frm0Height = height;
    chResolution.Frm0Pitch = pitch;
    // Only frame 0 is described; the second frame, the start offsets and the crop stay at zero.
    chResolution.Frm1Width = 0;
    chResolution.Frm1Height = 0;
    chResolution.Frm1Pitch = 0;
    chResolution.FrmStartX = 0;
    chResolution.FrmStartY = 0;
    chResolution.FrmCropWidth = 0;
    chResolution.FrmCropHeight = 0;
    chResolution.eDir = dir;
    chResolution.nChId = 0;
    IL_ClientCheckSetting(OMX_SetConfig(handle, (OMX_INDEXTYPE)OMX_VND_IndexConfigVidChResolution,
                                        &chResolution),
                          line, description);
}

// OMX_ErrorNone is the only value returned, as a refused setting exits inside
// IL_ClientCheckSetting.
OMX_ERRORTYPE IL_ClientSetScalarParams(IL_Client *pAppData)
{
    OMX_HANDLETYPE handle = pAppData->pScHandle;
    OMX_PARAM_PORTDEFINITIONTYPE paramPort;
    OMX_PARAM_FPC_NUMCHANNELPERHANDLE sNumChPerHandle;
    OMX_CONFIG_ALG_ENABLE algEnable;

    IL_ClientSetMemoryType(handle, 0, 651, "failed to set memory Type at input port\n");
    IL_ClientSetMemoryType(handle, IL_CLIENT_OUTPORT_START, 664,
                           "failed to set memory Type at output port\n");

    /* Input port: NV12 frames of the command-line size, line pitch 2048. The read does not decide:
     * the component's answer to the setting does. */
    IL_CLIENT_INIT_STRUCT(paramPort);
    paramPort.nPortIndex = 0;
    OMX_GetParameter(handle, OMX_IndexParamPortDefinition, &paramPort);
    // Set again so that the setting below names the right port whatever the read left in the
    // structure.
    paramPort.nPortIndex = 0;
    paramPort.format.video.nFrameWidth = pAppData->nWidth;
    paramPort.format.video.nFrameHeight = pAppData->nHeight;
    paramPort.format.video.nStride = IL_CLIENT_INPUT_PITCH;
    paramPort.format.video.eCompressionFormat = OMX_VIDEO_CodingUnused;
    paramPort.format.video.eColorFormat = OMX_COLOR_FormatYUV420SemiPlanar;
    // Uses the stride just set, not the width: at height 1080 this is 2048 * 1080 * 3 / 2 =
    // 3317760 bytes.
    paramPort.nBufferSize = ((OMX_U32)paramPort.format.video.nStride * pAppData->nHeight * 3) >> 1;
    paramPort.nBufferAlignment = 0;
    paramPort.bBuffersContiguous = OMX_FALSE;
    // Must agree with the count IL_ClientInit stored in the port record, since the tasks walk that
    // many header slots.
    paramPort.nBufferCountActual = IL_CLIENT_NUM_BUFFERS;
    printf("set input port params (width = %u, height = %u) \n", pAppData->nWidth,
           pAppData->nHeight);
    IL_ClientCheckSetting(OMX_SetParameter(handle, OMX_IndexParamPortDefinition, &paramPort), 692,
                          " Invalid INPUT color formats for Scalar \n");

    /* Output port: YCbYCr frames of the same size in buffers sized for 1920 x 1080. */
    IL_CLIENT_INIT_STRUCT(paramPort);
    // The structure is reused, and the zeroing above clears what the input port left in it.
    paramPort.nPortIndex = IL_CLIENT_OUTPORT_START;
    OMX_GetParameter(handle, OMX_IndexParamPortDefinition, &paramPort);
    paramPort.nPortIndex = IL_CLIENT_OUTPORT_START;
    paramPort.format.video.nFrameWidth = pAppData->nWidth;
    paramPort.format.video.nFrameHeight = pAppData->nHeight;
    paramPort.format.video.eCompressionFormat = OMX_VIDEO_CodingUnused;
    paramPort.format.video.eColorFormat = OMX_COLOR_FormatYCbYCr;
    paramPort.nBufferAlignment = 0;
    paramPort.bBuffersContiguous = OMX_FALSE;
    paramPort.nBufferCountActual = IL_CLIENT_NUM_BUFFERS;
    paramPort.format.video.nStride = IL_CLIENT_OUTPUT_PITCH;
    // The size does not shrink with the frame: 1280 x 720 fills 3840 * 720 = 2764800 of the
    // 4147200 bytes.
    paramPort.nBufferSize = IL_CLIENT_OUTPUT_BUFFER_SIZE;
    printf("set output port params (width = %d, height = %d) \n",
           (int)paramPort.format.video.nFrameWidth, (int)paramPort.format.video.nFrameHeight);
    IL_ClientCheckSetting(OMX_SetParameter(handle, OMX_IndexParamPortDefinition, &paramPort), 725,
                          " Invalid OUTPUT color formats for Scalar \n");

    puts("set number of channels ");
    IL_CLIENT_INIT_STRUCT(sNumChPerHandle);
    // With a single channel, the channel number 0 in the settings that follow is the one that
    // exists.
    sNumChPerHandle.nNumChannelsPerHandle = 1;
    sNumChPerHandle.nPortIndex = 0;
    IL_ClientCheckSetting(OMX_SetParameter(handle,
                                           (OMX_INDEXTYPE)OMX_VND_IndexParamFPCNumChPerHandle,
                                           &sNumChPerHandle),
                          741, "failed to set num of channels\n");

    puts("set input resolution ");
    IL_ClientSetChannelResolution(handle, OMX_DirInput, pAppData->nWidth, pAppData->nHeight,
                                  IL_CLIENT_INPUT_PITCH, 767,
                                  "failed to set input channel resolution\n");

    puts("set output resolution ");
    // Width and height equal those of the input, so the frame keeps its size and only pixel layout
    // and pitch differ.
    IL_ClientSetChannelResolution(handle, OMX_DirOutput, pAppData->nWidth, pAppData->nHeight,
                                  IL_CLIENT_OUTPUT_PITCH, 791,
                                  "failed to set output channel resolution\n");

    IL_CLIENT_INIT_STRUCT(algEnable);
    algEnable.nPortIndex = 0;
    algEnable.nChId = 0;
    // The flag is a bypass switch, so OMX_FALSE is what keeps the processing on.
    algEnable.bAlgBypass = OMX_FALSE;
    IL_ClientCheckSetting(
        OMX_SetConfig(handle, (OMX_INDEXTYPE)OMX_VND_IndexConfigAlgEnable, &algEnable), 804,
        "failed to disable algo by pass mode\n");

    return OMX_ErrorNone;
}
