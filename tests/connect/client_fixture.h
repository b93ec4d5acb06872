// A client record made by hand, with two input ports (0, 1) and two output ports (16, 17), each
// port record with six headers of its own and a peer pipe of its own, and a component table that
// the test answers itself: its calls run at once on the caller's thread and are recorded.
#pragma once

#include "ilclient_utils.h"

#include "../client/capture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace connecttest {

// Buffer calls and port queries are logged in the order they come, and the answers come from what
// the test put into answers and ports. The table points back at this object, so a copy's table
// would still log into the original.
struct FakeComponent {
    enum Definition { Enabled, Disabled, Unanswered };
    struct Call {
        bool fill;
        OMX_BUFFERHEADERTYPE *header;
        OMX_BUFFERHEADERTYPE seen; // the header as the call found it
    };
    struct Asked {
        OMX_INDEXTYPE index;
        OMX_PARAM_PORTDEFINITIONTYPE def; // as the call found it
    };

    OMX_COMPONENTTYPE table{};
    std::vector<Call> calls;
    std::vector<Asked> asked;
    std::vector<OMX_ERRORTYPE> answers;  // of the buffer calls in turn; OMX_ErrorNone after
    std::map<OMX_U32, Definition> ports; // how GetParameter answers each port

    FakeComponent() {
        table.pComponentPrivate = this;
        table.EmptyThisBuffer = [](OMX_HANDLETYPE h, OMX_BUFFERHEADERTYPE *b) {
            return of(h)->buffer(false, b);
        };
        table.FillThisBuffer = [](OMX_HANDLETYPE h, OMX_BUFFERHEADERTYPE *b) {
            return of(h)->buffer(true, b);
        };
        table.GetParameter = [](OMX_HANDLETYPE h, OMX_INDEXTYPE index, OMX_PTR s) {
            FakeComponent *f = of(h);
            auto *def = static_cast<OMX_PARAM_PORTDEFINITIONTYPE *>(s);
            // The query is logged before it is answered, so one that ends in an error shows up
            // too, with the struct as the caller filled it in.
            f->asked.push_back({index, *def});
            // The count() check keeps operator[] from adding an entry for a port the test did not
            // list; such a port counts as Unanswered and yields OMX_ErrorBadPortIndex.
            Definition d = f->ports.count(def->nPortIndex) ? f->ports[def->nPortIndex] : Unanswered;
            if (d == Unanswered)
                return OMX_ErrorBadPortIndex;
            // Only bEnabled is written; the other fields go back as the caller set them.
            def->bEnabled = d == Enabled ? OMX_TRUE : OMX_FALSE;
            return OMX_ErrorNone;
        };
    }
    static FakeComponent *of(OMX_HANDLETYPE h) {
        return static_cast<FakeComponent *>(static_cast<OMX_COMPONENTTYPE *>(h)->pComponentPrivate);
    }
    OMX_ERRORTYPE buffer(bool fill, OMX_BUFFERHEADERTYPE *b) {
        calls.push_back({fill, b, *b});
        // The call is already logged, so size() is its number from 1. With two answers, the second
        // call takes answers[1] and the third gets OMX_ErrorNone. Empty and fill calls draw on the
        // same list.
        return calls.size() <= answers.size() ? answers[calls.size() - 1] : OMX_ErrorNone;
    }
};

// Every field of a header, for comparing two of them whole.
inline std::string describe(const OMX_BUFFERHEADERTYPE &h) {
    std::ostringstream s;
    // The cast makes the stream print the address; a pointer to unsigned char would be printed as
    // text up to a zero byte.
    s << "nSize " << h.nSize << ", nVersion " << h.nVersion.nVersion << ", pBuffer "
      << static_cast<void *>(h.pBuffer) << ", nAllocLen " << h.nAllocLen << ", nFilledLen "
      << h.nFilledLen << ", nOffset " << h.nOffset << ", pAppPrivate " << h.pAppPrivate
      << ", pPlatformPrivate " << h.pPlatformPrivate << ", pInputPortPrivate "
      << h.pInputPortPrivate << ", pOutputPortPrivate " << h.pOutputPortPrivate
      << ", hMarkTargetComponent " << h.hMarkTargetComponent << ", pMarkData " << h.pMarkData
      << ", nTickCount " << h.nTickCount << ", nTimeStamp " << h.nTimeStamp << ", nFlags "
      << h.nFlags << ", nOutputPortIndex " << h.nOutputPortIndex << ", nInputPortIndex "
      << h.nInputPortIndex;
    return s.str();
}

inline std::string describe(const IL_CLIENT_PIPE_MSG &m) {
    std::ostringstream s;
    s << "cmd " << m.cmd << ", pbufHeader " << m.pbufHeader << ", bufHeader {"
      << describe(m.bufHeader) << "}";
    return s.str();
}

// A header with a distinct value in every field.
inline OMX_BUFFERHEADERTYPE busyHeader(OMX_U8 *data, OMX_U32 seed) {
    // Headers made with different seeds differ in nearly every field, so a field that was lost or
    // taken from the wrong header shows in describe(). nSize and nVersion do not depend on the
    // seed, and nFlags repeats for seeds 16 apart.
    OMX_BUFFERHEADERTYPE h{};
    h.nSize = sizeof h;
    h.nVersion.nVersion = 0x00000101;
    h.pBuffer = data;
    h.nAllocLen = seed + 1;
    h.nFilledLen = seed + 2;
    h.nOffset = seed + 3;
    // A different base for each pointer field tells them apart while seeds stay below 0x1000.
    // These addresses are for comparing, not for reading through.
    h.pAppPrivate = reinterpret_cast<OMX_PTR>(uintptr_t{0x1000} + seed);
    h.pPlatformPrivate = reinterpret_cast<OMX_PTR>(uintptr_t{0x2000} + seed);
    h.pInputPortPrivate = reinterpret_cast<OMX_PTR>(uintptr_t{0x3000} + seed);
    h.pOutputPortPrivate = reinterpret_cast<OMX_PTR>(uintptr_t{0x4000} + seed);
    h.hMarkTargetComponent = reinterpret_cast<OMX_HANDLETYPE>(uintptr_t{0x5000} + seed);
    h.pMarkData = reinterpret_cast<OMX_PTR>(uintptr_t{0x6000} + seed);
    h.nTickCount = seed + 7;
    h.nTimeStamp = (OMX_TICKS{1} << 40) + seed; // wider than 32 bits
    h.nFlags = OMX_BUFFERFLAG_ENDOFFRAME | (seed & 0xF);
    h.nOutputPortIndex = seed + 9;
    h.nInputPortIndex = seed + 10;
    return h;
}

// The fixture owns all that comp points at, so the client record is good only while the test
// object lives. Records 0 to 3 index headers, data and peer alike; the helpers below map a record
// to its place in in or out.
struct ClientFixture : ::testing::Test {
    static constexpr int kRecords = 4; // input ports 0 and 1, output ports 16 and 17
    static constexpr OMX_U32 kCount = 6;

    FakeComponent fake;
    IL_CLIENT_INPORT_PARAMS in[2] = {};
    IL_CLIENT_OUTPORT_PARAMS out[2] = {};
    IL_CLIENT_COMP_PRIVATE comp{};
    OMX_BUFFERHEADERTYPE headers[kRecords][kCount] = {};
    OMX_U8 data[kRecords][kCount][32] = {};
    int peer[kRecords][2] = {}; // each record's peer pipe

    // Records 0, 1, 2, 3 give ports 0, 1, 16, 17.
    static OMX_U32 portOf(int record) { return record < 2 ? record : 16 + record - 2; }
    IL_CLIENT_SNT_CONNECT &connOf(int record) {
        return record < 2 ? in[record].connInfo : out[record - 2].connInfo;
    }
    OMX_BUFFERHEADERTYPE **slotsOf(int record) {
        return record < 2 ? in[record].pInBuff : out[record - 2].pOutBuff;
    }
    // A reference, so that SetUp and tests can set the count through it.
    OMX_U32 &countOf(int record) {
        return record < 2 ? in[record].nBufferCountActual : out[record - 2].nBufferCountActual;
    }

    void SetUp() override {
        comp.inPortParams = in;
        comp.outPortParams = out;
        comp.numInport = 2;
        comp.numOutport = 2;
        comp.startOutportIndex = 16;
        comp.handle = &fake.table;
        for (int r = 0; r < kRecords; ++r) {
            countOf(r) = kCount;
            for (OMX_U32 j = 0; j < kCount; ++j) {
                OMX_BUFFERHEADERTYPE &h = headers[r][j];
                h.nSize = sizeof h;
                h.pBuffer = data[r][j];
                h.nAllocLen = sizeof data[r][j];
                // Each header names its own port on its own side and the first port of the other
                // side: record 1 gets input 1 and output 16, record 3 gets input 0 and output 17.
                h.nInputPortIndex = r < 2 ? portOf(r) : 0;
                h.nOutputPortIndex = r < 2 ? 16 : portOf(r);
                slotsOf(r)[j] = &h;
            }
            ASSERT_EQ(pipe(peer[r]), 0);
            // Without this, drain() would block on an empty pipe, since the fixture keeps the
            // write end open and no end of file comes.
            fcntl(peer[r][0], F_SETFL, O_NONBLOCK);
            IL_CLIENT_SNT_CONNECT &conn = connOf(r);
            // 100 to 103 match none of this client's own ports, so a mix-up of local and remote
            // port shows.
            conn.remotePort = 100 + r;
            // The record gets the same descriptors, not duplicates; TearDown closes them through
            // peer.
            conn.remotePipe[0] = peer[r][0];
            conn.remotePipe[1] = peer[r][1];
        }
    }
    void TearDown() override {
        for (auto &p : peer) {
            close(p[0]);
            close(p[1]);
        }
    }

    // Everything in a record's peer pipe.
    std::string drain(int record) {
        // Reading takes the bytes out, so a second call returns only what was written since. The
        // result is raw message bytes and may hold zeros.
        std::string got;
        char buf[512];
        ssize_t n;
        while ((n = read(peer[record][0], buf, sizeof buf)) > 0)
            got.append(buf, static_cast<size_t>(n));
        return got;
    }
};

} // namespace connecttest
