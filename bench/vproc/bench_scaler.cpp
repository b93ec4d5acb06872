// The emulated scaler at 1920 x 1080, as the client sets it up (pitches 2048 in and 3840 out):
// the conversion alone, a plain memcpy of the same bytes beside it as the limit, and whole
// frames through the core, the proxy and the component's thread.
#include <frame_convert.h>
#include <vproc_core.h>

#include <OMX_Component.h>
#include <OMX_VendorExt.h>

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

namespace {

// An input row holds 1920 bytes of picture in a pitch of 2048, leaving 128 bytes of padding; an
// output row takes two bytes per pixel, 2 x 1920 = 3840, and has none.
constexpr uint32_t kWidth = 1920, kHeight = 1080, kInPitch = 2048, kOutPitch = 3840;
// Input: 2048 x 1080 x 3 / 2 = 3317760 bytes, padding included. Output: 3840 x 1080 = 4147200
// bytes.
constexpr size_t kInSize = size_t(kInPitch) * kHeight * 3 / 2, kOutSize = 4147200;
constexpr size_t kFrameIn = size_t(kWidth) * kHeight * 3 / 2; // what the conversion reads
constexpr size_t kFrameOut = size_t(kWidth) * kHeight * 2;    // and writes

struct Aligned {
    explicit Aligned(size_t n) {
        if (posix_memalign(&p, 128, n) != 0)
            std::abort();
        // Writing the whole block up front keeps first-touch page faults out of the timed loops.
        std::memset(p, 0x80, n);
    }
    ~Aligned() { std::free(p); }
    uint8_t *data() { return static_cast<uint8_t *>(p); }
    void *p = nullptr;
};

void BM_Convert(benchmark::State &state) {
    Aligned in(kInSize), out(kOutSize);
    for (auto _ : state) {
        uint32_t rows = vproc::convertNv12ToYcbycr(
            {in.data(), kInSize, kInPitch}, {out.data(), kOutSize, kOutPitch}, kWidth, kHeight);
        benchmark::DoNotOptimize(rows);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations()); // frames
    // Bytes read plus bytes written, 3110400 + 4147200 = 7257600 a frame; BM_Memcpy counts both
    // directions too, so the two rates compare directly.
    state.SetBytesProcessed(state.iterations() * int64_t(kFrameIn + kFrameOut));
}
BENCHMARK(BM_Convert)->Name("convert_1080p")->UseRealTime();

// The limit: the frame's bytes copied from the input buffer into the output buffer, in one
// memcpy, as many as the conversion reads (in) or as it writes (out).
void BM_Memcpy(benchmark::State &state) {
    const size_t bytes = state.range(0) ? kFrameOut : kFrameIn;
    // The source has the output's size, because the out case reads 4147200 bytes, more than the
    // 3317760 of an input buffer.
    Aligned in(kOutSize), out(kOutSize);
    for (auto _ : state) {
        std::memcpy(out.data(), in.data(), bytes);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * int64_t(2 * bytes));
}
BENCHMARK(BM_Memcpy)->Name("memcpy_1080p")->Arg(0)->Arg(1)->ArgName("out")->UseRealTime();

// Frames through the OMX core: six buffers on each port kept in flight, each returned buffer
// sent again at once, as the client's tasks do.
struct Flow {
    // Guards both queues and the count, which the component's callbacks change while the benchmark
    // waits on them.
    std::mutex lock;
    std::condition_variable back;
    std::deque<OMX_BUFFERHEADERTYPE *> emptied, filled;
    int completions = 0;

    static OMX_CALLBACKTYPE *callbacks() {
        static OMX_CALLBACKTYPE cb = {
            [](OMX_HANDLETYPE, OMX_PTR app, OMX_EVENTTYPE e, OMX_U32, OMX_U32, OMX_PTR) {
                auto *f = static_cast<Flow *>(app);
                std::lock_guard<std::mutex> hold(f->lock);
                if (e == OMX_EventCmdComplete)
                    ++f->completions;
                f->back.notify_all();
                return OMX_ErrorNone;
            },
            [](OMX_HANDLETYPE, OMX_PTR app, OMX_BUFFERHEADERTYPE *b) {
                return static_cast<Flow *>(app)->put(&Flow::emptied, b);
            },
            [](OMX_HANDLETYPE, OMX_PTR app, OMX_BUFFERHEADERTYPE *b) {
                return static_cast<Flow *>(app)->put(&Flow::filled, b);
            },
        };
        return &cb;
    }
    OMX_ERRORTYPE put(std::deque<OMX_BUFFERHEADERTYPE *> Flow::*q, OMX_BUFFERHEADERTYPE *b) {
        std::lock_guard<std::mutex> hold(lock);
        (this->*q).push_back(b);
        back.notify_all();
        return OMX_ErrorNone;
    }
    OMX_BUFFERHEADERTYPE *take(std::deque<OMX_BUFFERHEADERTYPE *> Flow::*q) {
        std::unique_lock<std::mutex> hold(lock);
        back.wait(hold, [&] { return !(this->*q).empty(); });
        OMX_BUFFERHEADERTYPE *b = (this->*q).front();
        (this->*q).pop_front();
        return b;
    }
    // n is a total since the Flow was made, not a number of further completions: the count is
    // never reset.
    void await(int n) {
        std::unique_lock<std::mutex> hold(lock);
        back.wait(hold, [&] { return completions >= n; });
    }
};

void BM_Component(benchmark::State &state) {
    OMX_Init();
    // The component's callbacks reach this object through the pointer given to OMX_GetHandle, so
    // it must outlive the handle, which is freed before this function returns.
    Flow flow;
    OMX_HANDLETYPE h = nullptr;
    if (OMX_GetHandle(&h, const_cast<char *>(vproc::kScalerName), &flow, Flow::callbacks()) !=
        OMX_ErrorNone) {
        state.SkipWithError("no scaler");
        return;
    }
    for (OMX_DIRTYPE dir : {OMX_DirInput, OMX_DirOutput}) {
        OMX_CONFIG_VIDCHANNEL_RESOLUTION r{};
        r.nSize = sizeof r;
        r.nVersion.s.nVersionMajor = r.nVersion.s.nVersionMinor = 1;
        r.eDir = dir;
        r.Frm0Width = kWidth;
        r.Frm0Height = kHeight;
        r.Frm0Pitch = dir == OMX_DirInput ? kInPitch : kOutPitch;
        OMX_SetConfig(h, static_cast<OMX_INDEXTYPE>(OMX_VND_IndexConfigVidChResolution), &r);
    }
    std::vector<OMX_BUFFERHEADERTYPE *> in(6), out(6);
    for (OMX_U32 port : {0u, 16u}) {
        OMX_PARAM_PORTDEFINITIONTYPE d{};
        d.nSize = sizeof d;
        d.nVersion.s.nVersionMajor = d.nVersion.s.nVersionMinor = 1;
        d.nPortIndex = port;
        // The current definition is read first so that the write below changes only the buffer
        // count; six matches the buffers allocated later.
        OMX_GetParameter(h, OMX_IndexParamPortDefinition, &d);
        d.nBufferCountActual = 6;
        OMX_SetParameter(h, OMX_IndexParamPortDefinition, &d);
        OMX_SendCommand(h, OMX_CommandPortEnable, port, nullptr);
    }
    // Not awaited yet: an OMX component reaches Idle only once its enabled ports have all their
    // buffers, which the loop below allocates. Waiting here would hang.
    OMX_SendCommand(h, OMX_CommandStateSet, OMX_StateIdle, nullptr);
    for (int i = 0; i < 6; ++i) {
        OMX_AllocateBuffer(h, &in[i], 0, nullptr, kInSize);
        OMX_AllocateBuffer(h, &out[i], 16, nullptr, kOutSize);
        std::memset(in[i]->pBuffer, 0x80, kInSize);
        std::memset(out[i]->pBuffer, 0, kOutSize);
    }
    // Two port enables and the move to Idle make three completions; Executing is the fourth.
    flow.await(3);
    OMX_SendCommand(h, OMX_CommandStateSet, OMX_StateExecuting, nullptr);
    flow.await(4);
    // All twelve buffers are queued before timing starts, so the loop measures a pipeline that is
    // already running.
    for (int i = 0; i < 6; ++i) {
        in[i]->nFilledLen = kFrameIn;
        OMX_EmptyThisBuffer(h, in[i]);
        OMX_FillThisBuffer(h, out[i]);
    }
    // One filled and one emptied buffer are taken and sent back per iteration, so an iteration
    // stands for one frame and the number in circulation stays the same.
    for (auto _ : state) {
        OMX_BUFFERHEADERTYPE *f = flow.take(&Flow::filled);
        OMX_FillThisBuffer(h, f);
        OMX_BUFFERHEADERTYPE *e = flow.take(&Flow::emptied);
        // Set on each send, since an OMX component may clear the length once it has consumed the
        // buffer.
        e->nFilledLen = kFrameIn;
        OMX_EmptyThisBuffer(h, e);
    }
    state.SetItemsProcessed(state.iterations());
    OMX_FreeHandle(h);
    OMX_Deinit();
}
BENCHMARK(BM_Component)->Name("scaler_1080p_through_core")->UseRealTime();

} // namespace
