/* OpenMAX IL 1.1.2 basic types, as the emulated platform provides them.
 *
 * Integers have fixed widths so that structure sizes and 32-bit arithmetic are those of the
 * 32-bit target on every host; pointers keep the host's size. */
#ifndef OMX_Types_h
#define OMX_Types_h

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define OMX_API extern
#define OMX_APIENTRY
#define OMX_IN
#define OMX_OUT
#define OMX_INOUT

/* nPortIndex value that addresses every port of a component. */
#define OMX_ALL 0xFFFFFFFF

typedef uint8_t OMX_U8;
typedef int8_t OMX_S8;
typedef uint16_t OMX_U16;
typedef int16_t OMX_S16;
typedef uint32_t OMX_U32;
typedef int32_t OMX_S32;
typedef uint64_t OMX_U64;
typedef int64_t OMX_S64;

typedef enum OMX_BOOL {
    OMX_FALSE = 0,
    OMX_TRUE = !OMX_FALSE,
    OMX_BOOL_MAX = 0x7FFFFFFF
} OMX_BOOL;

typedef void *OMX_PTR;
typedef char *OMX_STRING;
typedef unsigned char *OMX_BYTE;
typedef void *OMX_HANDLETYPE;
typedef unsigned char OMX_UUIDTYPE[128];

typedef enum OMX_DIRTYPE {
    OMX_DirInput,
    OMX_DirOutput,
    OMX_DirMax = 0x7FFFFFFF
} OMX_DIRTYPE;

typedef enum OMX_ENDIANTYPE {
    OMX_EndianBig,
    OMX_EndianLittle,
    OMX_EndianMax = 0x7FFFFFFF
} OMX_ENDIANTYPE;

typedef enum OMX_NUMERICALDATATYPE {
    OMX_NumericalDataSigned,
    OMX_NumericalDataUnsigned,
    OMX_NumercialDataMax = 0x7FFFFFFF
} OMX_NUMERICALDATATYPE;

/* Time stamps in microseconds. */
typedef OMX_S64 OMX_TICKS;
#define OMX_TICKS_PER_SECOND 1000000

typedef union OMX_VERSIONTYPE {
    struct {
        OMX_U8 nVersionMajor;
        OMX_U8 nVersionMinor;
        OMX_U8 nRevision;
        OMX_U8 nStep;
    } s;
    OMX_U32 nVersion;
} OMX_VERSIONTYPE;

typedef struct OMX_MARKTYPE {
    OMX_HANDLETYPE hMarkTargetComponent;
    OMX_PTR pMarkData;
} OMX_MARKTYPE;

typedef void *OMX_NATIVE_DEVICETYPE;
typedef void *OMX_NATIVE_WINDOWTYPE;

#define OMX_VERSION_MAJOR 1
#define OMX_VERSION_MINOR 1
#define OMX_VERSION_REVISION 2
#define OMX_VERSION_STEP 0

#ifdef __cplusplus
}
#endif

#endif
