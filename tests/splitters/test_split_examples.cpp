// Laid-out streams: where each splitter cuts, what it carries, and what it prints.
#include "split_harness.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>

namespace {

using namespace splittest;

// Checks the splitters on synthetic streams in three ways: tables of streams with hand-worked
// answers, a start code moved byte by byte over the block ends, and random streams compared with
// the model. In these the data goes through runSplitter, which records the calls, and the unit
// lengths and joined bytes are then compared with what was expected. A last typed test drives init
// and next directly, because it has to see what reaches standard output between two steps.
struct Example {
    const char *name;
    Codec codec;
    Bytes data;
    std::vector<uint32_t> lengths;
    int endCall;                  // the call (from 0) that prints the end text
    std::vector<uint32_t> carries; // idx after each call that gives a unit (empty: not checked)
    std::vector<uint32_t> states;  // count or flagSEQ after each such call (empty: not checked)
    // The default stands for no read error, as no stream is that long.
    size_t failAt = SIZE_MAX;
};

// The end text belongs to the call that meets the end of the file, which need not be the last one
// to give a unit. H263ShortFile has 500 bytes, less than one block, so call 0 prints it although
// call 1 still gives 300 bytes. In Mpeg2ZeroStuffingStaysBehind five zeros start at 998 and the 1
// stands at 1003; the code takes just the last two zeros, so the cut falls at 1001.
std::vector<Example> examples()
{
    // A carry is what had been read beyond the cut. Reading goes in blocks of 1024 bytes after a
    // pre-read of the pattern's length. H263File12000 has read 3 + 5 * 1024 = 5123 bytes when it
    // cuts at 5000, which leaves 123, and 9219 when it cuts at 9000, which leaves 219.
    // Mpeg4File6000 pre-reads 4 bytes: 2052 - 2000 = 52, then 4100 - 4000 = 100.
    return {
        {"H263File12000", Codec::H263, stream(12000, {{0, kPsc}, {5000, kPsc}, {9000, kPsc}}),
         {5000, 4000, 3000}, 2, {123, 219, 0}, {}},
        {"Mpeg4File6000", Codec::Mpeg4,
         stream(6000, {{0, kVos}, {10, kVol}, {30, kVop}, {2000, kVop}, {4000, kVop}}),
         {2000, 2000, 2000}, 2, {52, 100, 0}, {2, 3, 3}},
        {"Mpeg2File12000", Codec::Mpeg2,
         stream(12000, {{0, kSeq}, {100, kGop}, {120, kPic}, {3000, kPic}, {6000, kSeq},
                        {6100, kGop}, {6120, kPic}, {9000, kPic}}),
         {3000, 3000, 3000, 3000}, 3, {}, {0, 1, 0, 0}},
        {"Mpeg4OpensWithVop", Codec::Mpeg4, stream(4500, {{0, kVop}, {1500, kVop}, {3000, kVop}}),
         {1500, 1500, 1500}, 2, {}, {2, 3, 3}},
        {"Vc1OpensWithFrame", Codec::VC1,
         stream(4500, {{0, kVc1Frame}, {1500, kVc1Frame}, {3000, kVc1Frame}}),
         {1500, 1500, 1500}, 2, {}, {2, 3, 3}},
        {"Vc1HeadersTravelBeforeTheirFrame", Codec::VC1,
         stream(6000, {{0, kVc1Seq}, {20, kVc1Entry}, {40, kVc1Frame}, {2000, kVc1Frame},
                       {3970, kVc1Seq}, {3990, kVc1Entry}, {4000, kVc1Frame}}),
         {2000, 2000, 2000}, 2, {}, {2, 3, 3}},
        {"Mpeg4GovTravelsBeforeItsVop", Codec::Mpeg4,
         stream(3000, {{0, kVos}, {30, kVop}, {1990, kGov}, {2000, kVop}}), {2000, 1000}, 1, {},
         {}},
        {"Mpeg2GopAloneTravelsBeforeItsPicture", Codec::Mpeg2,
         stream(7000, {{0, kSeq}, {20, kPic}, {2990, kGop}, {3000, kPic}, {5000, kPic}}),
         {3000, 2000, 2000}, 2, {}, {}},
        {"Mpeg2ExtensionsAndSecondSequenceHeader", Codec::Mpeg2,
         stream(5000, {{0, kSeq}, {12, kExt}, {30, kPic}, {40, kExt}, {2000, kSeq},
                       {2010, kSeq}, {2020, kPic}, {2030, kExt}, {4000, kPic}}),
         {2000, 2000, 1000}, 2, {}, {1, 0, 0}},
        {"Mpeg2ZeroStuffingStaysBehind", Codec::Mpeg2,
         stream(3000, {{0, kSeq}, {20, kPic}, {998, {0, 0, 0, 0, 0, 1, 0}}}), {1001, 1999}, 1,
         {}, {}},
        {"H263Code83CutsCode84DoesNot", Codec::H263,
         stream(2000, {{0, kPsc}, {500, kGbsc}, {700, kH263End}, {1000, kPsc83}}), {1000, 1000},
         1, {}, {}},
        {"Mpeg4CodeAcrossBlockEnd", Codec::Mpeg4,
         stream(4000, {{0, kVos}, {30, kVop}, {1026, kVop}, {2500, kVop}}), {1026, 1474, 1500}, 2,
         {}, {}},
        {"Vc1CodeAcrossBlockEnd", Codec::VC1,
         stream(4000, {{0, kVc1Seq}, {30, kVc1Frame}, {1026, kVc1Frame}, {2500, kVc1Frame}}),
         {1026, 1474, 1500}, 2, {}, {}},
        {"Mpeg2CodeAcrossBlockEnd", Codec::Mpeg2,
         stream(4000, {{0, kSeq}, {30, kPic}, {1026, kPic}, {2500, kPic}}), {1026, 1474, 1500}, 2,
         {}, {}},
        {"H263CodeAcrossBlockEnd", Codec::H263, stream(3000, {{0, kPsc}, {1025, kPsc}}),
         {1025, 1975}, 1, {}, {}},
        {"H263CodeAtBlockEnd", Codec::H263, stream(3000, {{0, kPsc}, {1024, kPsc}}), {1024, 1976},
         1, {}, {}},
        {"H263FileOfOneBlockAndPreRead", Codec::H263, stream(1027, {{0, kPsc}, {500, kPsc}}),
         {500, 527}, 1, {500 + 27, 0}, {}},
        {"H263ShortFile", Codec::H263, stream(500, {{0, kPsc}, {200, kPsc}}), {200, 300}, 0,
         {300, 0}, {}},
        {"Mpeg2ShortFile", Codec::Mpeg2, stream(900, {{0, kSeq}, {20, kPic}, {400, kPic}}),
         {400, 500}, 0, {}, {}},
        {"H263EndingCodeInShortLastBlock", Codec::H263,
         stream(1500, {{0, kPsc}, {1200, kPsc}, {1400, kPsc}}), {1200, 200, 100}, 0, {}, {}},
        {"Mpeg4FileShorterThanItsPattern", Codec::Mpeg4, Bytes{0x00, 0x00, 0x01}, {3}, 0, {0},
         {}},
        {"H263EmptyFile", Codec::H263, Bytes{}, {}, 0, {}, {}},
        {"Vc1EmptyFile", Codec::VC1, Bytes{}, {}, 0, {}, {}},
        {"Mpeg4EmptyFile", Codec::Mpeg4, Bytes{}, {}, 0, {}, {}},
        {"Mpeg2EmptyFile", Codec::Mpeg2, Bytes{}, {}, 0, {}, {}},
        {"Mpeg4ReadErrorEndsTheStream", Codec::Mpeg4,
         stream(6000, {{0, kVos}, {30, kVop}, {2000, kVop}, {4000, kVop}}), {2000, 1000}, 1, {},
         {}, 3000},
    };
}

// GoogleTest finds this by argument lookup and prints the name in place of the raw bytes of the
// struct.
void PrintTo(const Example &e, std::ostream *os) { *os << e.name; }

struct Examples : testing::TestWithParam<Example> {};

TEST_P(Examples, CutsCarriesAndPrintsAsLaidOut)
{
    const Example &e = GetParam();
    Options o;
    o.failAt = e.failAt;
    Split s = runSplitter(e.codec, e.data, o);
    EXPECT_EQ(s.lengths(), e.lengths);
    ASSERT_FALSE(s.overran);
    // With a read error the units can cover just the bytes before it: failAt 3000 in a stream of
    // 6000 leaves 3000, given as 2000 and 1000. Without one, min picks the whole size.
    Bytes read(e.data.begin(), e.data.begin() + std::min(e.failAt, e.data.size()));
    EXPECT_EQ(s.joined, read) << "the units together are the stream";
    EXPECT_EQ(s.afterEnd, 0u);
    for (size_t i = 0; i < s.calls.size(); ++i)
        EXPECT_EQ(s.calls[i].out, static_cast<int>(i) == e.endCall ? kEndText : "") << "call " << i;
    if (!e.carries.empty() || !e.states.empty()) {
        // The length check above does not stop the test, so the loop is also bounded by the calls
        // that were made. A carries or states list that is not empty needs an entry for each
        // length, as it is indexed without a check.
        for (size_t i = 0; i < e.lengths.size() && i < s.calls.size(); ++i) {
            if (!e.carries.empty()) {
                EXPECT_EQ(s.calls[i].carry, e.carries[i]) << "carry after call " << i;
            }
            if (!e.states.empty()) {
                EXPECT_EQ(s.calls[i].state, e.states[i]) << "state after call " << i;
            }
        }
    }
    // The laid-out answers are the cut rules applied to the whole stream.
    EXPECT_EQ(modelLengths(e.codec, read), e.lengths);
}

INSTANTIATE_TEST_SUITE_P(Splitters, Examples, testing::ValuesIn(examples()),
                         [](const testing::TestParamInfo<Example> &i) { return i.param.name; });

// A unit's ending start code at every offset around the first two block ends is found there.
struct AcrossBlockEnds : testing::TestWithParam<Codec> {};

TEST_P(AcrossBlockEnds, EveryOffsetCutsWhereTheCodeBegins)
{
    Codec c = GetParam();
    Bytes opening, frame;
    switch (c) {
    case Codec::H263: opening = kPsc; frame = kPsc; break;
    case Codec::VC1: opening = kVc1Seq; frame = kVc1Frame; break;
    case Codec::Mpeg4: opening = kVos; frame = kVop; break;
    case Codec::Mpeg2: opening = kSeq; frame = kPic; break;
    }
    // Reads end at 1024 and 2048 plus the pre-read of 3 or 4 bytes. Eight bytes to either side of
    // the base therefore cover codes that end before such a point, lie across it and begin after
    // it.
    for (size_t base : {1024u, 2048u}) {
        for (size_t at = base - 8; at <= base + 8; ++at) {
            // The frame at 10 gives the first unit its picture. Without it, the code at `at` would
            // be the first picture after the header and would cut nothing.
            Bytes data = stream(4000, {{0, opening}, {10, frame}, {at, frame}});
            Split s = runSplitter(c, data, Options());
            // For a code at 1024 this is {1024, 2976}, and for H.263 below {10, 1014, 2976}.
            std::vector<uint32_t> want = {static_cast<uint32_t>(at),
                                          static_cast<uint32_t>(4000 - at)};
            if (c == Codec::H263) // the code at 10 is a picture of its own
                want = {10, static_cast<uint32_t>(at - 10), static_cast<uint32_t>(4000 - at)};
            EXPECT_EQ(s.lengths(), want) << "code at " << at;
            EXPECT_EQ(s.joined, data);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Splitters, AcrossBlockEnds,
                         testing::Values(Codec::H263, Codec::VC1, Codec::Mpeg4, Codec::Mpeg2),
                         [](const testing::TestParamInfo<Codec> &i) { return codecName(i.param); });

// Streams dense with start codes, near misses and zero runs cut exactly where the rules say.
Bytes denseStream(std::mt19937 &rng, size_t n)
{
    static const uint8_t kBytes[] = {0x00, 0x00, 0x00, 0x00, 0x01, 0x80, 0x81, 0x83,
                                     0x84, 0xB3, 0xB6, 0x0D, 0xB8, 0x20, 0x02, 0xFF};
    Bytes s(n);
    // Three bytes in four come from the table, where zero fills four of the sixteen places to make
    // zero runs common; the rest take any value.
    for (uint8_t &b : s)
        b = rng() % 4 ? kBytes[rng() % sizeof kBytes] : static_cast<uint8_t>(rng());
    return s;
}

struct Dense : testing::TestWithParam<Codec> {};

TEST_P(Dense, UnitsAreTheCutRulesOverTheWholeStream)
{
    Codec c = GetParam();
    // The fixed seed gives the same streams on every run, so the round number in a failure message
    // is enough to find the stream again.
    std::mt19937 rng(1234);
    for (int round = 0; round < 150; ++round) {
        // Lengths run from 0 to 5999, so empty streams and ones that end inside the first block
        // can come up too.
        Bytes data = denseStream(rng, rng() % 6000);
        Split s = runSplitter(c, data, Options());
        // The model sees the whole stream at once while the splitter works block by block, so a
        // difference points at the block handling or at the rule itself. The assertion ends the
        // test at the first bad round.
        ASSERT_EQ(s.lengths(), modelLengths(c, data)) << "round " << round;
        ASSERT_EQ(s.joined, data) << "round " << round;
        ASSERT_EQ(s.afterEnd, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Splitters, Dense,
                         testing::Values(Codec::H263, Codec::VC1, Codec::Mpeg4, Codec::Mpeg2),
                         [](const testing::TestParamInfo<Codec> &i) { return codecName(i.param); });

} // namespace

namespace {

// MPEG-2 hands standard output on after each unit; the others leave it buffered.
template <typename T> struct Flush : testing::Test {};
TYPED_TEST_SUITE(Flush, AllCodecs);

TYPED_TEST(Flush, OnlyMpeg2FlushesAfterAUnit)
{
    constexpr Codec c = TypeParam::codec;
    using K = Ops<c>;
    Bytes data = pictures(c, 5000, 1000);
    FILE *f = openBytes(data);
    typename K::Ctx ctx{};
    Bytes buf(4096);
    uint32_t n;
    std::string written;
    {
        StdoutTap tap;
        K::init(&ctx, f);
        // Set after init, because init puts its own default into buff_size.
        ctx.buff_in = buf.data();
        ctx.buff_size = static_cast<uint32_t>(buf.size());
        // Printed after init and without a newline, so that only the call to next can push it out
        // of the stdio buffer.
        std::printf("pending");
        n = K::next(&ctx);
        // This take must not flush by itself, or "pending" would turn up for every codec and the
        // comparison below would tell nothing.
        written = tap.take(false);
    }
    // The stream has five pictures, so this is an ordinary unit and not the one that meets the end
    // of the file.
    EXPECT_EQ(n, 1000u);
    EXPECT_EQ(written, c == Codec::Mpeg2 ? "pending" : "");
    // Init allocated these two buffers and Ops has no closing function, so the test frees them,
    // and closes the file it opened.
    std::free(ctx.working_frame);
    std::free(ctx.savedbuff);
    std::fclose(f);
}

} // namespace
