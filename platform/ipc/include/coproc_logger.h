// The logger configuration that each emulated co-processor's configuration server keeps.
#pragma once

#include <cstdint>

#include <coretype.h>

namespace coproc {

struct LoggerConfig {
    int32_t enableAnalysisEvents = 0;
    int32_t debugLevel = 0;
    int32_t enableStatusLogger = 0;
    uint32_t requests = 0; // configure requests taken since the core was last attached
};

// The configuration core holds now (or held when it was stopped); all zero for a core out of range.
LoggerConfig loggerConfig(CoreType core);

} // namespace coproc
