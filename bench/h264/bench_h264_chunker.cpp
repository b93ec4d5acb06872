// Decode_GetNextFrameSize over a real encoder stream read through a file, as callers read one,
// with ffmpeg's pass over the same file beside it.
#include "es_parser.h"

#include <bench_streams.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <vector>

namespace {

const int kFrames = 150;

std::string H264()
{
    return benchstreams::Encoded("ipb.h264", "1920x1080", kFrames,
                                 {"-c:v", "libx264", "-preset", "veryfast", "-crf", "20", "-g", "50", "-bf", "2",
                                  "-f", "h264"});
}

// Every iteration is one whole pass over the stream: the parser reads the file to its end, so each
// pass opens it anew and starts from a zeroed context, and that setup is timed too.
void Chunk(benchmark::State &state, std::string path)
{
    std::vector<uint8_t> out(8u << 20);
    size_t chunks = 0;
    for (auto _ : state) {
        FILE *f = fopen(path.c_str(), "rb");
        H264_ParsingCtx pc{};
        Decode_ParserInit(&pc, f);
        pc.outBuf.ptr = out.data();
        pc.outBuf.bufsize = (int32_t)out.size();
        // Reset per pass, so the check below and the counter see the count of one pass, not a
        // running sum.
        chunks = 0;
        while (Decode_GetNextFrameSize(&pc) != 0)
            ++chunks;
        benchmark::DoNotOptimize(chunks);
        free(pc.readBuf);
        fclose(f);
        if (chunks != (size_t)kFrames)
            state.SkipWithError("not one chunk per picture");
    }
    // Stream bytes times passes gives the bytes_per_second whose median the closing table prints.
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)benchstreams::SizeOf(path));
    state.counters["chunks"] = (double)chunks;
}

} // namespace

int main(int argc, char **argv)
{
    benchstreams::Register("H.264", Chunk, H264);
    return benchstreams::Main(argc, argv);
}
