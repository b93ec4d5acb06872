/* The chip maker's OMX extensions for the video-processing core's frame-processing components:
 * vendor indices and their structures. Every structure is fixed-width, so its size is the same
 * on the host as on the co-processor. */
#ifndef OMX_VendorExt_h
#define OMX_VendorExt_h

#include <OMX_Core.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum OMX_VND_INDEXTYPE {
    OMX_VND_IndexConfigVidChResolution = 0x7F00005D, /* OMX_CONFIG_VIDCHANNEL_RESOLUTION */
    OMX_VND_IndexParamBuffMemType = 0x7F00005E,      /* OMX_PARAM_BUFFER_MEMORYTYPE */
    OMX_VND_IndexParamFPCNumChPerHandle = 0x7F000062, /* OMX_PARAM_FPC_NUMCHANNELPERHANDLE */
    OMX_VND_IndexConfigAlgEnable = 0x7F000063,       /* OMX_CONFIG_ALG_ENABLE */
    OMX_VND_IndexMax = 0x7FFFFFFF
} OMX_VND_INDEXTYPE;

/* Where a port's buffers live. */
typedef enum OMX_BUFFER_MEMORYTYPE {
    OMX_BUFFER_MEMORY_UNSPECIFIED = 0,
    OMX_BUFFER_MEMORY_DEFAULT = 1,   /* the shared region the host maps */
    OMX_BUFFER_MEMORY_MAX = 0x7FFFFFFF
} OMX_BUFFER_MEMORYTYPE;

typedef struct OMX_PARAM_BUFFER_MEMORYTYPE {
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
    OMX_U32 nPortIndex;
    OMX_BUFFER_MEMORYTYPE eBufMemoryType;
} OMX_PARAM_BUFFER_MEMORYTYPE;

typedef struct OMX_PARAM_FPC_NUMCHANNELPERHANDLE {
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
    OMX_U32 nPortIndex;
    OMX_U32 nNumChannelsPerHandle;
} OMX_PARAM_FPC_NUMCHANNELPERHANDLE;

/* Frame geometry of one channel in one direction: frame 0 is the luma (or packed) plane, frame 1
 * the chroma plane where the format has one; the crop window selects what is processed. */
typedef struct OMX_CONFIG_VIDCHANNEL_RESOLUTION {
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
    OMX_U32 nPortIndex;
    OMX_DIRTYPE eDir;
    OMX_U32 nChId;
    OMX_U32 Frm0Width;
    OMX_U32 Frm0Height;
    OMX_U32 Frm0Pitch;
    OMX_U32 Frm1Width;
    OMX_U32 Frm1Height;
    OMX_U32 Frm1Pitch;
    OMX_U32 FrmStartX;
    OMX_U32 FrmStartY;
    OMX_U32 FrmCropWidth;
    OMX_U32 FrmCropHeight;
} OMX_CONFIG_VIDCHANNEL_RESOLUTION;

typedef struct OMX_CONFIG_ALG_ENABLE {
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
    OMX_U32 nPortIndex;
    OMX_U32 nChId;
    OMX_BOOL bAlgBypass;
} OMX_CONFIG_ALG_ENABLE;

#ifdef __cplusplus
static_assert(sizeof(OMX_PARAM_BUFFER_MEMORYTYPE) == 16, "OMX_PARAM_BUFFER_MEMORYTYPE is 16 bytes");
static_assert(sizeof(OMX_PARAM_FPC_NUMCHANNELPERHANDLE) == 16,
              "OMX_PARAM_FPC_NUMCHANNELPERHANDLE is 16 bytes");
static_assert(sizeof(OMX_CONFIG_VIDCHANNEL_RESOLUTION) == 60,
              "OMX_CONFIG_VIDCHANNEL_RESOLUTION is 60 bytes");
static_assert(sizeof(OMX_CONFIG_ALG_ENABLE) == 20, "OMX_CONFIG_ALG_ENABLE is 20 bytes");
#else
_Static_assert(sizeof(OMX_PARAM_BUFFER_MEMORYTYPE) == 16, "OMX_PARAM_BUFFER_MEMORYTYPE is 16 bytes");
_Static_assert(sizeof(OMX_PARAM_FPC_NUMCHANNELPERHANDLE) == 16,
               "OMX_PARAM_FPC_NUMCHANNELPERHANDLE is 16 bytes");
_Static_assert(sizeof(OMX_CONFIG_VIDCHANNEL_RESOLUTION) == 60,
               "OMX_CONFIG_VIDCHANNEL_RESOLUTION is 60 bytes");
_Static_assert(sizeof(OMX_CONFIG_ALG_ENABLE) == 20, "OMX_CONFIG_ALG_ENABLE is 20 bytes");
#endif

#ifdef __cplusplus
}
#endif

#endif
