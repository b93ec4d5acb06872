// The SoC's co-processor table: one row per core, driving both the host's bring-up and the firmware.
#include "coprocs.h"

namespace coproc {

const Coproc kCoprocs[CoreType_NUM] = {
    {CoreType_DSP, 0, "LogConfigServerDsp", 2},
    {CoreType_CODEC, 1, "LogConfigServerCodec", 4},
    {CoreType_VPROC, 2, "LogConfigServerVproc", 5},
};

static_assert(CoreType_NUM <= msgq::kHostProc, "co-processor ids come before the host's");

} // namespace coproc
