// The limits of the buffers: small pictures, units larger than the caller's buffer or than the
// working buffer, no buffer, no file. Nothing may be written out of bounds or lost.
#include "split_harness.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

namespace {

using namespace splittest;

const Codec kCodecs[] = {Codec::H263, Codec::VC1, Codec::Mpeg4, Codec::Mpeg2};

std::string nameOf(const testing::TestParamInfo<Codec> &i) { return codecName(i.param); }

struct Limits : testing::TestWithParam<Codec> {};

// Units shorter than a block once made the carry grow by the difference at every call, until it
// overran the carry buffer. Units still come one per call, and the carry stays about a block.
TEST_P(Limits, SmallPicturesKeepTheCarrySmall)
{
    Codec c = GetParam();
    Bytes data = pictures(c, 60000, 300);
    Split s = runSplitter(c, data, Options());
    EXPECT_EQ(s.lengths(), std::vector<uint32_t>(200, 300));
    EXPECT_EQ(s.joined, data);
    for (const Call &call : s.calls)
        ASSERT_LE(call.carry, 1024 + 2 * splitmodel::patternLength(c));
}

// A unit larger than buff_in comes in pieces that fit it; the cuts of the stream stay where
// they are, and the pieces together are the stream.
TEST_P(Limits, UnitsLargerThanTheBufferComeInPieces)
{
    Codec c = GetParam();
    const uint32_t p = static_cast<uint32_t>(splitmodel::patternLength(c));
    std::mt19937 rng(99);
    std::vector<Bytes> inputs = {pictures(c, 6000, 1500), pictures(c, 3000, 300)};
    for (int i = 0; i < 4; ++i) {
        Bytes d(2000 + rng() % 3000);
        for (uint8_t &b : d)
            b = rng() % 3 ? 0 : static_cast<uint8_t>(rng() % 4 ? 1 : rng());
        inputs.push_back(d);
    }
    for (uint32_t bufSize : {p, p + 1, 7u, 100u, 299u, 300u, 301u, 1023u, 1024u, 1025u, 1499u,
                             4096u}) {
        for (const Bytes &data : inputs) {
            Options o;
            o.bufSize = bufSize;
            Split s = runSplitter(c, data, o);
            ASSERT_FALSE(s.overran) << "buffer " << bufSize;
            EXPECT_EQ(s.joined, data) << "buffer " << bufSize;
            EXPECT_EQ(s.lengths(), modelLengths(c, data, bufSize)) << "buffer " << bufSize;
            EXPECT_EQ(s.afterEnd, 0u);
        }
    }
}

// Units larger than the 1 MiB working buffer come whole while buff_in holds them, and in pieces
// that fit it when it does not; the carry stays within savedbuff all the while.
TEST_P(Limits, UnitsLargerThanTheWorkingBuffer)
{
    Codec c = GetParam();
    Codes k = codesOf(c);
    Bytes data = stream(3u << 20, {{0, k.opening},
                                   {10, k.picture},
                                   {1100000, k.picture},
                                   {(5u << 20) / 2, k.picture}});
    for (uint32_t bufSize : {1000000u, 1048576u, 1048577u, 1400000u, 1600000u, 4u << 20}) {
        Options o;
        o.bufSize = bufSize;
        Split s = runSplitter(c, data, o);
        ASSERT_FALSE(s.overran) << "buffer " << bufSize;
        EXPECT_EQ(s.joined, data) << "buffer " << bufSize;
        EXPECT_EQ(s.lengths(), modelLengths(c, data, bufSize)) << "buffer " << bufSize;
        for (const Call &call : s.calls)
            ASSERT_LE(call.carry, 1024 + 2 * splitmodel::patternLength(c)) << "buffer " << bufSize;
    }
}

INSTANTIATE_TEST_SUITE_P(Splitters, Limits, testing::ValuesIn(kCodecs), nameOf);

// The contexts that can give no unit: no file, no buffer. They give 0, print nothing and, where
// a stream is open, leave it to a call with a buffer.
template <typename T> struct NoUnit : testing::Test {};
TYPED_TEST_SUITE(NoUnit, AllCodecs);

TYPED_TEST(NoUnit, ZeroFilledContextGivesNothing)
{
    using K = Ops<TypeParam::codec>;
    typename K::Ctx ctx{}, before{};
    uint32_t given;
    std::string out;
    {
        StdoutTap tap;
        given = K::next(&ctx);
        out = tap.take();
    }
    EXPECT_EQ(given, 0u);
    EXPECT_EQ(out, "");
    EXPECT_EQ(std::memcmp(&ctx, &before, sizeof ctx), 0);
}

TYPED_TEST(NoUnit, NullFileGivesNothing)
{
    using K = Ops<TypeParam::codec>;
    typename K::Ctx ctx{};
    uint8_t buf[64];
    uint32_t given;
    std::string out;
    {
        StdoutTap tap;
        K::init(&ctx, nullptr);
        ctx.buff_in = buf;
        ctx.buff_size = sizeof buf;
        given = K::next(&ctx);
        out = tap.take();
    }
    EXPECT_EQ(given, 0u);
    EXPECT_EQ(out, "");
    EXPECT_EQ(ctx.fp, nullptr);
    std::free(ctx.working_frame);
    std::free(ctx.savedbuff);
}

// No buffer gives nothing, silently; a buffer too small for a start code is refused with a
// line. Either way the stream stays where it was, for a call with a buffer.
TYPED_TEST(NoUnit, NoBufferGivesNothingAndKeepsTheStream)
{
    constexpr Codec c = TypeParam::codec;
    using K = Ops<c>;
    const uint32_t p = static_cast<uint32_t>(splitmodel::patternLength(c));
    auto refusal = [&](uint32_t size) {
        char line[80];
        std::snprintf(line, sizeof line, "Error: buff_size %u is smaller than a start code of %u bytes\n",
                      size, p);
        return std::string(line);
    };
    Bytes data = pictures(c, 5000, 1000);
    FILE *f = openBytes(data);
    typename K::Ctx ctx{};
    K::init(&ctx, f);
    Bytes buf(8192);
    struct Case {
        uint8_t *in;
        uint32_t size;
        std::string out;
    } cases[] = {{nullptr, 8192, ""}, {buf.data(), 0, refusal(0)}, {buf.data(), p - 1, refusal(p - 1)}};
    for (const Case &k : cases) {
        ctx.buff_in = k.in;
        ctx.buff_size = k.size;
        typename K::Ctx before = ctx;
        uint32_t given;
        std::string out;
        {
            StdoutTap tap;
            given = K::next(&ctx);
            out = tap.take();
        }
        EXPECT_EQ(given, 0u) << "buffer size " << k.size;
        EXPECT_EQ(out, k.out);
        EXPECT_EQ(std::memcmp(&ctx, &before, sizeof ctx), 0);
    }
    ctx.buff_in = buf.data();
    ctx.buff_size = static_cast<uint32_t>(buf.size());
    Bytes joined;
    std::vector<uint32_t> lengths;
    {
        StdoutTap tap;
        for (uint32_t n; (n = K::next(&ctx)) != 0;) {
            lengths.push_back(n);
            joined.insert(joined.end(), buf.begin(), buf.begin() + n);
        }
    }
    EXPECT_EQ(lengths, std::vector<uint32_t>(5, 1000));
    EXPECT_EQ(joined, data);
    std::free(ctx.working_frame);
    std::free(ctx.savedbuff);
    std::fclose(f);
}

} // namespace
