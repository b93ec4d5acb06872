/* The SoC framebuffer driver's region parameters: how a device's graphics region is placed and
 * blended, exchanged with the driver as one 48-byte little-endian record. */
#ifndef SOCFB_H
#define SOCFB_H

#include <linux/ioctl.h>
#include <stddef.h>
#include <stdint.h>

enum socfb_blending_type {
    SOCFB_BLENDING_NO = 0,
    SOCFB_BLENDING_GLOBAL = 1,
    SOCFB_BLENDING_PALETTE = 2,
    SOCFB_BLENDING_PIXEL = 3,
};

struct socfb_region_params {
    uint16_t ridx;  /* region index */
    uint16_t pos_x; /* position of the region on the display */
    uint16_t pos_y;
    uint16_t priority;
    uint32_t firstregion;  /* first-region flag */
    uint32_t lastregion;   /* last-region flag */
    uint32_t scalaren;     /* scaling enable */
    uint32_t stencilingen; /* stenciling enable */
    uint32_t bben;         /* enable that goes with bbalpha */
    uint32_t transen;      /* transparency enable */
    uint32_t blendtype;    /* a socfb_blending_type */
    uint32_t transtype;    /* transparency type */
    uint32_t transcolor;   /* transparency colour key */
    uint8_t bbalpha;
    uint8_t blendalpha;
    uint8_t reserved[2];
};

#define SOCFB_SET_REGION_PARAMS _IOW('N', 2, struct socfb_region_params)
#define SOCFB_GET_REGION_PARAMS _IOR('N', 3, struct socfb_region_params)

#ifdef __cplusplus
#define SOCFB_ASSERT(cond, what) static_assert(cond, what)
#else
#define SOCFB_ASSERT(cond, what) _Static_assert(cond, what)
#endif
SOCFB_ASSERT(sizeof(struct socfb_region_params) == 48, "the driver exchanges 48 bytes");
SOCFB_ASSERT(offsetof(struct socfb_region_params, firstregion) == 8, "layout of the driver");
SOCFB_ASSERT(offsetof(struct socfb_region_params, blendtype) == 32, "layout of the driver");
SOCFB_ASSERT(offsetof(struct socfb_region_params, transcolor) == 40, "layout of the driver");
SOCFB_ASSERT(offsetof(struct socfb_region_params, bbalpha) == 44, "layout of the driver");
SOCFB_ASSERT(offsetof(struct socfb_region_params, reserved) == 46, "layout of the driver");
SOCFB_ASSERT(SOCFB_SET_REGION_PARAMS == 0x40304E02u, "request number of the driver");
SOCFB_ASSERT(SOCFB_GET_REGION_PARAMS == 0x80304E03u, "request number of the driver");
#undef SOCFB_ASSERT

#endif
