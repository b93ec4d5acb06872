/* OpenMAX IL 1.1.2 audio domain: only the port definition, which the port-definition union holds. */
#ifndef OMX_Audio_h
#define OMX_Audio_h

#include <OMX_Core.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum OMX_AUDIO_CODINGTYPE {
    OMX_AUDIO_CodingUnused = 0,
    OMX_AUDIO_CodingAutoDetect,
    OMX_AUDIO_CodingPCM,
    OMX_AUDIO_CodingKhronosExtensions = 0x6F000000,
    OMX_AUDIO_CodingVendorStartUnused = 0x7F000000,
    /* The large last value keeps the enum 32 bits wide even where a compiler would pick a smaller
       type, so the structs that hold it keep their layout. */
    OMX_AUDIO_CodingMax = 0x7FFFFFFF
} OMX_AUDIO_CODINGTYPE;

typedef struct OMX_AUDIO_PORTDEFINITIONTYPE {
    OMX_STRING cMIMEType;
    /* Pointer-sized, so this struct is wider on a 64-bit host. */
    OMX_NATIVE_DEVICETYPE pNativeRender;
    OMX_BOOL bFlagErrorConcealment;
    OMX_AUDIO_CODINGTYPE eEncoding;
} OMX_AUDIO_PORTDEFINITIONTYPE;

#ifdef __cplusplus
}
#endif

#endif
