// Decode_GetNextFrameSize over a 64 MiB byte stream in the page cache: an SPS, a PPS and an IDR
// picture every 25 pictures, two slices per picture, 8 to 64 KiB of random payload per picture
// with emulation prevention, as an encoder writes it.
#include "es_parser.h"

#include <benchmark/benchmark.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <vector>

namespace {

const size_t STREAM_BYTES = 64u << 20;

struct Writer {
    std::vector<uint8_t> b;
    uint32_t r = 2463534242u;
    int zeros = 0;

    uint8_t random()
    {
        r ^= r << 13;
        r ^= r >> 17;
        r ^= r << 5;
        return (uint8_t)(r >> 11);
    }
    void payload(uint8_t v)
    {
        if (zeros >= 2 && v <= 3) {
            b.push_back(3);
            zeros = 0;
        }
        b.push_back(v);
        zeros = v == 0 ? zeros + 1 : 0;
    }
    void unit(uint8_t header, uint8_t next, size_t len, bool fourByte)
    {
        if (fourByte)
            b.push_back(0);
        b.insert(b.end(), {0, 0, 1, header, next});
        zeros = 0;
        for (size_t k = 0; k < len; ++k)
            payload(random());
        if (b.back() == 0)
            b.push_back(0x80); // trailing bits: a unit never ends in 00
    }
};

std::vector<uint8_t> MakeStream()
{
    Writer w;
    for (unsigned pic = 0; w.b.size() < STREAM_BYTES; ++pic) {
        bool idr = pic % 25 == 0;
        if (idr) {
            w.unit(0x67, 0x64, 20, true);
            w.unit(0x68, 0xEB, 4, true);
        }
        size_t len = 8192 + (w.random() | w.random() << 8) % 57344;
        w.unit(idr ? 0x65 : 0x41, 0x88, len / 2, true);
        w.unit(idr ? 0x65 : 0x41, 0x21, len / 2, false);
    }
    w.b.resize(STREAM_BYTES);
    return w.b;
}

struct StreamFile {
    FILE *f = nullptr;

    StreamFile()
    {
        std::vector<uint8_t> s = MakeStream();
        f = tmpfile();
        if (!f || fwrite(s.data(), 1, s.size(), f) != s.size()) {
            fprintf(stderr, "cannot write the stream file\n");
            exit(1);
        }
        fflush(f);
    }
    ~StreamFile() { fclose(f); }
};

void BM_GetNextFrameSize(benchmark::State &state)
{
    static StreamFile file;
    std::vector<uint8_t> out(8u << 20);
    H264_ParsingCtx pc{};
    Decode_ParserInit(&pc, file.f);
    size_t chunks = 0;
    for (auto _ : state) {
        Decode_VDEC_Reset_Parser(&pc);
        pc.outBuf.ptr = out.data();
        pc.outBuf.bufsize = (int32_t)out.size();
        chunks = 0;
        while (Decode_GetNextFrameSize(&pc) != 0)
            ++chunks;
        benchmark::DoNotOptimize(chunks);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)STREAM_BYTES);
    state.counters["chunks"] = (double)chunks;
    free(pc.readBuf);
}
BENCHMARK(BM_GetNextFrameSize)->Unit(benchmark::kMillisecond)->MinWarmUpTime(0.5);

} // namespace

BENCHMARK_MAIN();
