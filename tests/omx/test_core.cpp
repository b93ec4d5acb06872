// The core: bring-up, the registry, handles and their faults.
#include "probe_component.h"
#include "recorder.h"

#include <fault_plan.h>
#include <omx_registry.h>

#include <OMX_Component.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace omxtest {
namespace {

constexpr char kProbe[] = "test.probe";
constexpr char kScaler[] = "OMX.VPROC.FPC.SCALER";

// Gives each test a core that is up with the probe registered beside the scaler, and a recorder
// for its handles. The recorder is a member, so it outlives TearDown, where OMX_Deinit releases
// whatever handles a test left open.
struct Core : ::testing::Test {
    Recorder rec;
    void SetUp() override {
        // Cleared before OMX_Init, because a plan left by an earlier test could strike the
        // bring-up itself.
        fault::clear();
        Probe::reset();
        ASSERT_EQ(OMX_Init(), OMX_ErrorNone);
        ASSERT_EQ(Probe::registerAs(kProbe), OMX_ErrorNone);
    }
    void TearDown() override {
        // The result goes unchecked, since a test may have unregistered the probe itself.
        omx::unregisterComponent(kProbe);
        OMX_Deinit();
        fault::clear();
    }
    // Passes the fixture's recorder as application data, so callbacks of every handle made this
    // way land in one queue.
    OMX_ERRORTYPE get(OMX_HANDLETYPE *h, const char *name = kProbe) {
        return OMX_GetHandle(h, const_cast<char *>(name), &rec, rec.callbacks());
    }
};

// The first round meets the core as it was found and brought down, the second after it has been up
// and down once more, so both must refuse alike.
TEST(CoreDown, EveryCallBeforeInitIsRefusedAsNotReady) {
    OMX_Deinit(); // whatever an earlier test left
    for (int round = 0; round < 2; ++round) {
        Recorder rec;
        // Starts as a non-null value, so that the null check below proves the refused call cleared
        // it.
        OMX_HANDLETYPE h = &rec;
        EXPECT_EQ(OMX_GetHandle(&h, const_cast<char *>(kScaler), &rec, rec.callbacks()),
                  OMX_ErrorNotReady);
        EXPECT_EQ(h, nullptr);
        // The address of the recorder stands for a handle that was never made; the core must
        // refuse before it looks at what it points to.
        EXPECT_EQ(OMX_FreeHandle(&rec), OMX_ErrorNotReady);
        char name[OMX_MAX_STRINGNAME_SIZE];
        EXPECT_EQ(OMX_ComponentNameEnum(name, sizeof name, 0), OMX_ErrorNotReady);
        EXPECT_EQ(OMX_Deinit(), OMX_ErrorNotReady);
        // And the same once the core has been up and gone down again.
        ASSERT_EQ(OMX_Init(), OMX_ErrorNone);
        EXPECT_EQ(OMX_Init(), OMX_ErrorNone); // twice is once
        // One OMX_Deinit undoes both calls of OMX_Init: they are not counted, or the second round
        // would find the core still up.
        ASSERT_EQ(OMX_Deinit(), OMX_ErrorNone);
    }
}

// The co-processors' servers run on threads of the platform: one that cannot start leaves the
// platform down, and it comes up once it can.
TEST(CoreDown, AServerThatCannotStartLeavesThePlatformDown) {
    OMX_Deinit(); // whatever an earlier test left
    // The #2 lets the first matching thread start and fails the second, so the bring-up breaks off
    // with some of its work already done.
    ASSERT_TRUE(fault::set("PlatformThread:logger#2=fail"));
    EXPECT_EQ(OMX_Init(), OMX_ErrorHardware);
    fault::clear();
    Recorder rec;
    OMX_HANDLETYPE h = &rec;
    EXPECT_EQ(OMX_GetHandle(&h, const_cast<char *>(kScaler), &rec, rec.callbacks()),
              OMX_ErrorNotReady);
    EXPECT_EQ(h, nullptr);
    // No OMX_Deinit comes between the failed bring-up and this one, so the failure must have left
    // nothing that stands in its way.
    ASSERT_EQ(OMX_Init(), OMX_ErrorNone);
    ASSERT_EQ(OMX_GetHandle(&h, const_cast<char *>(kScaler), &rec, rec.callbacks()),
              OMX_ErrorNone);
    EXPECT_EQ(OMX_FreeHandle(h), OMX_ErrorNone);
    EXPECT_EQ(OMX_Deinit(), OMX_ErrorNone);
}

TEST_F(Core, GetHandleArgumentsAndUnknownNames) {
    // Set to a non-null value again before each call below, so that every refusal has to clear the
    // handle itself.
    OMX_HANDLETYPE h = &rec;
    EXPECT_EQ(OMX_GetHandle(nullptr, const_cast<char *>(kProbe), &rec, rec.callbacks()),
              OMX_ErrorBadParameter);
    EXPECT_EQ(OMX_GetHandle(&h, nullptr, &rec, rec.callbacks()), OMX_ErrorBadParameter);
    EXPECT_EQ(h, nullptr);
    h = &rec;
    EXPECT_EQ(OMX_GetHandle(&h, const_cast<char *>(kProbe), &rec, nullptr), OMX_ErrorBadParameter);
    EXPECT_EQ(h, nullptr);
    // The last two names are the probe's with one character more and one less, so a match on a
    // prefix would be caught.
    for (const char *name : {"OMX.NO.SUCH", "", "test.probe2", "test.prob"}) {
        h = &rec;
        EXPECT_EQ(get(&h, name), OMX_ErrorComponentNotFound) << name;
        EXPECT_EQ(h, nullptr);
    }
    // No refused call got as far as building a component.
    EXPECT_TRUE(Probe::made().empty());
}

// A name must be non-empty, not yet taken, and short enough to leave room for its terminating
// null: OMX_MAX_STRINGNAME_SIZE characters are refused and one fewer is accepted. It must also
// come with an init function.
TEST_F(Core, RegistryRules) {
    struct Case {
        std::string name;
        bool withInit;
        OMX_ERRORTYPE result;
    } cases[] = {
        {"", true, OMX_ErrorBadParameter},
        {std::string(OMX_MAX_STRINGNAME_SIZE, 'x'), true, OMX_ErrorBadParameter},
        {std::string(OMX_MAX_STRINGNAME_SIZE - 1, 'x'), true, OMX_ErrorNone},
        {kProbe, true, OMX_ErrorBadParameter}, // taken
        {kScaler, true, OMX_ErrorBadParameter},
        {"test.noinit", false, OMX_ErrorBadParameter},
    };
    for (const Case &c : cases) {
        // Left empty when withInit is false, which is what the registry has to refuse.
        omx::ComponentInit init;
        if (c.withInit)
            init = [](OMX_COMPONENTTYPE *) { return OMX_ErrorNone; };
        EXPECT_EQ(omx::registerComponent(c.name, init), c.result) << c.name.size();
    }
    // Takes out the one name the loop managed to register, since TearDown removes only the probe.
    // That it is found also shows the longest name was kept whole.
    EXPECT_EQ(omx::unregisterComponent(std::string(OMX_MAX_STRINGNAME_SIZE - 1, 'x')),
              OMX_ErrorNone);
    // The refused registration left no entry behind.
    EXPECT_EQ(omx::unregisterComponent("test.noinit"), OMX_ErrorComponentNotFound);
}

TEST_F(Core, ComponentNameEnumListsWhatIsRegisteredInOrder) {
    char name[OMX_MAX_STRINGNAME_SIZE];
    ASSERT_EQ(OMX_ComponentNameEnum(name, sizeof name, 0), OMX_ErrorNone);
    EXPECT_STREQ(name, kScaler);
    ASSERT_EQ(OMX_ComponentNameEnum(name, sizeof name, 1), OMX_ErrorNone);
    EXPECT_STREQ(name, kProbe);
    // The scaler is entry 0 and the probe entry 1, so index 2 is the first past the end.
    EXPECT_EQ(OMX_ComponentNameEnum(name, sizeof name, 2), OMX_ErrorNoMore);
    std::memset(name, 'z', sizeof name);
    // The size must cover the terminating null: "test.probe" has 10 characters and sizeof kProbe
    // is 11, so a size of 10 is refused here and 11 is enough below.
    EXPECT_EQ(OMX_ComponentNameEnum(name, sizeof kProbe - 1, 1), OMX_ErrorBadParameter);
    EXPECT_EQ(name[0], 'z'); // nothing written that does not fit
    EXPECT_EQ(OMX_ComponentNameEnum(name, sizeof kProbe, 1), OMX_ErrorNone);
    EXPECT_EQ(OMX_ComponentNameEnum(nullptr, sizeof name, 0), OMX_ErrorBadParameter);
}

TEST_F(Core, ARegisteredComponentIsReachedThroughTheStandardMacros) {
    OMX_HANDLETYPE h = nullptr;
    ASSERT_EQ(get(&h), OMX_ErrorNone);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(Probe::made().size(), 1u);
    // Still used after the unregistering below, so the component must live as long as its handle
    // and not as its registry entry.
    Probe &probe = *Probe::made()[0];
    // Unregistering does not take the handle away.
    ASSERT_EQ(omx::unregisterComponent(kProbe), OMX_ErrorNone);

    EXPECT_EQ(OMX_SendCommand(h, OMX_CommandPortEnable, 16, nullptr), OMX_ErrorNone);
    OMX_STATETYPE state = OMX_StateMax;
    EXPECT_EQ(OMX_GetState(h, &state), OMX_ErrorNone);
    EXPECT_EQ(state, OMX_StateLoaded);
    std::vector<ProbeCall> calls = probe.calls();
    // OMX_GetState was answered too but leaves no record here, so the command stands alone in the
    // list.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].what, "SendCommand");
    EXPECT_EQ(calls[0].param, 16u);
    EXPECT_NE(calls[0].thread, std::this_thread::get_id()); // ran on the co-processor

    EXPECT_EQ(OMX_FreeHandle(h), OMX_ErrorNone);
    EXPECT_EQ(Probe::ended(), 1);
    EXPECT_EQ(OMX_FreeHandle(h), OMX_ErrorBadParameter); // known no more: never touched
}

// An error from the component's init comes back from OMX_GetHandle unchanged, and the handle is
// cleared.
TEST_F(Core, AFailingComponentInitLeavesNoHandle) {
    for (OMX_ERRORTYPE err : {OMX_ErrorInsufficientResources, OMX_ErrorNotImplemented}) {
        Probe::initResult = err;
        OMX_HANDLETYPE h = &rec;
        EXPECT_EQ(get(&h), err);
        EXPECT_EQ(h, nullptr);
        EXPECT_EQ(Probe::ended(), 0); // never built, so never ended
    }
}

// A component may serve no entry at all: every call then answers OMX_ErrorNotImplemented.
TEST_F(Core, AnEntryLeftOutAnswersNotImplemented) {
    ASSERT_EQ(
        omx::registerComponent("test.bare", [](OMX_COMPONENTTYPE *) { return OMX_ErrorNone; }),
        OMX_ErrorNone);
    OMX_HANDLETYPE h = nullptr;
    ASSERT_EQ(get(&h, "test.bare"), OMX_ErrorNone);
    OMX_STATETYPE state;
    EXPECT_EQ(OMX_GetState(h, &state), OMX_ErrorNotImplemented);
    EXPECT_EQ(OMX_SendCommand(h, OMX_CommandStateSet, OMX_StateIdle, nullptr),
              OMX_ErrorNotImplemented);
    OMX_BUFFERHEADERTYPE *b = nullptr;
    // The size and port do not matter, as no entry is there to look at them; the header pointer
    // must stay null.
    EXPECT_EQ(OMX_AllocateBuffer(h, &b, 0, nullptr, 16), OMX_ErrorNotImplemented);
    EXPECT_EQ(b, nullptr);
    EXPECT_EQ(OMX_FreeHandle(h), OMX_ErrorNone);
    // TearDown knows only the probe, so this name would stay registered for later tests.
    EXPECT_EQ(omx::unregisterComponent("test.bare"), OMX_ErrorNone);
}

// These faults strike after the component has been built: one probe is made in every case, and it
// must be ended again wherever the client gets no handle. With nohandle the call even reports
// success, so the client has only the null handle to go by.
TEST_F(Core, GetHandleFaultsReleaseWhatWasMade) {
    struct Case {
        const char *plan;
        OMX_ERRORTYPE result;
        bool handle;
    } cases[] = {
        {"GetHandle:test.probe=OMX_ErrorInsufficientResources", OMX_ErrorInsufficientResources,
         false},
        {"GetHandle:test.probe=nohandle", OMX_ErrorNone, false},
        {"GetHandle=OMX_ErrorUndefined", OMX_ErrorUndefined, false},
        {"GetHandle:OMX.VPROC.FPC.SCALER=nohandle", OMX_ErrorNone, true},   // another name
        {"GetHandle:test.probe#2=OMX_ErrorUndefined", OMX_ErrorNone, true}, // the second only
    };
    for (const Case &c : cases) {
        // Empties the probe's records, so that the counts below belong to this case alone.
        Probe::reset();
        ASSERT_TRUE(fault::set(c.plan));
        OMX_HANDLETYPE h = &rec;
        EXPECT_EQ(get(&h), c.result) << c.plan;
        EXPECT_EQ(h != nullptr, c.handle) << c.plan;
        EXPECT_EQ(Probe::made().size(), 1u) << c.plan;
        // A case that yields a handle has its probe alive until OMX_FreeHandle below; the others
        // have ended it already.
        EXPECT_EQ(Probe::ended(), c.handle ? 0 : 1) << c.plan;
        if (h) {
            EXPECT_EQ(OMX_FreeHandle(h), OMX_ErrorNone);
        }
    }
}

// A handle needs threads of the host (its call channels and callback thread) and of the
// co-processor (the scaler's own); one that cannot be started refuses the handle, ends the ones
// started for it (a thread left running would end the process), and the next handle is made as
// usual.
TEST_F(Core, AThreadThatCannotStartRefusesTheHandle) {
    // A plan without a number strikes the first matching thread, while #2 and #3 let one or two
    // start first, so the refusal also has to end threads that are already running.
    struct Case {
        const char *plan;
        const char *component;
    } cases[] = {
        {"PlatformThread:rpc=fail", kProbe},           {"PlatformThread:rpc#2=fail", kProbe},
        {"PlatformThread:rpc#3=fail", kProbe},         {"PlatformThread:callback=fail", kProbe},
        {"PlatformThread:scaler=fail", kScaler},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.plan);
        Probe::reset();
        ASSERT_TRUE(fault::set(c.plan));
        OMX_HANDLETYPE h = &rec;
        EXPECT_EQ(get(&h, c.component), OMX_ErrorInsufficientResources);
        EXPECT_EQ(h, nullptr);
        EXPECT_TRUE(Probe::made().empty()) << "a component built without its threads";
        // The plan is still set, but it has struck its one time, so the second try gets all its
        // threads.
        ASSERT_EQ(get(&h, c.component), OMX_ErrorNone);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(OMX_SendCommand(h, OMX_CommandPortEnable, 16, nullptr), OMX_ErrorNone);
        // Only the scaler is expected to answer the command; waiting here for the probe would find
        // no completion to take.
        if (std::string(c.component) == kScaler) {
            EXPECT_TRUE(isEvent(rec.next(), OMX_EventCmdComplete, OMX_CommandPortEnable, 16));
        }
        EXPECT_EQ(OMX_FreeHandle(h), OMX_ErrorNone);
    }
}

TEST_F(Core, ARefusedFreeHandleLeavesTheHandleAlive) {
    OMX_HANDLETYPE h = nullptr;
    ASSERT_EQ(get(&h), OMX_ErrorNone);
    Probe &probe = *Probe::made()[0];
    // The plan strikes once, which is why the last OMX_FreeHandle of this test succeeds without
    // clearing it.
    ASSERT_TRUE(fault::set("FreeHandle=OMX_ErrorHardware"));
    EXPECT_EQ(OMX_FreeHandle(h), OMX_ErrorHardware);
    EXPECT_EQ(Probe::ended(), 0);
    // Calls still reach the component, and its callbacks still reach the client.
    EXPECT_EQ(OMX_SendCommand(h, OMX_CommandFlush, 0, nullptr), OMX_ErrorNone);
    EXPECT_EQ(probe.calls().size(), 1u);
    // Raises the event from the component's side, so the way back to the client is tried as well
    // as the way in.
    probe.fromFirmware([](Probe &p) { p.event(OMX_EventMark, 7, 8); });
    EXPECT_TRUE(isEvent(rec.next(), OMX_EventMark, 7, 8));
    EXPECT_EQ(OMX_FreeHandle(h), OMX_ErrorNone);
    EXPECT_EQ(Probe::ended(), 1);
}

TEST_F(Core, FreeHandleFromTheHandlesOwnCallbackIsRefused) {
    OMX_HANDLETYPE h = nullptr;
    struct Within {
        // OMX_ErrorMax marks a callback that never ran, which the check below would otherwise take
        // for a result.
        OMX_ERRORTYPE result = OMX_ErrorMax;
    } within;
    OMX_CALLBACKTYPE cb{};
    cb.EventHandler = [](OMX_HANDLETYPE h, OMX_PTR app, OMX_EVENTTYPE, OMX_U32, OMX_U32, OMX_PTR) {
        static_cast<Within *>(app)->result = OMX_FreeHandle(h);
        return OMX_ErrorNone;
    };
    ASSERT_EQ(OMX_GetHandle(&h, const_cast<char *>(kProbe), &within, &cb), OMX_ErrorNone);
    Probe::made()[0]->fromFirmware([](Probe &p) { p.event(OMX_EventMark, 0, 0); });
    // Read without waiting, so the test relies on fromFirmware coming back only after the client's
    // callback has returned.
    EXPECT_EQ(within.result, OMX_ErrorIncorrectStateOperation);
    EXPECT_EQ(Probe::ended(), 0);
    // The refusal left the handle whole, so the same call from the test's own thread now succeeds.
    EXPECT_EQ(OMX_FreeHandle(h), OMX_ErrorNone);
}

TEST_F(Core, DeinitReleasesTheHandlesLeftOpen) {
    OMX_HANDLETYPE a = nullptr, b = nullptr, c = nullptr;
    ASSERT_EQ(get(&a), OMX_ErrorNone);
    ASSERT_EQ(get(&b), OMX_ErrorNone);
    ASSERT_EQ(get(&c, kScaler), OMX_ErrorNone);
    EXPECT_NE(a, b);
    ASSERT_EQ(OMX_Deinit(), OMX_ErrorNone);
    // Two, not three: the scaler is not a probe and is not counted here.
    EXPECT_EQ(Probe::ended(), 2);
    // The same stale handle gets two answers: with the core down no handle is looked at, and once
    // it is up again the handle is simply unknown.
    EXPECT_EQ(OMX_FreeHandle(a), OMX_ErrorNotReady);
    ASSERT_EQ(OMX_Init(), OMX_ErrorNone);
    EXPECT_EQ(OMX_FreeHandle(a), OMX_ErrorBadParameter);
    // Shows that OMX_Deinit released the scaler's handle too, which the probe's count could not
    // tell.
    ASSERT_EQ(get(&a, kScaler), OMX_ErrorNone); // the scaler is back with the co-processor
    EXPECT_EQ(OMX_FreeHandle(a), OMX_ErrorNone);
}

} // namespace
} // namespace omxtest
