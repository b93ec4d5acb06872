// Each splitter over a 64 MiB stream held in memory, for two picture sizes.
#include <split_ops.h>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

namespace {

using splittest::Codec;
using splittest::Ops;

const size_t kStreamSize = 64u << 20;

// Compressed-looking bytes (no two zeros in a row, so no start code) with a picture start code
// every `every` bytes and the codec's opening header in front.
std::vector<uint8_t> makeStream(Codec c, size_t every)
{
    std::vector<uint8_t> s(kStreamSize);
    std::mt19937 rng(7);
    for (size_t i = 0; i < s.size(); ++i) {
        s[i] = static_cast<uint8_t>(rng());
        if (s[i] == 0 && i && s[i - 1] == 0)
            s[i] = 1;
    }
    splitmodel::Codes k = splitmodel::codesOf(c);
    std::memcpy(s.data(), k.opening.data(), 4);
    for (size_t at = 16; at + 4 <= s.size(); at += every) {
        s[at - 1] = 0xFF; // a zero before would make the code start a byte early
        std::memcpy(s.data() + at, k.picture.data(), 4);
    }
    return s;
}

template <Codec C> void BM_Split(benchmark::State &state)
{
    using K = Ops<C>;
    std::vector<uint8_t> s = makeStream(C, static_cast<size_t>(state.range(0)));
    std::vector<uint8_t> out(1u << 20);
    size_t units = 0;

    // The end-of-stream text goes to /dev/null while the splitter runs.
    std::fflush(stdout);
    int saved = dup(STDOUT_FILENO);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    for (auto _ : state) {
        FILE *f = fmemopen(s.data(), s.size(), "rb");
        typename K::Ctx ctx{};
        K::init(&ctx, f);
        ctx.buff_in = out.data();
        ctx.buff_size = static_cast<uint32_t>(out.size());
        size_t total = 0;
        for (uint32_t n; (n = K::next(&ctx)) != 0;) {
            total += n;
            ++units;
        }
        benchmark::DoNotOptimize(total);
        std::free(ctx.working_frame);
        std::free(ctx.savedbuff);
        std::fclose(f);
        if (total != s.size())
            state.SkipWithError("the units are not the whole stream");
    }
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    close(null);

    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.size()));
    state.counters["units"] = static_cast<double>(units / state.iterations());
}

BENCHMARK_TEMPLATE(BM_Split, Codec::H263)->Arg(2048)->Arg(32768)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Split, Codec::VC1)->Arg(2048)->Arg(32768)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Split, Codec::Mpeg4)->Arg(2048)->Arg(32768)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Split, Codec::Mpeg2)->Arg(2048)->Arg(32768)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
