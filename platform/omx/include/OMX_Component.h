/* OpenMAX IL 1.1.2 component: port definitions and the component table behind every handle. */
#ifndef OMX_Component_h
#define OMX_Component_h

#include <OMX_Audio.h>
#include <OMX_Video.h>
#include <OMX_Image.h>
#include <OMX_Other.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The value in eDomain tells which member of the format union is valid, so it has to be read
   before the union is touched. */
typedef enum OMX_PORTDOMAINTYPE {
    OMX_PortDomainAudio,
    OMX_PortDomainVideo,
    OMX_PortDomainImage,
    OMX_PortDomainOther,
    OMX_PortDomainKhronosExtensions = 0x6F000000,
    OMX_PortDomainVendorStartUnused = 0x7F000000,
    OMX_PortDomainMax = 0x7FFFFFFF
} OMX_PORTDOMAINTYPE;

/* On the 32-bit target the ten fields before the union take 40 bytes and the two after it take 8,
   which leaves 48 for the union in the asserted total of 96. Adding a field or growing the largest
   union member breaks that assertion. */
typedef struct OMX_PARAM_PORTDEFINITIONTYPE {
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
    OMX_U32 nPortIndex;
    OMX_DIRTYPE eDir;
    /* The number of buffers in use on the port, which must not fall below nBufferCountMin. */
    OMX_U32 nBufferCountActual;
    OMX_U32 nBufferCountMin;
    /* The least size in bytes of each single buffer, not of all of them together. */
    OMX_U32 nBufferSize;
    OMX_BOOL bEnabled;
    OMX_BOOL bPopulated;
    OMX_PORTDOMAINTYPE eDomain;
    /* The members overlap, so writing one domain's fields overwrites another's. The largest member
       sets the size: on the 32-bit target audio needs 16 bytes and image 40, both under the 48
       reserved. */
    union {
        OMX_AUDIO_PORTDEFINITIONTYPE audio;
        OMX_VIDEO_PORTDEFINITIONTYPE video;
        OMX_IMAGE_PORTDEFINITIONTYPE image;
        OMX_OTHER_PORTDEFINITIONTYPE other;
    } format;
    OMX_BOOL bBuffersContiguous;
    OMX_U32 nBufferAlignment;
} OMX_PARAM_PORTDEFINITIONTYPE;

/* Describes a contiguous run of port numbers: nPorts 2 with nStartPortNumber 0 means ports 0 and
   1. With nPorts 0 there is no port to ask about. */
typedef struct OMX_PORT_PARAM_TYPE {
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
    OMX_U32 nPorts;
    OMX_U32 nStartPortNumber;
} OMX_PORT_PARAM_TYPE;

/* A handle is a pointer to this table, which is why the macros in OMX_Core.h can cast
   OMX_HANDLETYPE to it. The order of the entries is a binary contract: whoever fills the table and
   whoever calls through it must be built with the same layout, so entries cannot be moved or
   inserted. */
typedef struct OMX_COMPONENTTYPE {
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
    /* Belongs to the component, which can find its own state here from the bare handle; the
       application leaves it alone. */
    OMX_PTR pComponentPrivate;
    OMX_PTR pApplicationPrivate;

    OMX_ERRORTYPE (*GetComponentVersion)(OMX_IN OMX_HANDLETYPE hComponent,
                                         OMX_OUT OMX_STRING pComponentName,
                                         OMX_OUT OMX_VERSIONTYPE *pComponentVersion,
                                         OMX_OUT OMX_VERSIONTYPE *pSpecVersion,
                                         OMX_OUT OMX_UUIDTYPE *pComponentUUID);
    /* Commands complete asynchronously: a successful return means the command was accepted, and
       its completion arrives through EventHandler as OMX_EventCmdComplete. */
    OMX_ERRORTYPE (*SendCommand)(OMX_IN OMX_HANDLETYPE hComponent, OMX_IN OMX_COMMANDTYPE Cmd,
                                 OMX_IN OMX_U32 nParam1, OMX_IN OMX_PTR pCmdData);
    /* The void pointer carries no type, so the index decides which structure is expected. The
       caller fills in nSize and nVersion first, and nPortIndex where the structure has one. */
    OMX_ERRORTYPE (*GetParameter)(OMX_IN OMX_HANDLETYPE hComponent, OMX_IN OMX_INDEXTYPE nParamIndex,
                                  OMX_INOUT OMX_PTR pComponentParameterStructure);
    OMX_ERRORTYPE (*SetParameter)(OMX_IN OMX_HANDLETYPE hComponent, OMX_IN OMX_INDEXTYPE nIndex,
                                  OMX_IN OMX_PTR pComponentParameterStructure);
    OMX_ERRORTYPE (*GetConfig)(OMX_IN OMX_HANDLETYPE hComponent, OMX_IN OMX_INDEXTYPE nIndex,
                               OMX_INOUT OMX_PTR pComponentConfigStructure);
    OMX_ERRORTYPE (*SetConfig)(OMX_IN OMX_HANDLETYPE hComponent, OMX_IN OMX_INDEXTYPE nIndex,
                               OMX_IN OMX_PTR pComponentConfigStructure);
    OMX_ERRORTYPE (*GetExtensionIndex)(OMX_IN OMX_HANDLETYPE hComponent,
                                       OMX_IN OMX_STRING cParameterName,
                                       OMX_OUT OMX_INDEXTYPE *pIndexType);
    OMX_ERRORTYPE (*GetState)(OMX_IN OMX_HANDLETYPE hComponent, OMX_OUT OMX_STATETYPE *pState);
    /* OMX_Core.h has no macro for this entry, so a caller has to go through the table itself. */
    OMX_ERRORTYPE (*ComponentTunnelRequest)(OMX_IN OMX_HANDLETYPE hComp, OMX_IN OMX_U32 nPort,
                                            OMX_IN OMX_HANDLETYPE hTunneledComp,
                                            OMX_IN OMX_U32 nTunneledPort,
                                            OMX_INOUT OMX_PTR pTunnelSetup);
    /* The caller supplies the memory and the component supplies the header, whereas AllocateBuffer
       has the component supply both. */
    OMX_ERRORTYPE (*UseBuffer)(OMX_IN OMX_HANDLETYPE hComponent,
                               OMX_INOUT OMX_BUFFERHEADERTYPE **ppBufferHdr,
                               OMX_IN OMX_U32 nPortIndex, OMX_IN OMX_PTR pAppPrivate,
                               OMX_IN OMX_U32 nSizeBytes, OMX_IN OMX_U8 *pBuffer);
    OMX_ERRORTYPE (*AllocateBuffer)(OMX_IN OMX_HANDLETYPE hComponent,
                                    OMX_INOUT OMX_BUFFERHEADERTYPE **ppBuffer,
                                    OMX_IN OMX_U32 nPortIndex, OMX_IN OMX_PTR pAppPrivate,
                                    OMX_IN OMX_U32 nSizeBytes);
    OMX_ERRORTYPE (*FreeBuffer)(OMX_IN OMX_HANDLETYPE hComponent, OMX_IN OMX_U32 nPortIndex,
                                OMX_IN OMX_BUFFERHEADERTYPE *pBuffer);
    /* Passes a filled input buffer to the component, which holds it until EmptyBufferDone returns
       it. */
    OMX_ERRORTYPE (*EmptyThisBuffer)(OMX_IN OMX_HANDLETYPE hComponent,
                                     OMX_IN OMX_BUFFERHEADERTYPE *pBuffer);
    OMX_ERRORTYPE (*FillThisBuffer)(OMX_IN OMX_HANDLETYPE hComponent,
                                    OMX_IN OMX_BUFFERHEADERTYPE *pBuffer);
    OMX_ERRORTYPE (*SetCallbacks)(OMX_IN OMX_HANDLETYPE hComponent,
                                  OMX_IN OMX_CALLBACKTYPE *pCallbacks, OMX_IN OMX_PTR pAppData);
    OMX_ERRORTYPE (*ComponentDeInit)(OMX_IN OMX_HANDLETYPE hComponent);
    OMX_ERRORTYPE (*UseEGLImage)(OMX_IN OMX_HANDLETYPE hComponent,
                                 OMX_INOUT OMX_BUFFERHEADERTYPE **ppBufferHdr,
                                 OMX_IN OMX_U32 nPortIndex, OMX_IN OMX_PTR pAppPrivate,
                                 OMX_IN void *eglImage);
    OMX_ERRORTYPE (*ComponentRoleEnum)(OMX_IN OMX_HANDLETYPE hComponent, OMX_OUT OMX_U8 *cRole,
                                       OMX_IN OMX_U32 nIndex);
} OMX_COMPONENTTYPE;

/* On the 32-bit target the port definition is 96 bytes; on a 64-bit host its pointers are wider. */
#if UINTPTR_MAX == 0xFFFFFFFFu
#ifdef __cplusplus
static_assert(sizeof(OMX_PARAM_PORTDEFINITIONTYPE) == 96, "port definition is 96 bytes");
#else
/* C spells the assertion differently from C++, hence the two branches for the same check. */
_Static_assert(sizeof(OMX_PARAM_PORTDEFINITIONTYPE) == 96, "port definition is 96 bytes");
#endif
#endif

#ifdef __cplusplus
}
#endif

#endif
