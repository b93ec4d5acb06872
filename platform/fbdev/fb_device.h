// One framebuffer device of the emulated SoC: its mode, the fixed information that follows from
// it, its graphics region and its video memory.
#pragma once

#include <linux/fb.h>
#include <socfb.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fbemu {

struct Call;

// What a device is built with: the display it drives, its memory and its power-on state.
struct DeviceModel {
    const char *path;
    const char *id;
    unsigned long smemStart;
    size_t vram;           // bytes of video memory; a mode that needs more is refused
    uint32_t displayWidth; // the largest visible resolution
    uint32_t displayHeight;
    fb_var_screeninfo powerOnVar;
    socfb_region_params powerOnRegion;
};

class FbDevice {
public:
    explicit FbDevice(const DeviceModel &model);
    ~FbDevice();
    FbDevice(const FbDevice &) = delete;
    FbDevice &operator=(const FbDevice &) = delete;

    void powerOn();

    // Serves one request other than the vertical-sync wait: 0, or the errno of its failure. What
    // the caller wrote goes into *call.
    int request(unsigned long request, void *arg, Call *call);

    // 0 when the device takes var as its mode, else EINVAL; then var becomes the mode.
    int setMode(const fb_var_screeninfo &var);

    // Lines padded to a multiple of bytes from now on, the current mode's too: 0, or EINVAL when
    // bytes is 0 or the current mode would no longer fit.
    int setLineAlignment(uint32_t bytes);

    const DeviceModel &model() const { return model_; }
    int memfd() const { return memfd_; }
    const fb_var_screeninfo &var() const { return var_; }
    const fb_fix_screeninfo &fix() const { return fix_; }
    const socfb_region_params &region() const { return region_; }
    void setRegion(const socfb_region_params &r) { region_ = r; }

    std::vector<uint8_t> memory() const;
    void fillMemory(uint8_t value);

private:
    bool takes(const fb_var_screeninfo &var, uint32_t lineAlign) const;
    uint64_t lineLength(const fb_var_screeninfo &var, uint32_t lineAlign) const;
    int setRegionChecked(const socfb_region_params &r);

    const DeviceModel &model_;
    int memfd_ = -1;
    uint32_t lineAlign_ = 1;
    fb_var_screeninfo var_{};
    fb_fix_screeninfo fix_{};
    socfb_region_params region_{};
};

// The two devices of the SoC.
extern const DeviceModel kFb0;
extern const DeviceModel kFb1;

} // namespace fbemu
