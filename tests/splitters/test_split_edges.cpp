// The splitters at their edges: pictures larger than the working buffer, callers that set only
// what the records ask of them, buffers too small for a start code, frame-first streams behind
// zero bytes.
#include "split_harness.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

namespace {

using namespace splittest;

// A code behind `zeros` zero bytes, at the start of a stream.
Bytes behindZeros(size_t zeros, const Bytes &code)
{
    Bytes b(zeros, 0x00);
    b.insert(b.end(), code.begin(), code.end());
    return b;
}

// Three pictures 1500 bytes apart, the first behind `zeros` zero bytes at the stream's start.
Bytes frameFirst(size_t zeros, const Bytes &frame)
{
    return stream(4500, {{0, behindZeros(zeros, frame)}, {1500, frame}, {3000, frame}});
}

struct Edge {
    const char *name;
    Codec codec;
    std::function<Bytes()> data;
    Options options;
    std::vector<uint32_t> lengths;
    std::string out = kEndText; // all that the calls print
};
void PrintTo(const Edge &e, std::ostream *os) { *os << e.name; }

Options buffer(uint32_t size, bool set = true, uint32_t fill = 0)
{
    Options o;
    o.bufSize = size;
    o.setBufSize = set;
    o.fill = fill;
    return o;
}

std::vector<Edge> edges()
{
    const uint32_t mib = 1u << 20;
    return {
        // A picture longer than the 1 MiB working buffer comes whole when buff_in holds it.
        {"PictureOverTheWorkingBufferComesWhole", Codec::VC1,
         [] {
             return stream(3200000, {{0, kVc1Seq}, {20, kVc1Frame}, {1500000, kVc1Frame},
                                     {3000000, kVc1Frame}});
         },
         buffer(4 * mib), {1500000, 1500000, 200000}},
        // Longer than buff_size: pieces of buff_size + 1 - 4 bytes, the cuts where they were.
        {"PictureOverBuffSizeComesInPieces", Codec::Mpeg2,
         [] { return stream(1600000, {{0, kSeq}, {20, kPic}, {1500000, kPic}}); },
         buffer(1200000), {1199997, 300003, 100000}},
        // Init, then buff_in, then the calls: nothing sets buff_size but the init.
        {"ZeroFilledContextSetUpAsTheRecordsSay", Codec::H263,
         [] { return pictures(Codec::H263, 5000, 1000); }, buffer(mib, false, 0),
         {1000, 1000, 1000, 1000, 1000}},
        {"UsedMemorySetUpAsTheRecordsSay", Codec::Mpeg4,
         [] { return pictures(Codec::Mpeg4, 5000, 1000); }, buffer(mib, false, 2),
         {1000, 1000, 1000, 1000, 1000}},
        // A buffer that cannot hold a start code is refused, not taken for an empty stream.
        {"BuffSizeBelowThePatternIsRefused", Codec::Mpeg2,
         [] { return pictures(Codec::Mpeg2, 5000, 1000); }, buffer(3), {},
         "Error: buff_size 3 is smaller than a start code of 4 bytes\n"},
        {"BuffSizeZeroIsRefused", Codec::H263, [] { return pictures(Codec::H263, 5000, 1000); },
         buffer(0), {}, "Error: buff_size 0 is smaller than a start code of 3 bytes\n"},
        // A frame-first stream: one picture per unit, whatever zero bytes come first.
        {"Mpeg4FourByteFormOfTheFirstVop", Codec::Mpeg4, [] { return frameFirst(1, kVop); },
         buffer(mib), {1500, 1500, 1500}},
        {"Mpeg4TwoZerosBeforeTheFirstVop", Codec::Mpeg4, [] { return frameFirst(2, kVop); },
         buffer(mib), {1500, 1500, 1500}},
        {"Vc1FourByteFormOfTheFirstFrame", Codec::VC1, [] { return frameFirst(1, kVc1Frame); },
         buffer(mib), {1500, 1500, 1500}},
        {"Vc1ThreeZerosBeforeTheFirstFrame", Codec::VC1,
         [] { return frameFirst(3, kVc1Frame); }, buffer(mib), {1500, 1500, 1500}},
    };
}

struct Edges : testing::TestWithParam<Edge> {};

TEST_P(Edges, GiveTheirUnits)
{
    const Edge &e = GetParam();
    Bytes data = e.data();
    Split s = runSplitter(e.codec, data, e.options);
    ASSERT_FALSE(s.overran);
    EXPECT_EQ(s.lengths(), e.lengths);
    EXPECT_EQ(s.out(), e.out);
    if (!e.lengths.empty()) {
        EXPECT_EQ(s.joined, data) << "the units together are the stream";
        EXPECT_EQ(modelLengths(e.codec, data, e.options.bufSize), e.lengths);
    }
}

INSTANTIATE_TEST_SUITE_P(Splitters, Edges, testing::ValuesIn(edges()),
                         [](const testing::TestParamInfo<Edge> &i) { return i.param.name; });

// Every init leaves buff_size at 1 MiB, whatever the context held before.
template <typename T> struct Init : testing::Test {};
TYPED_TEST_SUITE(Init, AllCodecs);

TYPED_TEST(Init, SetsTheDefaultBuffSize)
{
    using K = Ops<TypeParam::codec>;
    for (int fill : {0x00, 0x02, 0xA5}) {
        Bytes data = pictures(TypeParam::codec, 100, 50);
        FILE *f = openBytes(data);
        typename K::Ctx ctx;
        std::memset(&ctx, fill, sizeof ctx);
        K::init(&ctx, f);
        EXPECT_EQ(ctx.buff_size, 1048576u) << "memory held " << fill;
        std::free(ctx.working_frame);
        std::free(ctx.savedbuff);
        std::fclose(f);
    }
}

} // namespace
