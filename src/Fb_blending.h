/* The framebuffer blending task: sets a framebuffer to 32-bit ARGB with two pages, paints colour
 * bars on both and toggles the region blending every 128 vertical syncs until its owner stops it.
 * Nothing in the scaling flow starts it. */
#ifndef FB_BLENDING_H
#define FB_BLENDING_H

#include <atomic>
#include <pthread.h>
#include <stdint.h>

#include <linux/fb.h>
#include <socfb.h>

/* The task's parameter block, lent by its owner for the task's whole life. The owner sets gfxId
 * (0: "/dev/fb0" at 1280 x 720, else "/dev/fb1" at 530 x 320), clears both flags and starts the
 * thread; to stop the task it sets terminateGfx, then waits for terminateDone or joins. */
typedef struct IL_CLIENT_GFX_PRIVATE_T {
    pthread_t ThrdId;
    pthread_attr_t ThreadAttr;
    std::atomic<uint32_t> terminateGfx;  /* written by the owner, read once a pass */
    std::atomic<uint32_t> terminateDone; /* set to 1 by the task as its last act */
    uint32_t gfxId;
} IL_CLIENT_GFX_PRIVATE;

static_assert(std::atomic<uint32_t>::is_always_lock_free, "the stop and done words take no lock");

extern char display_dev_name_fb0[30];
extern char display_dev_name_fb1[30];
extern uint8_t alpha;  /* alpha of the colour bars, 0x50 once a task has started */
extern int32_t rgb[8]; /* colours of the eight bars, top to bottom */

/* Thread body; threadsArg is the IL_CLIENT_GFX_PRIVATE. Ends its thread with threadsArg. */
void IL_ClientFbDevAppTask(void *threadsArg);

/* Paints the eight bars into one screen of height lines of width bytes each. */
void fill_color_bar(unsigned char *addr, int width, int height);

/* Read the device's fixed, variable or region information and print it; 0 or the request's
 * negative result. */
int32_t get_fixinfo(int32_t display_fd, struct fb_fix_screeninfo *fixinfo);
int32_t get_varinfo(int32_t display_fd, struct fb_var_screeninfo *varinfo);
int32_t get_regparams(int display_fd, struct socfb_region_params *regp);

#endif
