// One whole iteration of the client streaming a 1920 x 1080 NV12 file of 120 frames through the
// emulated scaler, beside its two halves alone over the same working set: the emulated conversion
// (six input and six output buffers, pitches 2048 in and 3840 out) and the file read into the
// input buffers. All in frames per second.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <frame_convert.h>

#include "ilclient.h"

namespace {

constexpr uint32_t kWidth = 1920, kHeight = 1080, kInPitch = 2048, kOutPitch = 3840;
constexpr int kFrames = 120;
constexpr size_t kFrame = size_t(kWidth) * kHeight * 3 / 2;
constexpr size_t kInSize = size_t(kInPitch) * kHeight * 3 / 2, kOutSize = 4147200;

// The stream, made once per run and held in the page cache.
const std::string &stream() {
    static std::string path;
    if (path.empty()) {
        char tmpl[] = "/tmp/quellar-bench-XXXXXX";
        int fd = mkstemp(tmpl);
        std::vector<uint8_t> frame(kFrame);
        for (int n = 0; n < kFrames; ++n) {
            for (size_t i = 0; i < kFrame; ++i)
                frame[i] = uint8_t(i * 7 + n);
            if (write(fd, frame.data(), frame.size()) != (ssize_t)frame.size())
                std::abort();
        }
        close(fd);
        path = tmpl;
        std::atexit([] { unlink(path.c_str()); });
    }
    return path;
}

void BM_ConversionAlone(benchmark::State &state) {
    std::vector<std::vector<uint8_t>> in(6, std::vector<uint8_t>(kInSize, 0x80)),
        out(6, std::vector<uint8_t>(kOutSize, 0));
    size_t n = 0;
    for (auto _ : state) {
        size_t b = n++ % 6;
        uint32_t rows = vproc::convertNv12ToYcbycr({in[b].data(), kInSize, kInPitch},
                                                   {out[b].data(), kOutSize, kOutPitch}, kWidth, kHeight);
        benchmark::DoNotOptimize(rows);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ConversionAlone)->Name("conversion_alone_1080p")->UseRealTime();

// The read task's share alone: the file read frame by frame into six buffers in turn.
void BM_ReadAlone(benchmark::State &state) {
    std::vector<std::vector<uint8_t>> in(6, std::vector<uint8_t>(kInSize, 0x80));
    FILE *f = fopen(stream().c_str(), "rb");
    size_t n = 0;
    for (auto _ : state) {
        if (fread(in[n++ % 6].data(), 1, kFrame, f) != kFrame)
            rewind(f);
        benchmark::ClobberMemory();
    }
    fclose(f);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReadAlone)->Name("file_read_alone_1080p")->UseRealTime();

void BM_Iteration(benchmark::State &state) {
    OMX_Init();
    IL_ARGS args{};
    snprintf(args.input_file, sizeof args.input_file, "%s", stream().c_str());
    args.width = kWidth;
    args.height = kHeight;
    args.frame_rate = 30;
    // The iteration's console lines go nowhere; the benchmark's own report stays on stdout.
    fflush(stdout);
    int console = dup(STDOUT_FILENO);
    int null = open("/dev/null", O_WRONLY);
    for (auto _ : state) {
        dup2(null, STDOUT_FILENO);
        Quellar_Example(&args);
        fflush(stdout);
        dup2(console, STDOUT_FILENO);
    }
    close(null);
    close(console);
    state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_Iteration)->Name("iteration_120_frames_1080p")->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

BENCHMARK_MAIN();
