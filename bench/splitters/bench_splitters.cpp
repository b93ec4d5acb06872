// Each splitter over a real encoder stream read through a file, as callers read one, with
// ffmpeg's pass over the same file beside it. VC-1 has no encoder here: its stream is the MPEG-4
// one with every start code renamed to VC-1's, so it has no ffmpeg figure.
#include "bench_streams.h"

#include <split_ops.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using splittest::Codec;
using splittest::Ops;

std::string Mpeg2()
{
    return benchstreams::Encoded("ibp.m2v", "1920x1080", 150,
                                 {"-c:v", "mpeg2video", "-g", "12", "-bf", "2", "-q:v", "3", "-f", "mpeg2video"});
}
std::string Mpeg4()
{
    return benchstreams::Encoded("ibp.m4v", "1920x1080", 150,
                                 {"-c:v", "mpeg4", "-g", "12", "-bf", "2", "-q:v", "3", "-f", "m4v"});
}
std::string H263()
{
    return benchstreams::Encoded("ip.h263", "1408x1152", 150, {"-c:v", "h263", "-g", "12", "-q:v", "3", "-f", "h263"});
}
// The MPEG-4 stream with its sequence, object layer and VOP start codes renamed to VC-1's
// sequence, entry-point and frame start codes.
std::string Vc1()
{
    static std::string path = [] {
        std::string from = Mpeg4(), to = benchstreams::Folder() + "/renamed.vc1";
        FILE *in = fopen(from.c_str(), "rb"), *out = fopen(to.c_str(), "wb");
        if (!in || !out) {
            perror("renamed stream");
            exit(1);
        }
        std::vector<unsigned char> b(benchstreams::SizeOf(from));
        if (fread(b.data(), 1, b.size(), in) != b.size())
            exit(1);
        for (size_t i = 3; i < b.size(); ++i) {
            if (b[i - 3] != 0 || b[i - 2] != 0 || b[i - 1] != 1)
                continue;
            if (b[i] == 0xB0)
                b[i] = 0x0F;
            else if (b[i] == 0xB5)
                b[i] = 0x0E;
            else if (b[i] == 0xB6)
                b[i] = 0x0D;
        }
        fwrite(b.data(), 1, b.size(), out);
        fclose(in);
        fclose(out);
        return to;
    }();
    return path;
}

template <Codec C> void Split(benchmark::State &state, std::string path)
{
    using K = Ops<C>;
    std::vector<uint8_t> out(8u << 20);
    const size_t size = benchstreams::SizeOf(path);
    size_t units = 0;
    // The end-of-stream text goes to /dev/null while the splitter runs.
    fflush(stdout);
    int saved = dup(STDOUT_FILENO);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    for (auto _ : state) {
        FILE *f = fopen(path.c_str(), "rb");
        typename K::Ctx ctx{};
        K::init(&ctx, f);
        ctx.buff_in = out.data();
        ctx.buff_size = (uint32_t)out.size();
        size_t total = 0;
        units = 0;
        for (uint32_t n; (n = K::next(&ctx)) != 0;) {
            total += n;
            ++units;
        }
        benchmark::DoNotOptimize(total);
        free(ctx.working_frame);
        free(ctx.savedbuff);
        fclose(f);
        if (total != size)
            state.SkipWithError("the units are not the whole stream");
    }
    fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    close(null);
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)size);
    state.counters["units"] = (double)units;
}

} // namespace

int main(int argc, char **argv)
{
    benchstreams::Register("MPEG-2", Split<Codec::Mpeg2>, Mpeg2);
    benchstreams::Register("MPEG-4", Split<Codec::Mpeg4>, Mpeg4);
    benchstreams::Register("H.263", Split<Codec::H263>, H263);
    benchstreams::Register("VC-1", Split<Codec::VC1>, Vc1, false);
    return benchstreams::Main(argc, argv);
}
