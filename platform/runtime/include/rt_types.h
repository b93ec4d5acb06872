/* Basic types of the platform runtime, used by the message queues and the runtime's services. */
#ifndef RT_TYPES_H
#define RT_TYPES_H

#include <stdint.h>

typedef int32_t Int;
typedef uint32_t UInt;
typedef int16_t Int16;
typedef uint16_t UInt16;
typedef int32_t Int32;
typedef uint32_t UInt32;
typedef uint8_t UInt8;
typedef char Char;
typedef void Void;
typedef void *Ptr;
typedef const char *CString;
typedef uint16_t Bool;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

#endif
