/* The framebuffer devices as the host sees them: open, ioctl, mmap, munmap and close with the
 * kernel's meaning, results and errno. On this platform they reach the emulated SoC framebuffer
 * driver, which serves "/dev/fb0" and "/dev/fb1" (every other path is ENOENT). */
#ifndef FBDEV_H
#define FBDEV_H

#include <stddef.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

int fbdev_open(const char *path, int flags);
int fbdev_close(int fd);
int fbdev_ioctl(int fd, unsigned long request, void *arg);
void *fbdev_mmap(void *addr, size_t length, int prot, int flags, int fd, off_t offset);
int fbdev_munmap(void *addr, size_t length);

#ifdef __cplusplus
}
#endif

#endif
