// Frames through the scaler: converted as the channel says, inside the buffers as allocated,
// with their time stamps, flags and the end of the stream carried to the output.
#include "frame_reference.h"
#include "scaler_fixture.h"
#include "test_thread.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace omxtest {
namespace {

// Sends NV12 frames through the scaler and compares the output with ycbycrOf byte by byte, and the
// header fields with those of the input. A conversion takes one buffer from each port; the input
// comes back first, then the output, then an event if the input ended the stream. Most of the
// tests run on one thread and read these from c.rec, while the last puts its own callbacks in
// place and feeds the two ports from two threads. Geometry is one case of the first test, with the
// sizes declared, those allocated and the rows that must result.
struct Geometry {
    const char *what;
    OMX_U32 width, height, inPitch, outPitch;
    OMX_U32 inSize, outSize; // allocated
    OMX_U32 offset;          // where the frame starts in the input
    OMX_U32 rows;            // converted
};

TEST_F(ScalerTest, AFrameIsConvertedAsTheChannelSays) {
    // The rows follow from the bytes left after the offset. In the second case 325 - 5 = 320 bytes
    // hold 8 luma rows of 32 and 2 chroma rows, enough for 4 rows. In the last, chroma starts at
    // 2048 * 720 = 1474560 of 1520640 bytes; the 46080 left hold 22 chroma rows of 2048 and 1024
    // bytes, less than the 1280 a further row needs, so 44 rows are converted, although the output
    // has room for 480.
    const Geometry cases[] = {
        {"padded rows, input offset", 40, 6, 48, 96, 48 * 9 + 16, 96 * 6 + 10, 16, 6},
        {"input ends in the chroma", 32, 8, 32, 64, 32 * 10 + 5, 64 * 8, 5, 4},
        {"offset past the buffer", 32, 8, 32, 64, 64, 64 * 8, 65, 0},
        // The client's 1280 x 720: input lines of 11 x 128 bytes while the pitch says 2048,
        // output buffers of 1280 x 720 x 2 bytes while the pitch says 3840.
        {"1280x720 as the client allocates", 1280, 720, 2048, 3840, 11 * 128 * 720 * 3 / 2,
         1280 * 720 * 2, 0, 44},
    };
    for (const Geometry &g : cases) {
        SCOPED_TRACE(g.what);
        ScalerClient c;
        c.geometry(g.width, g.height, g.inPitch, g.outPitch);
        c.toIdle(2, g.inSize, g.outSize);
        c.toExecuting();
        OMX_BUFFERHEADERTYPE *in = c.in[0], *out = c.out[0];
        // An offset of 65 in a buffer of 64 bytes is cut to 64, which leaves a length of 0 and
        // nothing to fill.
        fillNv12(in->pBuffer + std::min(g.offset, g.inSize),
                 g.inSize - std::min(g.offset, g.inSize), g.height, g.inPitch);
        // ycbycrOf starts from the same value, so the comparison also fails if row padding or a
        // row past the last converted one is written.
        std::memset(out->pBuffer, kUntouched, g.outSize);
        in->nOffset = g.offset;
        // With the offset past the buffer this gives 0 + 1 = 1: a length of 0 would make it an
        // empty input, which takes no output.
        in->nFilledLen = g.inSize - std::min(g.offset, g.inSize) + 1; // the length is not the bound
        in->nAllocLen = 1; // nor is the client's copy of the allocated length
        in->nTimeStamp = 0x123456789LL;
        in->nFlags = OMX_BUFFERFLAG_ENDOFFRAME;
        ASSERT_EQ(OMX_FillThisBuffer(c.h, out), OMX_ErrorNone);
        ASSERT_EQ(OMX_EmptyThisBuffer(c.h, in), OMX_ErrorNone);
        Callback emptied = c.rec.next();
        EXPECT_EQ(emptied.kind, Callback::EmptyBufferDone);
        EXPECT_EQ(emptied.buffer, in);
        EXPECT_EQ(emptied.seen.nFilledLen, 0u); // consumed
        Callback filled = c.rec.next();
        ASSERT_EQ(filled.kind, Callback::FillBufferDone);
        EXPECT_EQ(filled.buffer, out);
        // The length ends with the pixels of the last row, without its padding: 40 x 6 at a pitch
        // of 96 gives 5 * 96 + 80 = 560.
        OMX_U32 want = g.rows ? (g.rows - 1) * g.outPitch + 2 * g.width : 0;
        EXPECT_EQ(filled.seen.nFilledLen, want);
        EXPECT_EQ(filled.seen.nOffset, 0u);
        EXPECT_EQ(filled.seen.nTimeStamp, 0x123456789LL);
        EXPECT_EQ(filled.seen.nFlags, static_cast<OMX_U32>(OMX_BUFFERFLAG_ENDOFFRAME));
        std::vector<uint8_t> expect = ycbycrOf(in->pBuffer + g.offset, g.width, g.height, g.inPitch,
                                               g.outPitch, g.outSize, g.rows);
        EXPECT_TRUE(std::equal(expect.begin(), expect.end(), out->pBuffer));
        EXPECT_TRUE(c.rec.drained());
    }
}

TEST_F(ScalerTest, InputsAndOutputsPairInTheOrderGiven) {
    ScalerClient c;
    c.geometry(8, 2, 8, 16);
    c.toIdle(3, 24, 32);
    c.toExecuting();
    for (int i = 0; i < 3; ++i) {
        fillNv12(c.in[i]->pBuffer, 24, 2, 8, 10 * i);
        c.in[i]->nFilledLen = 24;
        c.in[i]->nTimeStamp = i;
        ASSERT_EQ(OMX_EmptyThisBuffer(c.h, c.in[i]), OMX_ErrorNone);
    }
    // The outputs go in backwards, so in[0] must end up in out[2]; pairing by index instead of by
    // arrival would show in both the header and the seeded content.
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(OMX_FillThisBuffer(c.h, c.out[2 - i]), OMX_ErrorNone);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(c.rec.next().buffer, c.in[i]);
        Callback f = c.rec.next();
        EXPECT_EQ(f.buffer, c.out[2 - i]);
        EXPECT_EQ(f.seen.nTimeStamp, i);
        std::vector<uint8_t> expect = ycbycrOf(c.in[i]->pBuffer, 8, 2, 8, 16, 32, 2);
        EXPECT_TRUE(std::equal(expect.begin(), expect.end(), f.buffer->pBuffer));
    }
}

// The end of the stream: the output carries the flag, then the component says so.
TEST_F(ScalerTest, EndOfStreamReachesTheOutputAndIsReported) {
    struct Case {
        const char *what;
        // A length of 0 still takes an output if the end-of-stream flag is set: the flag travels
        // on a buffer of length 0.
        OMX_U32 filled;
        OMX_U32 flags;
        bool outputFirst;
        OMX_U32 outLength;
    } cases[] = {
        {"with a frame", 24, OMX_BUFFERFLAG_EOS, true, 32},
        {"with a frame, output later", 24, OMX_BUFFERFLAG_EOS, false, 32},
        {"alone", 0, OMX_BUFFERFLAG_EOS, true, 0},
        {"with another flag", 24, OMX_BUFFERFLAG_EOS | OMX_BUFFERFLAG_ENDOFFRAME, true, 32},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        ScalerClient c;
        c.geometry(8, 2, 8, 16);
        c.toIdle(2, 24, 32);
        c.toExecuting();
        c.in[0]->nFilledLen = k.filled;
        c.in[0]->nFlags = k.flags;
        c.in[0]->nTimeStamp = 99;
        if (k.outputFirst) {
            ASSERT_EQ(OMX_FillThisBuffer(c.h, c.out[0]), OMX_ErrorNone);
        }
        ASSERT_EQ(OMX_EmptyThisBuffer(c.h, c.in[0]), OMX_ErrorNone);
        if (!k.outputFirst) {
            ASSERT_EQ(OMX_FillThisBuffer(c.h, c.out[0]), OMX_ErrorNone);
        }
        EXPECT_EQ(c.rec.next().kind, Callback::EmptyBufferDone);
        Callback f = c.rec.next();
        ASSERT_EQ(f.kind, Callback::FillBufferDone);
        EXPECT_EQ(f.seen.nFlags, k.flags);
        EXPECT_EQ(f.seen.nFilledLen, k.outLength);
        EXPECT_EQ(f.seen.nTimeStamp, 99);
        // The event names the output port and carries all flags of the buffer, not the
        // end-of-stream bit alone.
        EXPECT_TRUE(isEvent(c.rec.next(), OMX_EventBufferFlag, kOut, k.flags));
        EXPECT_TRUE(c.rec.drained());
    }
}

// An input without data or end of stream carries nothing: it comes back and takes no output.
TEST_F(ScalerTest, AnEmptyInputTakesNoOutput) {
    ScalerClient c;
    c.toIdle(2, 64, 64);
    c.toExecuting();
    ASSERT_EQ(OMX_FillThisBuffer(c.h, c.out[0]), OMX_ErrorNone);
    c.in[0]->nFilledLen = 0;
    ASSERT_EQ(OMX_EmptyThisBuffer(c.h, c.in[0]), OMX_ErrorNone);
    EXPECT_EQ(c.rec.next().buffer, c.in[0]);
    // Leaving Executing makes the component give back what it holds. That out[0] comes only now,
    // with length 0, shows that the empty input did not use it up.
    ASSERT_EQ(c.send(OMX_CommandStateSet, OMX_StateIdle), OMX_ErrorNone);
    Callback back = c.rec.next();
    EXPECT_EQ(back.buffer, c.out[0]);
    EXPECT_EQ(back.seen.nFilledLen, 0u);
    EXPECT_TRUE(isEvent(c.rec.next(), OMX_EventCmdComplete, OMX_CommandStateSet, OMX_StateIdle));
}

// A stream as the client runs one: a task refills and resends every input that comes back,
// another hands every output back, while the callbacks only pass headers on.
TEST_F(ScalerTest, AStreamRunsThroughWithTwoTasks) {
    constexpr OMX_U32 kFrames = 60, kW = 32, kH = 4, kInSize = kW * kH * 3 / 2,
                      kOutSize = 2 * kW * kH;
    struct Queue {
        std::mutex lock;
        std::condition_variable more;
        std::deque<OMX_BUFFERHEADERTYPE *> headers;
        void put(OMX_BUFFERHEADERTYPE *h) {
            std::lock_guard<std::mutex> hold(lock);
            headers.push_back(h);
            more.notify_one();
        }
        OMX_BUFFERHEADERTYPE *take() {
            std::unique_lock<std::mutex> hold(lock);
            deadline::await(more, hold, [&] { return !headers.empty(); }, "a buffer back from the scaler");
            OMX_BUFFERHEADERTYPE *h = headers.front();
            headers.pop_front();
            return h;
        }
    };
    // What the callbacks reach through their app pointer. It is declared before the client and so
    // destroyed after it, which keeps it valid for any callback while the client exists.
    struct Stream {
        Queue emptied, filled;
        std::mutex lock;
        std::condition_variable ended;
        bool eos = false;
    } s;
    OMX_CALLBACKTYPE cb = {
        [](OMX_HANDLETYPE, OMX_PTR app, OMX_EVENTTYPE e, OMX_U32, OMX_U32 flags, OMX_PTR) {
            auto *st = static_cast<Stream *>(app);
            if (e == OMX_EventBufferFlag && flags == OMX_BUFFERFLAG_EOS) {
                std::lock_guard<std::mutex> hold(st->lock);
                st->eos = true;
                st->ended.notify_all();
            }
            return OMX_ErrorNone;
        },
        [](OMX_HANDLETYPE, OMX_PTR app, OMX_BUFFERHEADERTYPE *h) {
            static_cast<Stream *>(app)->emptied.put(h);
            return OMX_ErrorNone;
        },
        [](OMX_HANDLETYPE, OMX_PTR app, OMX_BUFFERHEADERTYPE *h) {
            static_cast<Stream *>(app)->filled.put(h);
            return OMX_ErrorNone;
        },
    };
    ScalerClient c;
    c.geometry(kW, kH, kW, 2 * kW);
    c.toIdle(6, kInSize, kOutSize);
    c.toExecuting();
    // From here on the callbacks only pass the headers on, as the client's do.
    OMX_HANDLETYPE h = c.h;
    ASSERT_EQ(static_cast<OMX_COMPONENTTYPE *>(h)->SetCallbacks(h, &cb, &s), OMX_ErrorNone);
    std::vector<OMX_BUFFERHEADERTYPE *> in = c.in, out = c.out;
    TestThread reader([&] {
        OMX_U32 sent = 0;
        auto send = [&](OMX_BUFFERHEADERTYPE *b) {
            // sent is both the seed and the time stamp, so it may go up only after both are set:
            // the last frame has time stamp 59 and, as sent becomes 60, the end-of-stream flag.
            fillNv12(b->pBuffer, kInSize, kH, kW, sent);
            b->nFilledLen = kInSize;
            b->nTimeStamp = sent;
            b->nFlags = ++sent == kFrames ? OMX_BUFFERFLAG_EOS : 0;
            EXPECT_EQ(OMX_EmptyThisBuffer(h, b), OMX_ErrorNone);
        };
        for (OMX_BUFFERHEADERTYPE *b : in)
            send(b);
        while (sent < kFrames)
            send(s.emptied.take());
    });
    std::vector<std::vector<uint8_t>> frames;
    TestThread writer([&] {
        for (OMX_BUFFERHEADERTYPE *b : out)
            EXPECT_EQ(OMX_FillThisBuffer(h, b), OMX_ErrorNone);
        for (;;) {
            OMX_BUFFERHEADERTYPE *b = s.filled.take();
            EXPECT_EQ(b->nTimeStamp, static_cast<OMX_TICKS>(frames.size()));
            // Copied before the buffer is handed back, since the scaler may then write the next
            // frame into it.
            frames.emplace_back(b->pBuffer, b->pBuffer + b->nFilledLen);
            if (b->nFlags & OMX_BUFFERFLAG_EOS)
                return;
            EXPECT_EQ(OMX_FillThisBuffer(h, b), OMX_ErrorNone);
        }
    });
    reader.join();
    writer.join();
    {
        // The event follows the output that carries the flag, so the writer can be done before eos
        // is set.
        std::unique_lock<std::mutex> hold(s.lock);
        deadline::await(s.ended, hold, [&] { return s.eos; }, "the end-of-stream event");
    }
    // Stops the test here if frames are missing, as the loop below indexes all of them.
    ASSERT_EQ(frames.size(), kFrames);
    std::vector<uint8_t> nv12(kInSize);
    for (OMX_U32 i = 0; i < kFrames; ++i) {
        fillNv12(nv12.data(), kInSize, kH, kW, i);
        EXPECT_EQ(frames[i], ycbycrOf(nv12.data(), kW, kH, kW, 2 * kW, kOutSize, kH)) << i;
    }
}

} // namespace
} // namespace omxtest
