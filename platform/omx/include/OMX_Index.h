/* OpenMAX IL 1.1.2 parameter and configuration indices (the subset this platform serves). */
#ifndef OMX_Index_h
#define OMX_Index_h

#include <OMX_Types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Each domain has its own range with a fixed base, and entries count up from that base.
   OMX_IndexParamStandardComponentRole is thus 0x01000017. Inserting an entry shifts the later ones
   of its range but leaves the other ranges alone. */
typedef enum OMX_INDEXTYPE {
    OMX_IndexComponentStartUnused = 0x01000000,
    OMX_IndexParamPriorityMgmt,
    OMX_IndexParamAudioInit,
    OMX_IndexParamImageInit,
    OMX_IndexParamVideoInit,
    OMX_IndexParamOtherInit,
    OMX_IndexParamNumAvailableStreams,
    OMX_IndexParamActiveStream,
    OMX_IndexParamSuspensionPolicy,
    OMX_IndexParamComponentSuspended,
    OMX_IndexConfigCapturing,
    OMX_IndexConfigCaptureMode,
    OMX_IndexAutoPauseAfterCapture,
    OMX_IndexParamContentURI,
    OMX_IndexParamCustomContentPipe,
    OMX_IndexParamDisableResourceConcealment,
    OMX_IndexConfigMetadataItemCount,
    OMX_IndexConfigContainerNodeCount,
    OMX_IndexConfigMetadataItem,
    OMX_IndexConfigCounterNodeID,
    OMX_IndexParamMetadataFilterType,
    OMX_IndexParamMetadataKeyFilter,
    OMX_IndexConfigPriorityMgmt,
    OMX_IndexParamStandardComponentRole,

    /* The explicit base restarts the count, and the StartUnused entries themselves name no
       parameter. */
    OMX_IndexPortStartUnused = 0x02000000,
    OMX_IndexParamPortDefinition,          /* 0x02000001: OMX_PARAM_PORTDEFINITIONTYPE */
    OMX_IndexParamCompBufferSupplier,

    /* Entries left out of this subset must not disturb the numbers of those kept:
       OMX_IndexParamVideoAvc has to remain 0x0600000D. */
    OMX_IndexVideoStartUnused = 0x06000000,
    OMX_IndexParamVideoPortFormat,
    OMX_IndexParamVideoQuantization,
    OMX_IndexParamVideoFastUpdate,
    OMX_IndexParamVideoBitrate,
    OMX_IndexParamVideoMotionVector,
    OMX_IndexParamVideoIntraRefresh,
    OMX_IndexParamVideoErrorCorrection,
    OMX_IndexParamVideoVBSMC,
    OMX_IndexParamVideoMpeg2,
    OMX_IndexParamVideoMpeg4,
    OMX_IndexParamVideoWmv,
    OMX_IndexParamVideoRv,
    OMX_IndexParamVideoAvc,
    OMX_IndexParamVideoH263,

    OMX_IndexKhronosExtensions = 0x6F000000,
    /* Vendor-specific indices start here, above every standard range, so they cannot collide with
       the entries listed before. */
    OMX_IndexVendorStartUnused = 0x7F000000,
    OMX_IndexMax = 0x7FFFFFFF
} OMX_INDEXTYPE;

#ifdef __cplusplus
}
#endif

#endif
