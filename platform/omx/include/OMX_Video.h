/* OpenMAX IL 1.1.2 video domain: coding types, the video port definition and the AVC parameters. */
#ifndef OMX_Video_h
#define OMX_Video_h

#include <OMX_IVCommon.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Entries count up from 0, so OMX_VIDEO_CodingAVC is 7. Putting a new one in the middle would
   renumber those after it and change what both sides of a call understand. The 0x7FFFFFFF entry
   makes the enum need at least 32 bits. */
typedef enum OMX_VIDEO_CODINGTYPE {
    OMX_VIDEO_CodingUnused,
    OMX_VIDEO_CodingAutoDetect,
    OMX_VIDEO_CodingMPEG2,
    OMX_VIDEO_CodingH263,
    OMX_VIDEO_CodingMPEG4,
    OMX_VIDEO_CodingWMV,
    OMX_VIDEO_CodingRV,
    OMX_VIDEO_CodingAVC,
    OMX_VIDEO_CodingMJPEG,
    OMX_VIDEO_CodingKhronosExtensions = 0x6F000000,
    OMX_VIDEO_CodingVendorStartUnused = 0x7F000000,
    OMX_VIDEO_CodingMax = 0x7FFFFFFF
} OMX_VIDEO_CODINGTYPE;

/* Has no nSize or nVersion because it is a member of the port-definition union, not a structure
   passed by itself. Its three pointer-typed fields keep the host's width, so its size differs
   between 32-bit and 64-bit hosts. */
typedef struct OMX_VIDEO_PORTDEFINITIONTYPE {
    OMX_STRING cMIMEType;
    OMX_NATIVE_DEVICETYPE pNativeRender;
    OMX_U32 nFrameWidth;
    OMX_U32 nFrameHeight;
    OMX_S32 nStride;
    OMX_U32 nSliceHeight;
    OMX_U32 nBitrate;
    /* 30 frames per second is 30 * 65536 = 1966080. */
    OMX_U32 xFramerate;                /* Q16 frames per second */
    OMX_BOOL bFlagErrorConcealment;
    OMX_VIDEO_CODINGTYPE eCompressionFormat;
    OMX_COLOR_FORMATTYPE eColorFormat;
    OMX_NATIVE_WINDOWTYPE pNativeWindow;
} OMX_VIDEO_PORTDEFINITIONTYPE;

/* nSize must stay the first field: the proxy reads the first four bytes of a structure to learn
   how many to carry. */
typedef struct OMX_VIDEO_PARAM_PORTFORMATTYPE {
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
    OMX_U32 nPortIndex;
    OMX_U32 nIndex;
    OMX_VIDEO_CODINGTYPE eCompressionFormat;
    OMX_COLOR_FORMATTYPE eColorFormat;
    OMX_U32 xFramerate;
} OMX_VIDEO_PARAM_PORTFORMATTYPE;

/* One bit per profile, so that several can be joined in a mask. */
typedef enum OMX_VIDEO_AVCPROFILETYPE {
    OMX_VIDEO_AVCProfileBaseline = 0x01,
    OMX_VIDEO_AVCProfileMain = 0x02,
    OMX_VIDEO_AVCProfileExtended = 0x04,
    OMX_VIDEO_AVCProfileHigh = 0x08,
    OMX_VIDEO_AVCProfileHigh10 = 0x10,
    OMX_VIDEO_AVCProfileHigh422 = 0x20,
    OMX_VIDEO_AVCProfileHigh444 = 0x40,
    OMX_VIDEO_AVCProfileKhronosExtensions = 0x6F000000,
    OMX_VIDEO_AVCProfileVendorStartUnused = 0x7F000000,
    OMX_VIDEO_AVCProfileMax = 0x7FFFFFFF
} OMX_VIDEO_AVCPROFILETYPE;

/* One bit per level, in rising order, so a plain comparison also ranks them: level 3.1 (0x200) is
   below level 4 (0x800). */
typedef enum OMX_VIDEO_AVCLEVELTYPE {
    OMX_VIDEO_AVCLevel1 = 0x01,
    OMX_VIDEO_AVCLevel1b = 0x02,
    OMX_VIDEO_AVCLevel11 = 0x04,
    OMX_VIDEO_AVCLevel12 = 0x08,
    OMX_VIDEO_AVCLevel13 = 0x10,
    OMX_VIDEO_AVCLevel2 = 0x20,
    OMX_VIDEO_AVCLevel21 = 0x40,
    OMX_VIDEO_AVCLevel22 = 0x80,
    OMX_VIDEO_AVCLevel3 = 0x100,
    OMX_VIDEO_AVCLevel31 = 0x200,
    OMX_VIDEO_AVCLevel32 = 0x400,
    OMX_VIDEO_AVCLevel4 = 0x800,
    OMX_VIDEO_AVCLevel41 = 0x1000,
    OMX_VIDEO_AVCLevel42 = 0x2000,
    OMX_VIDEO_AVCLevel5 = 0x4000,
    OMX_VIDEO_AVCLevel51 = 0x8000,
    OMX_VIDEO_AVCLevelKhronosExtensions = 0x6F000000,
    OMX_VIDEO_AVCLevelVendorStartUnused = 0x7F000000,
    OMX_VIDEO_AVCLevelMax = 0x7FFFFFFF
} OMX_VIDEO_AVCLEVELTYPE;

/* Enable is 0, so a zeroed OMX_VIDEO_PARAM_AVCTYPE asks for the loop filter to be on. */
typedef enum OMX_VIDEO_AVCLOOPFILTERTYPE {
    OMX_VIDEO_AVCLoopFilterEnable = 0,
    OMX_VIDEO_AVCLoopFilterDisable,
    OMX_VIDEO_AVCLoopFilterDisableSliceBoundary,
    OMX_VIDEO_AVCLoopFilterKhronosExtensions = 0x6F000000,
    OMX_VIDEO_AVCLoopFilterVendorStartUnused = 0x7F000000,
    OMX_VIDEO_AVCLoopFilterMax = 0x7FFFFFFF
} OMX_VIDEO_AVCLOOPFILTERTYPE;

/* Holds no pointers: 27 fields of four bytes make 108 bytes on every host, well within the 4096
   that the proxy carries. */
typedef struct OMX_VIDEO_PARAM_AVCTYPE {
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
    OMX_U32 nPortIndex;
    OMX_U32 nSliceHeaderSpacing;
    OMX_U32 nPFrames;
    OMX_U32 nBFrames;
    OMX_BOOL bUseHadamard;
    OMX_U32 nRefFrames;
    /* One less than the number of active references, so 0 stands for one reference. */
    OMX_U32 nRefIdx10ActiveMinus1;
    OMX_U32 nRefIdx11ActiveMinus1;
    OMX_BOOL bEnableUEP;
    OMX_BOOL bEnableFMO;
    OMX_BOOL bEnableASO;
    OMX_BOOL bEnableRS;
    OMX_VIDEO_AVCPROFILETYPE eProfile;
    OMX_VIDEO_AVCLEVELTYPE eLevel;
    OMX_U32 nAllowedPictureTypes;
    OMX_BOOL bFrameMBsOnly;
    OMX_BOOL bMBAFF;
    OMX_BOOL bEntropyCodingCABAC;
    OMX_BOOL bWeightedPPrediction;
    OMX_U32 nWeightedBipredicitonMode;
    OMX_BOOL bconstIpred;
    OMX_BOOL bDirect8x8Inference;
    OMX_BOOL bDirectSpatialTemporal;
    OMX_U32 nCabacInitIdc;
    OMX_VIDEO_AVCLOOPFILTERTYPE eLoopFilterMode;
} OMX_VIDEO_PARAM_AVCTYPE;

#ifdef __cplusplus
}
#endif

#endif
