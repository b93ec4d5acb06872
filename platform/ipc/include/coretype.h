/* The co-processors of the SoC, numbered as the platform numbers them. */
#ifndef CORETYPE_H
#define CORETYPE_H

typedef enum CoreType {
    CoreType_DSP = 0,   /* DSP */
    CoreType_CODEC = 1, /* codec core */
    CoreType_VPROC = 2, /* video-processing core */
    CoreType_NUM = 3
} CoreType;

#endif
