#include "ilclient.h"

#include <fcntl.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "capture.h"
#include "deadline.h"

namespace {

// What the component leaves in an input header that it gives back: not what the task sent.
constexpr OMX_U32 kReturnedFilled = 0, kReturnedOffset = 2, kReturnedFlags = OMX_BUFFERFLAG_ENDOFFRAME;

// A component stand-in: every input is consumed at once and, with an output buffer queued,
// produces one output. It records what the tasks hand it.
struct FakeComponent {
    OMX_COMPONENTTYPE handle{};
    IL_CLIENT_COMP_PRIVATE *client = nullptr;
    std::mutex lock;
    std::deque<OMX_BUFFERHEADERTYPE *> outputs; // queued with FillThisBuffer, not yet filled
    unsigned framesWaiting = 0;                  // consumed inputs without an output yet
    struct Sent {
        OMX_U32 filled, alloc, offset, flags, port;
        unsigned char first;
    };
    std::vector<Sent> sent;
    unsigned fills = 0;
    unsigned refuseEmptyFrom = 0; // refuse the Nth EmptyThisBuffer and later (0: never)
    unsigned refuseFillUpTo = 0;  // refuse the first N FillThisBuffer calls
    unsigned refuseFillAt = 0;    // refuse the Nth FillThisBuffer call (0: never)
    bool holdOutputs = false;     // keep every output buffer until returnOne() or returnAll()
    OMX_BUFFERHEADERTYPE *refused = nullptr; // the first buffer refused

    static FakeComponent *of(OMX_HANDLETYPE h) { return static_cast<FakeComponent *>(static_cast<OMX_COMPONENTTYPE *>(h)->pComponentPrivate); }

    static OMX_ERRORTYPE Empty(OMX_HANDLETYPE h, OMX_BUFFERHEADERTYPE *b) {
        FakeComponent *f = of(h);
        OMX_BUFFERHEADERTYPE *out = nullptr;
        {
            std::lock_guard<std::mutex> g(f->lock);
            if (f->refuseEmptyFrom && f->sent.size() + 1 >= f->refuseEmptyFrom) {
                if (!f->refused)
                    f->refused = b;
                return OMX_ErrorInsufficientResources;
            }
            f->sent.push_back({b->nFilledLen, b->nAllocLen, b->nOffset, b->nFlags, b->nInputPortIndex, b->pBuffer[0]});
            b->nFilledLen = kReturnedFilled;
            b->nOffset = kReturnedOffset;
            b->nFlags = kReturnedFlags;
            if (!f->outputs.empty()) {
                out = f->outputs.front();
                f->outputs.pop_front();
            } else {
                ++f->framesWaiting;
            }
        }
        IL_ClientCbEmptyBufferDone(h, f->client, b);
        if (out)
            IL_ClientCbFillBufferDone(h, f->client, out);
        return OMX_ErrorNone;
    }

    static OMX_ERRORTYPE Fill(OMX_HANDLETYPE h, OMX_BUFFERHEADERTYPE *b) {
        FakeComponent *f = of(h);
        {
            std::lock_guard<std::mutex> g(f->lock);
            ++f->fills;
            if (f->fills <= f->refuseFillUpTo || f->fills == f->refuseFillAt) {
                if (!f->refused)
                    f->refused = b;
                return OMX_ErrorInsufficientResources;
            }
            if (f->framesWaiting == 0 || f->holdOutputs) {
                f->outputs.push_back(b);
                return OMX_ErrorNone;
            }
            --f->framesWaiting;
        }
        IL_ClientCbFillBufferDone(h, f->client, b);
        return OMX_ErrorNone;
    }

    unsigned fillCalls() {
        std::lock_guard<std::mutex> g(lock);
        return fills;
    }

    // The first output queued comes back; the one given back, or none.
    OMX_BUFFERHEADERTYPE *returnOne() {
        OMX_BUFFERHEADERTYPE *b = nullptr;
        {
            std::lock_guard<std::mutex> g(lock);
            if (outputs.empty())
                return nullptr;
            b = outputs.front();
            outputs.pop_front();
        }
        IL_ClientCbFillBufferDone(&handle, client, b);
        return b;
    }

    // As on the move to Idle: every queued output comes back.
    void returnAll() {
        std::deque<OMX_BUFFERHEADERTYPE *> held;
        {
            std::lock_guard<std::mutex> g(lock);
            held.swap(outputs);
        }
        for (OMX_BUFFERHEADERTYPE *b : held)
            IL_ClientCbFillBufferDone(&handle, client, b);
    }
};

struct Tasks : ::testing::Test {
    static constexpr int W = 8, H = 4;
    static constexpr OMX_U32 FRAME = W * H * 3 / 2;
    IL_Client *app = nullptr;
    FakeComponent fake;
    std::vector<std::vector<OMX_U8>> data;
    std::vector<OMX_BUFFERHEADERTYPE> headers;

    void SetUp() override {
        gILClientExit = OMX_FALSE;
        gILClientExitRead = OMX_FALSE;
        g_EXIT_TASK = 0;
        PADX = 8;
        IL_ClientInit(&app, W, H, 30);
        ASSERT_NE(app, nullptr);
        fake.handle.pComponentPrivate = &fake;
        fake.handle.EmptyThisBuffer = FakeComponent::Empty;
        fake.handle.FillThisBuffer = FakeComponent::Fill;
        fake.client = app->scILComp;
        app->pScHandle = app->scILComp->handle = &fake.handle;
        headers.resize(12);
        data.resize(12);
        for (int i = 0; i < 12; ++i) {
            bool in = i < 6;
            data[i].assign(in ? app->scILComp->inPortParams[0].nBufferSize : app->scILComp->outPortParams[0].nBufferSize, 0);
            headers[i].pBuffer = data[i].data();
            headers[i].nAllocLen = data[i].size();
            headers[i].nInputPortIndex = 0;
            headers[i].nOutputPortIndex = 16;
            if (in)
                app->scILComp->inPortParams[0].pInBuff[i] = &headers[i];
            else
                app->scILComp->outPortParams[0].pOutBuff[i - 6] = &headers[i];
        }
    }
    void TearDown() override {
        if (app->fIn)
            fclose(app->fIn);
        IL_ClientDeInit(app);
        gILClientExit = OMX_FALSE;
    }

    // Frames whose first byte is their number (from 1), and a short tail of extra bytes.
    void makeFile(unsigned frames, unsigned extra = 0) {
        app->fIn = tmpfile();
        for (unsigned f = 1; f <= frames; ++f) {
            std::vector<unsigned char> frame(FRAME, (unsigned char)f);
            fwrite(frame.data(), 1, frame.size(), app->fIn);
        }
        for (unsigned i = 0; i < extra; ++i)
            fputc(0xEE, app->fIn);
        rewind(app->fIn);
    }

    // Runs both tasks as an iteration does: until the first post of eos, then the buffers come
    // back as on the move to Idle, the stop entry follows them, and both tasks are joined.
    std::string run() {
        StdoutCapture out;
        pthread_t rd, wr;
        pthread_create(&rd, nullptr, IL_ClientInputBitStreamReadTask, app);
        pthread_create(&wr, nullptr, IL_ClientOutputBitStreamWriteTask, app);
        awaitPost(app->scILComp->eos, "the first end of the stream", &out);
        joinWithin(rd, "the read task to end", &out);
        // The move to Idle of a real teardown comes after the write task queued its buffers.
        awaitCondition([this] { return fake.fillCalls() >= 6; }, "the write task's first six buffers", &out);
        fake.returnAll();
        OMX_BUFFERHEADERTYPE *stop = IL_CLIENT_PIPE_STOP;
        EXPECT_EQ(write(app->scILComp->outPortParams[0].opBufPipe[1], &stop, sizeof stop), (ssize_t)sizeof stop);
        joinWithin(wr, "the write task to end", &out);
        return out.finish();
    }

    // The header pointers in a buffer pipe, in order.
    static std::vector<OMX_BUFFERHEADERTYPE *> inPipe(OMX_S32 readEnd) {
        fcntl(readEnd, F_SETFL, O_NONBLOCK);
        std::vector<OMX_BUFFERHEADERTYPE *> got;
        OMX_BUFFERHEADERTYPE *p;
        while (read(readEnd, &p, sizeof p) == (ssize_t)sizeof p)
            got.push_back(p);
        return got;
    }
};

struct WholeFrames : Tasks, ::testing::WithParamInterface<unsigned> {};

TEST_P(WholeFrames, AreSentThenTheEndOfStreamBufferAndTheCountIsPublished) {
    const unsigned frames = GetParam();
    makeFile(frames);
    std::string out = run();
    // Each text is one write; the write task's line may come between the two.
    EXPECT_NE(out.find("No data available for Read scILComp->numFrames " + std::to_string(frames) + " \n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find(" read task exiting \n "), std::string::npos) << out;
    EXPECT_EQ(app->scILComp->numFrames.load(), frames);
    EXPECT_EQ(g_EXIT_TASK.load(), 1);
    ASSERT_EQ(fake.sent.size(), frames + 1);
    for (unsigned i = 0; i < frames; ++i) {
        EXPECT_EQ(fake.sent[i].first, i + 1);
        EXPECT_EQ(fake.sent[i].filled, FRAME);
        EXPECT_EQ(fake.sent[i].alloc, FRAME);
        EXPECT_EQ(fake.sent[i].offset, 0u);
        EXPECT_EQ(fake.sent[i].port, 0u);
        // The flags are not the task's: a returned buffer goes out with those it came back with.
        EXPECT_EQ(fake.sent[i].flags, i < 6 ? 0u : kReturnedFlags) << "frame " << i + 1;
    }
    // The last returned buffer goes back with the flag added and the lengths it came back with.
    EXPECT_EQ(fake.sent.back().flags, kReturnedFlags | OMX_BUFFERFLAG_EOS);
    EXPECT_EQ(fake.sent.back().filled, kReturnedFilled);
    EXPECT_EQ(fake.sent.back().offset, kReturnedOffset);
    EXPECT_EQ(fake.sent.back().alloc, FRAME);
    EXPECT_EQ(fake.sent.back().port, 0u);
}

INSTANTIATE_TEST_SUITE_P(Client, WholeFrames, ::testing::Values(6u, 7u, 13u));

TEST_F(Tasks, AShortFileCountsTheSixInitialBuffersWhole) {
    makeFile(3, 5); // three frames and a short fourth
    std::string out = run();
    EXPECT_NE(out.find("numFrames 6 \n"), std::string::npos) << out;
    EXPECT_EQ(app->scILComp->numFrames.load(), 6u);
    ASSERT_EQ(fake.sent.size(), 5u);
    EXPECT_EQ(fake.sent[3].filled, 5u); // a short frame in the initial fill: the bytes read
    EXPECT_EQ(fake.sent[3].alloc, 5u);
    EXPECT_EQ(fake.sent[4].flags, kReturnedFlags | OMX_BUFFERFLAG_EOS);
    EXPECT_EQ(fake.sent[4].filled, kReturnedFilled);
}

TEST_F(Tasks, AShortFrameLaterInTheFileIsSentAsAWholeFrame) {
    makeFile(7, 5);
    run();
    ASSERT_EQ(fake.sent.size(), 9u);
    EXPECT_EQ(fake.sent[7].filled, FRAME);
    EXPECT_EQ(fake.sent[7].alloc, FRAME);
    EXPECT_EQ(fake.sent[7].first, 0xEE);
}

TEST_F(Tasks, AnEmptyFileEndsTheInputAtOnce) {
    makeFile(0);
    std::string out = run();
    EXPECT_NE(out.find("No data available for Read scILComp->numFrames 6 \n"), std::string::npos) << out;
    EXPECT_NE(out.find(" read task exiting \n "), std::string::npos) << out;
    EXPECT_NE(out.find(" write task exited \n"), std::string::npos) << out;
    EXPECT_TRUE(fake.sent.empty());
    EXPECT_EQ(g_EXIT_TASK.load(), 1);
}

TEST_F(Tasks, AnExitRequestStopsBothTasksAtTheirNextBuffer) {
    makeFile(20);
    gILClientExit = OMX_TRUE; // Ctrl-C before the tasks start
    std::string out = run();
    // The initial fill does not look; the first returned buffer carries frame 7 with the flag.
    ASSERT_EQ(fake.sent.size(), 7u);
    EXPECT_EQ(fake.sent[6].flags, kReturnedFlags | OMX_BUFFERFLAG_EOS);
    EXPECT_EQ(fake.sent[6].first, 7);
    EXPECT_EQ(fake.sent[6].filled, kReturnedFilled); // the frame read goes with the returned lengths
    EXPECT_EQ(fake.sent[6].offset, kReturnedOffset);
    EXPECT_EQ(app->scILComp->numFrames.load(), 6u);
    EXPECT_EQ(gILClientExitRead.load(), OMX_TRUE);
    EXPECT_NE(out.find(" write task exited \n"), std::string::npos) << out;
}

TEST_F(Tasks, ARefusedEmptyThisBufferEndsTheReadTaskAndStillEndsTheStream) {
    makeFile(20);
    fake.refuseEmptyFrom = 9;
    std::string out = run();
    EXPECT_NE(out.find(" waiting for action from IL Cleint \n"), std::string::npos) << out;
    EXPECT_EQ(g_EXIT_TASK.load(), 0);
    EXPECT_EQ(app->scILComp->numFrames.load(), 0u);
}

TEST_F(Tasks, NoOutputBufferAcceptedStopsTheWriteTaskAtOnce) {
    makeFile(2);
    fake.refuseFillUpTo = 6;
    StdoutCapture out;
    pthread_t wr;
    pthread_create(&wr, nullptr, IL_ClientOutputBitStreamWriteTask, app);
    awaitPost(app->scILComp->eos, "the write task's end", &out);
    joinWithin(wr, "the write task to end", &out);
    EXPECT_EQ(out.finish(), " write task exited \n");
    EXPECT_EQ(gILClientExitRead.load(), OMX_TRUE);
}

TEST_F(Tasks, TheStopEntryEndsAWaitingTaskQuietly) {
    makeFile(2);
    StdoutCapture out;
    pthread_t wr;
    pthread_create(&wr, nullptr, IL_ClientOutputBitStreamWriteTask, app);
    OMX_BUFFERHEADERTYPE *stop = IL_CLIENT_PIPE_STOP;
    ASSERT_EQ(write(app->scILComp->outPortParams[0].opBufPipe[1], &stop, sizeof stop), (ssize_t)sizeof stop);
    joinWithin(wr, "the write task to end at the stop entry", &out);
    EXPECT_EQ(out.finish(), "");
    EXPECT_EQ(gILClientExitRead.load(), OMX_FALSE);
}

// Each reason for the write task to stop, set before a buffer comes back to it.
struct StopCase {
    const char *name;
    std::function<void(IL_CLIENT_COMP_PRIVATE *)> set;
};

void PrintTo(const StopCase &c, std::ostream *os) { *os << c.name; }

struct WriteTaskStops : Tasks, ::testing::WithParamInterface<StopCase> {};

TEST_P(WriteTaskStops, AtTheBufferThatStopsItWhichStaysWithTheClient) {
    makeFile(2);
    fake.holdOutputs = true;
    StdoutCapture out;
    pthread_t wr;
    pthread_create(&wr, nullptr, IL_ClientOutputBitStreamWriteTask, app);
    awaitCondition([this] { return fake.fillCalls() == 6; }, "the write task's first six buffers", &out);
    // One buffer that does not stop it goes straight back.
    OMX_BUFFERHEADERTYPE *first = fake.returnOne();
    awaitCondition([this] { return fake.fillCalls() == 7; }, "the first returned buffer handed back", &out);
    GetParam().set(app->scILComp);
    OMX_BUFFERHEADERTYPE *last = fake.returnOne();
    awaitPost(app->scILComp->eos, "the write task's end", &out);
    joinWithin(wr, "the write task to end", &out);
    EXPECT_EQ(out.finish(), " write task exited \n");
    EXPECT_EQ(gILClientExitRead.load(), OMX_TRUE);
    EXPECT_EQ(fake.fillCalls(), 7u) << "the buffer that stopped the task was handed back";
    std::lock_guard<std::mutex> g(fake.lock);
    EXPECT_EQ(fake.outputs.back(), first);
    EXPECT_EQ(std::count(fake.outputs.begin(), fake.outputs.end(), last), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Client, WriteTaskStops,
    ::testing::Values(StopCase{"CountReached", [](IL_CLIENT_COMP_PRIVATE *c) { c->numFrames = 2; }},
                      StopCase{"ExitRequest", [](IL_CLIENT_COMP_PRIVATE *) { gILClientExit = OMX_TRUE; }},
                      StopCase{"ReadTaskEnded", [](IL_CLIENT_COMP_PRIVATE *) { g_EXIT_TASK = 1; }}),
    [](const ::testing::TestParamInfo<StopCase> &i) { return std::string(i.param.name); });

// A task whose buffer call is refused puts that header back into its own pipe and ends.
struct FailureExit {
    const char *name;
    bool read;
    const char *text;
};

void PrintTo(const FailureExit &c, std::ostream *os) { *os << c.name; }

struct TaskFailureExits : Tasks, ::testing::WithParamInterface<FailureExit> {};

TEST_P(TaskFailureExits, PutTheRefusedHeaderBackIntoItsPipe) {
    const FailureExit &c = GetParam();
    makeFile(20);
    StdoutCapture out;
    pthread_t task;
    if (c.read) {
        fake.refuseEmptyFrom = 9; // the third of the read loop
        pthread_create(&task, nullptr, IL_ClientInputBitStreamReadTask, app);
    } else {
        fake.holdOutputs = true;
        fake.refuseFillAt = 7; // the first that the write loop hands back
        pthread_create(&task, nullptr, IL_ClientOutputBitStreamWriteTask, app);
        awaitCondition([this] { return fake.fillCalls() == 6; }, "the write task's first six buffers", &out);
        fake.returnOne();
    }
    awaitPost(app->scILComp->eos, "the end of the stream after the failure", &out);
    joinWithin(task, std::string(c.name) + " to end", &out);
    EXPECT_EQ(out.finish(), c.text);
    ASSERT_NE(fake.refused, nullptr);
    IL_CLIENT_COMP_PRIVATE *comp = app->scILComp;
    std::vector<OMX_BUFFERHEADERTYPE *> pipe =
        inPipe(c.read ? comp->inPortParams[0].ipBufPipe[0] : comp->outPortParams[0].opBufPipe[0]);
    ASSERT_FALSE(pipe.empty());
    EXPECT_EQ(pipe.back(), fake.refused);
    EXPECT_EQ(std::count(pipe.begin(), pipe.end(), fake.refused), 1);
    // The others came back from the component meanwhile; the write task's stay with it.
    EXPECT_EQ(pipe.size(), c.read ? 6u : 1u);
    EXPECT_EQ(g_EXIT_TASK.load(), 0);
    EXPECT_EQ(gILClientExitRead.load(), OMX_FALSE);
}

INSTANTIATE_TEST_SUITE_P(Client, TaskFailureExits,
                         ::testing::Values(FailureExit{"ReadTask", true, " waiting for action from IL Cleint \n"},
                                           FailureExit{"WriteTask", false, " waiting for action from IL Client \n"}),
                         [](const ::testing::TestParamInfo<FailureExit> &i) { return std::string(i.param.name); });

TEST_F(Tasks, InitialQueuesReturnTheLastResult) {
    makeFile(6);
    fake.refuseFillUpTo = 1; // only the first refused
    EXPECT_EQ(IL_ClientEncUseInitialOutputResources(app->scILComp), OMX_ErrorNone);
    fake.refuseFillUpTo = 12; // the last of the next six refused
    EXPECT_EQ(IL_ClientEncUseInitialOutputResources(app->scILComp), OMX_ErrorInsufficientResources);
    fake.refuseEmptyFrom = 6;
    EXPECT_EQ(IL_ClientScUseInitialInputResources(app), OMX_ErrorInsufficientResources);
    EXPECT_EQ(fake.sent.size(), 5u);
}

} // namespace
