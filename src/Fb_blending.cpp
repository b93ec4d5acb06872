/*
 * Draws eight colour bars on a framebuffer device and switches its region between no blending and
 * per-pixel blending until told to stop. IL_ClientFbDevAppTask is the thread body: it saves the
 * screen mode, sets a 32-bit one, saves the region parameters, maps and fills two screens, then
 * loops on the vertical sync. The get_ functions each read one structure from the driver and print
 * it. On the way out, the labels at the end of the task undo in reverse order what was done.
 */
#include "Fb_blending.h"

#include <fcntl.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>

#include <fbdev.h>

char display_dev_name_fb0[30] = "/dev/fb0";
char display_dev_name_fb1[30] = "/dev/fb1";
// Goes into the top byte of each pixel that fill_color_bar writes, so it has to be set before the
// bars are drawn.
uint8_t alpha = 0;
// One entry per band, from the top down. The top byte is masked off and replaced by alpha: with
// 0x50, red becomes 0x50FF0000.
int32_t rgb[8] = {
    0x00FFFFFF, /* white */
    0x00000000, /* black */
    0x00FF0000, /* red */
    0x0000FF00, /* green */
    0x000000FF, /* blue */
    0x00FFFF00, /* yellow */
    0x00FF00FF, /* magenta */
    0x0000FFFF, /* cyan */
};

/* One device request; a failure is reported with its text and its result handed back. */
static int32_t fb_query(int display_fd, unsigned long request, void *arg, const char *failure) {
    // perror prints the text for errno, so no other call may come between the request and the
    // report.
    int32_t ret = fbdev_ioctl(display_fd, request, arg);
    if (ret < 0)
        perror(failure);
    return ret;
}

static void print_heading(const char *title) {
    puts(title);
    puts("----------------");
}

static void print_channel(const char *name, const struct fb_bitfield *channel) {
    printf("%s lenth %d msb %d offset %d\n", name, (int)channel->length, (int)channel->msb_right,
           (int)channel->offset);
}

int32_t get_fixinfo(int32_t display_fd, struct fb_fix_screeninfo *fixinfo) {
    int32_t ret = fb_query(display_fd, FBIOGET_FSCREENINFO, fixinfo, "Error reading fixed information.\n");
    // Nothing is printed from a failed read. Success gives 0 whatever non-negative value the
    // driver returned, because the task tests for anything other than 0.
    if (ret < 0)
        return ret;
    print_heading("\nFix Screen Info:");
    printf("Line Length - %d\n", (int)fixinfo->line_length);
    printf("Physical Address = %lx\n", fixinfo->smem_start);
    printf("Buffer Length = %d\n", (int)fixinfo->smem_len);
    return 0;
}

int32_t get_varinfo(int32_t display_fd, struct fb_var_screeninfo *varinfo) {
    int32_t ret = fb_query(display_fd, FBIOGET_VSCREENINFO, varinfo, "Error reading variable information.\n");
    if (ret < 0)
        return ret;
    print_heading("\nVar Screen Info:");
    printf("Xres - %d\n", (int)varinfo->xres);
    printf("Yres - %d\n", (int)varinfo->yres);
    printf("Xres Virtual - %d\n", (int)varinfo->xres_virtual);
    printf("Yres Virtual - %d\n", (int)varinfo->yres_virtual);
    printf("nonstd       - %d\n", (int)varinfo->nonstd);
    printf("Bits Per Pixel - %d\n", (int)varinfo->bits_per_pixel);
    print_channel("blue", &varinfo->blue);
    print_channel("red", &varinfo->red);
    print_channel("green", &varinfo->green);
    print_channel("trans", &varinfo->transp);
    return 0;
}

int32_t get_regparams(int display_fd, struct socfb_region_params *regp) {
    int32_t ret = fb_query(display_fd, SOCFB_GET_REGION_PARAMS, regp, "Can not get region params\n");
    if (ret < 0)
        return ret;
    print_heading("\nReg Params Info:  ");
    printf("region %d postion %d x %d prioirty %d\n", regp->ridx, regp->pos_x, regp->pos_y, regp->priority);
    printf("first %d last %d\n", (int)regp->firstregion, (int)regp->lastregion);
    printf("sc en %d sten en %d\n", (int)regp->scalaren, (int)regp->stencilingen);
    printf("tran en %d, type %d, key %d\n", (int)regp->transen, (int)regp->transtype, (int)regp->transcolor);
    printf("blend %d alpha %d\n", (int)regp->blendtype, regp->blendalpha);
    printf("bb en %d alpha %d\n", (int)regp->bben, regp->bbalpha);
    return 0;
}

/* Each row is as long as a line of the screen and the next row starts on the next line, so bars
 * on a line length that is not a multiple of 16 (530 pixels are 2120 bytes) end with their line
 * instead of running on into the next line and, on the second screen, out of the mapping. */
void fill_color_bar(unsigned char *addr, int width, int height) {
    // Rounded down: 720 lines give bands of 90 rows and 320 give 40. With a height not divisible
    // by 8, up to seven rows at the bottom stay as they were.
    int rows = height / 8;
    // width is in bytes, not pixels: 2120 bytes make 530 pixels of four bytes.
    int words = width / 4;
    int band, row, k;

    for (band = 0; band < 8; band++) {
        uint32_t pixel = ((uint32_t)alpha << 24) | ((uint32_t)rgb[band] & 0x00FFFFFFu);
        for (row = 0; row < rows; row++) {
            unsigned char *line = addr + (size_t)(band * rows + row) * (size_t)width;
            for (k = 0; k < words; k++)
                memcpy(line + (size_t)k * 4, &pixel, sizeof pixel);
        }
    }
}

/* 32-bit ARGB, two screens high; every other field stays as read, the panning offsets too. */
static void set_argb_mode(struct fb_var_screeninfo *varinfo, uint32_t gfxId) {
    // Paired by position with the offsets below, which match the pixel layout of fill_color_bar:
    // alpha in bits 24 to 31, then red, green and blue.
    struct fb_bitfield *channel[4] = {&varinfo->red, &varinfo->green, &varinfo->blue, &varinfo->transp};
    const uint32_t offset[4] = {16, 8, 0, 24};
    int c;

    varinfo->xres = gfxId == 0 ? 1280 : 530;
    varinfo->yres = gfxId == 0 ? 720 : 320;
    varinfo->xres_virtual = varinfo->xres;
    // The second half is the room for the second screen that the task maps and fills.
    varinfo->yres_virtual = varinfo->yres * 2;
    varinfo->bits_per_pixel = 32;
    for (c = 0; c < 4; c++) {
        channel[c]->offset = offset[c];
        channel[c]->length = 8;
        channel[c]->msb_right = 0;
    }
}

// threadsArg must point to an IL_CLIENT_GFX_PRIVATE that lives until terminateDone is set. The
// function does not return: it ends the calling thread.
void IL_ClientFbDevAppTask(void *threadsArg) {
    IL_CLIENT_GFX_PRIVATE *gfx = (IL_CLIENT_GFX_PRIVATE *)threadsArg;
    int32_t display_fd;
    struct fb_fix_screeninfo fixinfo;
    struct fb_var_screeninfo varinfo;
    struct fb_var_screeninfo org_varinfo;
    struct socfb_region_params regp;
    struct socfb_region_params oldregp;
    int32_t buffersize;
    unsigned char *buffer_addr[2];
    int32_t dummy;
    int32_t i;

    alpha = 0x50;

    /* With standard input closed the device may well open on descriptor 0: only a negative
     * result is a failure. */
    display_fd = fbdev_open(gfx->gfxId == 0 ? display_dev_name_fb0 : display_dev_name_fb1, O_RDWR);
    if (display_fd < 0) {
        perror("Could not open device\n");
        goto done;
    }

    // Up to the mode change nothing on the device has been altered, so failures here only close
    // it.
    if (get_fixinfo(display_fd, &fixinfo) != 0)
        goto close_device;
    if (get_varinfo(display_fd, &varinfo) != 0)
        goto close_device;
    // Saved before set_argb_mode edits varinfo in place; restore_mode writes this copy back.
    memcpy(&org_varinfo, &varinfo, sizeof varinfo);
    if (get_regparams(display_fd, &regp) != 0)
        goto close_device;

    set_argb_mode(&varinfo, gfx->gfxId);
    if (fbdev_ioctl(display_fd, FBIOPUT_VSCREENINFO, &varinfo) < 0) {
        perror("Error setting variable information.\n");
        goto close_device;
    }

    // Read again because the line length depends on the new mode, and both the mapping and the
    // bars are sized by it. From here on a failure must also put the old mode back.
    if (get_varinfo(display_fd, &varinfo) != 0 || get_fixinfo(display_fd, &fixinfo) != 0 ||
        get_regparams(display_fd, &regp) != 0)
        goto restore_mode;
    // The loop changes regp, so the region's state is kept here for restore_region.
    memcpy(&oldregp, &regp, sizeof regp);

    // Bytes in one screen: 320 lines of 2120 bytes are 678400, and the mapping takes twice that.
    buffersize = (int32_t)(fixinfo.line_length * varinfo.yres);
    buffer_addr[0] = (unsigned char *)fbdev_mmap(NULL, (size_t)buffersize * 2, PROT_READ | PROT_WRITE,
                                                 MAP_SHARED, display_fd, 0);
    if (buffer_addr[0] == MAP_FAILED) {
        puts("MMap Failed.");
        goto restore_region;
    }
    buffer_addr[1] = buffer_addr[0] + buffersize;
    // Both screens get the same bars, as the panning offsets were left as read.
    fill_color_bar(buffer_addr[0], (int)fixinfo.line_length, (int)varinfo.yres);
    fill_color_bar(buffer_addr[1], (int)fixinfo.line_length, (int)varinfo.yres);
    dummy = 0;
    i = 0;

    for (;;) {
        if (fbdev_ioctl(display_fd, FBIOGET_VSCREENINFO, &varinfo) < 0) {
            perror("ger varinfo failed.\n");
            break;
        }
        // True on passes 0, 128, 256 and so on, so the first switch comes at once and later ones
        // every 128 syncs.
        if ((i & 0x7F) == 0) {
            // Any type other than SOCFB_BLENDING_NO goes to that one first. The other region
            // parameters are sent back as they were read.
            regp.blendtype = regp.blendtype == SOCFB_BLENDING_NO ? SOCFB_BLENDING_PIXEL : SOCFB_BLENDING_NO;
            if (fbdev_ioctl(display_fd, SOCFB_SET_REGION_PARAMS, &regp) < 0) {
                perror("can not set params.\n");
                break;
            }
        }
        // Paces the loop at one pass per sync, which also bounds how long a stop request waits to
        // be seen.
        if (fbdev_ioctl(display_fd, FBIO_WAITFORVSYNC, &dummy) < 0) {
            perror("wait vsync failed.\n");
            break;
        }
        /* Only the low seven bits count, so the counter may wrap, without a signed overflow. */
        i = (int32_t)((uint32_t)i + 1u);
        if (gfx->terminateGfx.load() != 0)
            break;
    }
    // Failures inside the loop break to here too, so the mapping is released and the device
    // restored on those paths as well.
    fbdev_munmap(buffer_addr[0], (size_t)buffersize * 2);

restore_region:
    // The region goes back before the mode, since its parameters were read under the new mode. A
    // failure is only reported, so that the remaining steps still run.
    if (fbdev_ioctl(display_fd, SOCFB_SET_REGION_PARAMS, &oldregp) < 0)
        perror("Error set reg params.\n");
restore_mode:
    if (fbdev_ioctl(display_fd, FBIOPUT_VSCREENINFO, &org_varinfo) < 0)
        perror("Error setting variable information.\n");
close_device:
    fbdev_close(display_fd);
done:
    // Reached on every path, even when the device did not open. gfx is not touched after this
    // store; pthread_exit passes on only the pointer's value.
    gfx->terminateDone.store(1);
    pthread_exit(threadsArg);
}
