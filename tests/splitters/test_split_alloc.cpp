// Failed buffer allocations in the inits: the report, and a context that gives no unit.
// The test links with malloc wrapped, so that chosen allocations of the splitters fail.
#include "split_harness.h"

#include <gtest/gtest.h>

#include <cstdlib>

// Makes chosen mallocs return null while a splitter's init runs, then checks its messages and that
// the context gives no unit and leaves the file unread. The wrapper numbers the calls and looks
// each number up in a mask; the test sets both just before init and clears the mask just after.
extern "C" void *__real_malloc(size_t n);

namespace {

unsigned gFailMask; // bit k set: the k-th malloc from now on fails
unsigned gCalls;

} // namespace

extern "C" void *__wrap_malloc(size_t n)
{
    unsigned k = gCalls++;
    // A shift by the full width of the type is undefined, so calls from the 33rd on skip the mask
    // and succeed.
    if (k < 32 && (gFailMask >> k) & 1)
        return nullptr;
    return __real_malloc(n);
}

namespace {

using namespace splittest;

template <typename T> struct FailedAllocation : testing::Test {
    static std::string name()
    {
        switch (T::codec) {
        case Codec::H263: return "H263";
        case Codec::VC1: return "VC1";
        case Codec::Mpeg4: return "mpeg4";
        case Codec::Mpeg2: return "mpeg2";
        }
        return "";
    }
};
TYPED_TEST_SUITE(FailedAllocation, AllCodecs);

TYPED_TEST(FailedAllocation, ReportsAndGivesNoUnit)
{
    using K = Ops<TypeParam::codec>;
    const std::string n = TestFixture::name();
    const std::string readText = n + " Parser read buf memory allocation failed\n";
    const std::string savedText = n + " Parser saved buf memory allocation failed\n";
    struct Case {
        unsigned mask;
        // Mask 3 expects both texts, so init must try the second allocation even after the first
        // has failed.
        std::string out;
    } cases[] = {{1, readText}, {2, savedText}, {3, readText + savedText}};
    Bytes data = pictures(TypeParam::codec, 3000, 1000);
    for (const Case &c : cases) {
        FILE *f = openBytes(data);
        typename K::Ctx ctx{};
        uint8_t buf[4096];
        std::string initOut, splitOut;
        uint32_t given = 0;
        {
            StdoutTap tap;
            // Restarted after the tap is built, so that bit 0 stands for init's own first malloc.
            gCalls = 0;
            gFailMask = c.mask;
            K::init(&ctx, f);
            gFailMask = 0;
            initOut = tap.take();
            ctx.buff_in = buf;
            ctx.buff_size = sizeof buf;
            given = K::next(&ctx) + K::next(&ctx);
            splitOut = tap.take();
        }
        EXPECT_EQ(initOut, c.out) << "mask " << c.mask;
        // Both pointers must be null even when one allocation succeeded, as with masks 1 and 2.
        EXPECT_EQ(ctx.working_frame, nullptr);
        EXPECT_EQ(ctx.savedbuff, nullptr);
        EXPECT_EQ(given, 0u);
        EXPECT_EQ(splitOut, "");
        // The spare byte would show a file longer than the data.
        Bytes rest(data.size() + 1);
        rest.resize(std::fread(rest.data(), 1, rest.size(), f));
        EXPECT_EQ(rest, data) << "nothing read";
        std::fclose(f);
    }
}

} // namespace
