// A component for chaining two clients on the emulated platform. Its output port (16) fills each
// buffer it is given with the next count; its input port (0) reads back each buffer it is given
// and logs what it found. Buffers are worked on one at a time, in the order they came, on a thread
// of the component's own, and go back through the callbacks as a co-processor's would.
#pragma once

#include <OMX_Component.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "test_thread.h"

namespace connecttest {

constexpr char kCounterName[] = "test.connect.counter";
constexpr OMX_U32 kIn = 0, kOut = 16;

// What fill number k (from 1) puts into a buffer; the last fill carries the end of stream alone.
struct Fill {
    OMX_U32 offset, filled, flags;
    OMX_TICKS stamp;
    static Fill of(OMX_U32 k, OMX_U32 last);
    // The payload byte i of fill k (the first four bytes hold k itself).
    static OMX_U8 byte(OMX_U32 k, OMX_U32 i) { return static_cast<OMX_U8>(k * 31 + i); }
};

// A buffer as the input port found it.
struct Received {
    OMX_U32 count; // the fill number its payload carries
    bool intact;   // the payload is fill count's, byte for byte
    OMX_U8 *data;
    OMX_U32 filled, offset, flags;
    OMX_TICKS stamp;
    OMX_HANDLETYPE markTarget;
    OMX_PTR markData;
};

class Counter {
  public:
    // Registers the component; made is told of each one as a handle of it is made.
    static OMX_ERRORTYPE registerAs(std::function<void(Counter *)> made);

    // How many fills the output port makes; later buffers stay with the component.
    void setFills(OMX_U32 fills);
    // Waits until rest(held output buffers) is true while the component has nothing else to do;
    // nudge() has it look again when something else that rest reads has changed.
    void awaitRest(const std::function<bool(size_t)> &rest);
    void nudge();
    std::vector<Received> received();
    OMX_U32 fills();
    size_t held();

  private:
    struct Buffer;
    struct Job {
        OMX_BUFFERHEADERTYPE *header;
        bool fill;
    };
    explicit Counter(OMX_COMPONENTTYPE *table);
    ~Counter();
    static void install(OMX_COMPONENTTYPE *table, Counter *c);
    static Counter *of(OMX_HANDLETYPE h);
    static OMX_ERRORTYPE addBuffer(OMX_HANDLETYPE h, OMX_BUFFERHEADERTYPE **out, OMX_U32 port,
                                   OMX_PTR app, OMX_U32 size, OMX_U8 *data);
    OMX_ERRORTYPE queue(OMX_BUFFERHEADERTYPE *header, bool fill);
    void work();
    void fillOne(OMX_BUFFERHEADERTYPE *header, OMX_U32 k);
    Received readOne(const OMX_BUFFERHEADERTYPE *header);

    OMX_COMPONENTTYPE *table_;
    std::mutex lock_; // everything below
    std::condition_variable changed_;
    OMX_CALLBACKTYPE callbacks_{};
    OMX_PTR appData_ = nullptr;
    std::vector<std::unique_ptr<Buffer>> buffers_;
    std::deque<Job> jobs_;
    std::vector<OMX_BUFFERHEADERTYPE *> held_;
    std::vector<Received> received_;
    OMX_U32 fillLimit_ = 0, fills_ = 0;
    bool busy_ = false, stop_ = false;
    TestThread worker_;
};

} // namespace connecttest
