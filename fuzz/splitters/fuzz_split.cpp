// Fuzzes one splitter (FUZZ_CODEC): the first two input bytes choose the caller's buffer size,
// the third whether the rest is the stream as it stands (bit 0 set) or in the short form below.
// Every unit must fit the buffer, match the cut rules and the stream's bytes, and the units
// together must be the whole stream.
#include <split_ops.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using splittest::Codec;

constexpr Codec kCodec = Codec::FUZZ_CODEC;
using K = splittest::Ops<kCodec>;

void check(bool ok)
{
    if (!ok)
        __builtin_trap();
}

// The stream: the input's bytes, except that FE n stands for n * 8 filler bytes (FE 00 for FE
// itself), so that short inputs reach across many blocks.
std::vector<uint8_t> expand(const uint8_t *in, size_t n)
{
    std::vector<uint8_t> s;
    for (size_t i = 0; i < n; ++i) {
        if (in[i] != 0xFE || i + 1 == n) {
            s.push_back(in[i]);
        } else if (in[++i] == 0) {
            s.push_back(0xFE);
        } else {
            s.insert(s.end(), in[i] * 8u, 0xAA);
        }
    }
    return s;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // The end-of-stream text would flood the fuzzer's output.
    check(std::freopen("/dev/null", "w", stdout) != nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 3)
        return 0;
    const uint32_t p = static_cast<uint32_t>(splitmodel::patternLength(kCodec));
    const uint32_t sel = data[0] | data[1] << 8;
    // Mostly small buffers, which cut units into pieces; sometimes one from just under the 1 MiB
    // working buffer to 5 MiB, which takes units longer than the working buffer.
    const uint32_t bufSize = sel >= 0xF000 ? (1u << 20) - 2048 + (sel & 0xFFF) * 1024 : p + sel % 2100;
    std::vector<uint8_t> bytes = data[2] & 1 ? std::vector<uint8_t>(data + 3, data + size)
                                             : expand(data + 3, size - 3);
    const uint8_t *s = bytes.data();
    const size_t n = bytes.size();

    FILE *f = fmemopen(bytes.data(), n, "rb");
    check(f != nullptr);
    K::Ctx ctx{};
    K::init(&ctx, f);
    std::vector<uint8_t> buf(bufSize);
    ctx.buff_in = buf.data();
    ctx.buff_size = bufSize;

    const std::vector<uint32_t> want = splitmodel::lengths(kCodec, s, n, bufSize);
    size_t at = 0, units = 0;
    for (uint32_t len; (len = K::next(&ctx)) != 0;) {
        check(len <= bufSize);
        check(units < want.size() && len == want[units]);
        check(std::memcmp(buf.data(), s + at, len) == 0);
        check(ctx.idx <= splitmodel::savedSize(kCodec));
        at += len;
        ++units;
    }
    check(units == want.size() && at == n);
    check(K::next(&ctx) == 0);

    std::free(ctx.working_frame);
    std::free(ctx.savedbuff);
    std::fclose(f);
    return 0;
}
