// What every exit of the call undoes, in which order; the call against each
// of its platform calls failing in turn; and many calls at once.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "KestrinCapture.h"
#include "support/capture_fixture.h"

namespace kestrin::test {
namespace {

// The call's arguments, which a row may change.
struct Arguments {
    HWND window;
    DWORD processId;
    bool nullPixels = false;
};

struct ExitRow {
    const char* name;
    std::function<void(FakeCaptureRuntime&, Arguments&)> arrange;
    HRESULT result;
    std::vector<std::string> log;
};

std::vector<std::string> Join(std::vector<std::string> head, const std::vector<std::string>& tail)
{
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// The entries every exit after the frame pool's creation starts with, with
// factories that are not agile (so the log shows each one let go).
const std::vector<std::string> kUpToThePool{"release session factory", "release pool factory"};
const std::vector<std::string> kUpToTheWait = Join(kUpToThePool, {"add FrameArrived", "start", "wait",
                                                                   "remove FrameArrived"});
// Entries 8 to 16 of the release run as these doubles see them, then the apartment and the handle.
const std::vector<std::string> kFromTheSession{"release session", "release pool", "release runtime device",
                                               "release item", "release interop", "CoUninitialize",
                                               "close process handle"};

class ExitTable : public CaptureTest, public testing::WithParamInterface<ExitRow> {};

TEST_P(ExitTable, UndoesExactlyWhatTheExitSays)
{
    runtime.agileFactories = false;
    runtime.delivery = FrameDelivery::BeforeTheWait; // the call is the event's last owner
    Arguments arguments{window.hwnd(), GetCurrentProcessId()};
    GetParam().arrange(runtime, arguments);

    const HRESULT hr = CaptureWindow(ServicesOf(runtime, factories), arguments.window, arguments.processId,
                                     arguments.nullPixels ? nullptr : &out.pixels, &out.width, &out.height,
                                     &out.sdrWhiteLevel);

    EXPECT_EQ(hr, GetParam().result);
    EXPECT_EQ(runtime.log.Entries(), GetParam().log);
    EXPECT_EQ(runtime.processHandlesLeftOpen(), 0);
    EXPECT_FALSE(runtime.anyProcessHandleClosedTwice());
    EXPECT_EQ(runtime.apartmentJoins.load(), runtime.apartmentLeaves.load());
    EXPECT_EQ(runtime.ReleaseDevices(), 0u);
    // The module stays mapped exactly when the call made a handler, whose
    // code the platform may run after the call.
    const bool madeHandler = std::ranges::count(GetParam().log, std::string("add FrameArrived")) > 0;
    EXPECT_EQ(runtime.modulePins.load(), madeHandler ? 1 : 0);
    if (hr == S_OK) {
        EXPECT_NE(out.pixels, nullptr);
    } else if (!arguments.nullPixels) {
        ExpectNoCapture(out);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Teardown, ExitTable,
    testing::Values(
        ExitRow{"NullArgument", [](FakeCaptureRuntime&, Arguments& a) { a.nullPixels = true; }, E_INVALIDARG, {}},
        ExitRow{"WindowRefused", [](FakeCaptureRuntime&, Arguments& a) { a.processId = 0; }, KS_E_INVALID_WINDOW,
                {}},
        ExitRow{"OpenProcessFailed", [](FakeCaptureRuntime& r, Arguments&) { r.log.FailNamed("OpenProcess"); },
                E_ACCESSDENIED, {}},
        ExitRow{"ProcessNotRunning",
                [](FakeCaptureRuntime& r, Arguments&) { r.log.FailNamed("WaitForSingleObject"); },
                KS_E_INVALID_WINDOW, {"close process handle"}},
        ExitRow{"DisplayAffinitySet",
                [](FakeCaptureRuntime& r, Arguments&) { r.displayAffinity = WDA_EXCLUDEFROMCAPTURE; },
                E_ACCESSDENIED, {"close process handle"}},
        ExitRow{"WhiteLevelQueryFailed",
                [](FakeCaptureRuntime& r, Arguments&) { r.log.FailNamed("GetDisplayConfigBufferSizes"); },
                FakeCaptureRuntime::kFault, {"close process handle"}},
        ExitRow{"ApartmentJoinFailed", [](FakeCaptureRuntime& r, Arguments&) { r.log.FailNamed("CoInitializeEx"); },
                FakeCaptureRuntime::kFault, {"close process handle"}},
        ExitRow{"NotSupported", [](FakeCaptureRuntime& r, Arguments&) { r.supported = false; }, E_NOTIMPL,
                {"release session factory", "CoUninitialize", "close process handle"}},
        ExitRow{"RecheckFailed",
                [](FakeCaptureRuntime& r, Arguments&) { r.log.FailNamed("WaitForSingleObject", 2); },
                KS_E_INVALID_WINDOW,
                {"release session factory", "release item", "release interop", "CoUninitialize",
                 "close process handle"}},
        ExitRow{"SizeOutOfRange", [](FakeCaptureRuntime& r, Arguments&) { r.itemSize = {0, 48}; }, E_INVALIDARG,
                {"release session factory", "release item", "release interop", "CoUninitialize",
                 "close process handle"}},
        ExitRow{"EventCreationFailed", [](FakeCaptureRuntime& r, Arguments&) { r.log.FailNamed("CreateEventW"); },
                HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_MEMORY), Join(kUpToThePool, kFromTheSession)},
        ExitRow{"TimeOut",
                [](FakeCaptureRuntime& r, Arguments&) {
                    r.delivery = FrameDelivery::Never;
                    r.frameWaitResult = WAIT_TIMEOUT;
                },
                KS_E_TIMEOUT,
                Join(Join(kUpToTheWait, {"close session", "close pool", "close event"}), kFromTheSession)},
        ExitRow{"NoFrame", [](FakeCaptureRuntime& r, Arguments&) { r.deliverFrame = false; }, E_FAIL,
                Join(Join(kUpToTheWait, {"close session", "close pool", "close event"}), kFromTheSession)},
        ExitRow{"SizeChanged", [](FakeCaptureRuntime& r, Arguments&) { r.contentSize = abi::SizeInt32{64, 47}; },
                KS_E_SIZE_CHANGED,
                Join(Join(kUpToTheWait,
                          {"close frame", "close session", "close pool", "release frame", "close event"}),
                     kFromTheSession)},
        ExitRow{"TextureMismatch",
                [](FakeCaptureRuntime& r, Arguments&) { r.textureFormat = DXGI_FORMAT_R16G16B16A16_UNORM; },
                E_UNEXPECTED,
                Join(Join(kUpToTheWait, {"release surface", "release frame", "close event"}), kFromTheSession)},
        ExitRow{"PixelBufferAllocationFailed", [](FakeCaptureRuntime& r, Arguments&) { r.failTaskMemAlloc = true; },
                E_OUTOFMEMORY,
                Join(Join(kUpToTheWait, {"map", "unmap", "release surface", "release frame", "close event"}),
                     kFromTheSession)},
        ExitRow{"Success", [](FakeCaptureRuntime&, Arguments&) {}, S_OK,
                Join(Join(kUpToTheWait, {"map", "unmap", "close frame", "close session", "close pool",
                                         "release surface", "release frame", "close event"}),
                     kFromTheSession)},
        ExitRow{"RaisedAfterTheJoin", [](FakeCaptureRuntime& r, Arguments&) { r.log.FailNamed("StartCapture"); },
                FakeCaptureRuntime::kFault,
                // The handler stays registered: the pool's release lets go of it, and of the event.
                Join(kUpToThePool, {"add FrameArrived", "release session", "release pool", "close event",
                                    "release runtime device", "release item", "release interop",
                                    "CoUninitialize", "close process handle"})},
        ExitRow{"SessionCloseFailsOnTimeOut",
                [](FakeCaptureRuntime& r, Arguments&) {
                    r.delivery = FrameDelivery::Never;
                    r.frameWaitResult = WAIT_TIMEOUT;
                    r.closeFailures["session"] = E_ACCESSDENIED;
                },
                E_ACCESSDENIED, Join(Join(kUpToTheWait, {"close session", "close event"}), kFromTheSession)},
        ExitRow{"PoolCloseFailsOnSuccess",
                [](FakeCaptureRuntime& r, Arguments&) { r.closeFailures["pool"] = E_ACCESSDENIED; },
                E_ACCESSDENIED,
                Join(Join(kUpToTheWait, {"map", "unmap", "close frame", "close session", "close pool",
                                         "free pixels", "release surface", "release frame", "close event"}),
                     kFromTheSession)}),
    [](const auto& info) { return info.param.name; });

// --- The fault sweep ---

// Calls whose failure the call goes past: the capture still succeeds. (A
// refused apartment hold only keeps a factory out of the cache, and a failed
// pin leaves the module unpinned.)
const std::set<std::string> kFailurePasses{"IsIconic", "GetWindowDisplayAffinity", "CloseHandle",
                                          "remove_FrameArrived", "CoIncrementMTAUsage", "GetModuleHandleExW"};
// Calls whose failure may pass or fail, depending on which of them it is: a
// second owner query that writes nothing keeps the first answer; a factory
// that does not answer IAgileObject is only not cached.
const std::set<std::string> kFailureMayPass{"GetWindowThreadProcessId", "QueryInterface"};
// Calls that deliver an object.
const std::set<std::string> kDelivers{"RoGetActivationFactory", "CreateForWindow", "D3D11CreateDevice",
                                      "CreateDirect3D11DeviceFromDXGIDevice", "CreateFreeThreaded",
                                      "CreateCaptureSession", "TryGetNextFrame", "get_Surface", "GetInterface"};
const std::set<std::string> kWhiteLevelCalls{"MonitorFromWindow", "GetMonitorInfoW", "GetDisplayConfigBufferSizes",
                                             "QueryDisplayConfig", "DisplayConfigGetDeviceInfo"};

struct SweepRun {
    HRESULT result;
    Outputs out;
    std::vector<std::string> calls;
};

// One capture with the `nth` platform call failing as `kind` says (0: none),
// checked for what must hold after any call.
SweepRun RunWithFault(const TestWindow& window, int nth, FaultKind kind)
{
    const int liveAtStart = LiveFakeObjects().load();
    SweepRun run{};
    {
        FakeCaptureRuntime runtime;
        TestFactoryCache factories;
        runtime.delivery = FrameDelivery::BeforeTheWait; // every call on this thread, in a fixed order
        runtime.log.FailCall(nth, kind);
        run.result = Capture(runtime, factories, window.hwnd(), GetCurrentProcessId(), run.out);
        run.calls = runtime.log.Calls();

        EXPECT_EQ(runtime.processHandlesLeftOpen(), 0);
        EXPECT_FALSE(runtime.anyProcessHandleClosedTwice());
        EXPECT_EQ(runtime.apartmentJoins.load(), runtime.apartmentLeaves.load());
        EXPECT_EQ(runtime.ReleaseDevices(), 0u);
        EXPECT_EQ(runtime.taskMemAllocs.load() - runtime.taskMemFrees.load(), run.result == S_OK ? 1 : 0);
    }
    EXPECT_EQ(LiveFakeObjects().load(), liveAtStart);
    return run;
}

TEST(FaultSweep, EachPlatformCallFailingInTurnEndsAsSpecifiedAndLeavesNothing)
{
    TestWindow window;
    const SweepRun clean = RunWithFault(window, 0, FaultKind::FailingResult);
    ASSERT_EQ(clean.result, S_OK);
    CoTaskMemFree(clean.out.pixels);
    std::size_t lastWhiteLevelCall = 0;
    for (std::size_t i = 0; i < clean.calls.size(); ++i) {
        if (kWhiteLevelCalls.contains(clean.calls[i])) {
            lastWhiteLevelCall = i + 1;
        }
    }

    int covered = 0;
    for (FaultKind kind : {FaultKind::FailingResult, FaultKind::NothingDelivered}) {
        for (int nth = 1; nth <= static_cast<int>(clean.calls.size()); ++nth) {
            const std::string& call = clean.calls[nth - 1];
            if (kind == FaultKind::NothingDelivered && !kDelivers.contains(call)) {
                continue; // the call runs as usual: nothing new to see
            }
            SCOPED_TRACE(testing::Message() << "call " << nth << " (" << call << ") "
                                            << (kind == FaultKind::FailingResult ? "fails" : "delivers nothing"));
            SweepRun run = RunWithFault(window, nth, kind);
            ++covered;
            if (run.result == S_OK) {
                EXPECT_TRUE(kFailurePasses.contains(call) || kFailureMayPass.contains(call));
                EXPECT_NE(run.out.pixels, nullptr);
                EXPECT_EQ(run.out.width, 64);
                EXPECT_EQ(run.out.height, 48);
                CoTaskMemFree(run.out.pixels);
                continue;
            }
            EXPECT_LT(run.result, 0);
            EXPECT_FALSE(kFailurePasses.contains(call)) << std::hex << run.result;
            ExpectNoCapture(run.out);
            // The level stays 0 until the query has succeeded, and is kept after.
            EXPECT_EQ(run.out.sdrWhiteLevel, static_cast<std::size_t>(nth) > lastWhiteLevelCall ? 80.0f : 0.0f);
        }
    }
    std::printf("fault sweep: %d fault points covered (%zu platform calls in a capture)\n", covered,
                clean.calls.size());
    EXPECT_GT(covered, 40);
}

// --- Many calls at once ---

TEST(ConcurrencySoak, SixteenThreadsCapturingAtOnceLeaveNothingBehind)
{
    constexpr int kThreads = 16;
    constexpr int kCallsPerThread = 6;
    TestWindow window;
    const int liveAtStart = LiveFakeObjects().load();
    std::atomic<int> wrongResults{0};
    {
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                // Each thread has doubles of its own: a cached factory double
                // answers from the runtime that made it. (Threads racing on
                // one cache are shown by the factory cache's own test.)
                FakeCaptureRuntime runtime;
                TestFactoryCache factories;
                int successes = 0;
                for (int call = 0; call < kCallsPerThread; ++call) {
                    const int kind = (t + call) % 4;
                    runtime.delivery = kind == 0 ? FrameDelivery::AlsoAfterReturn
                                     : kind == 1 ? FrameDelivery::Repeatedly
                                                 : FrameDelivery::FromAnotherThread;
                    runtime.contentSize.reset();
                    if (kind == 3) {
                        runtime.contentSize = abi::SizeInt32{63, 48}; // a failing exit now and then
                    }
                    Outputs out;
                    const HRESULT hr = Capture(runtime, factories, window.hwnd(), GetCurrentProcessId(), out);
                    if (hr != (kind == 3 ? KS_E_SIZE_CHANGED : S_OK)) {
                        ++wrongResults;
                    }
                    if (hr == S_OK) {
                        ++successes;
                        CoTaskMemFree(out.pixels); // the caller's free, not the library's
                    }
                    if (call % 2 == 1) {
                        runtime.DeliverLateFrame(); // handlers invoked after their calls returned
                    }
                }
                runtime.DeliverLateFrame();
                runtime.JoinDeliveries();
                EXPECT_EQ(runtime.failedEventSets.load(), 0);
                EXPECT_EQ(runtime.processHandlesLeftOpen(), 0);
                EXPECT_FALSE(runtime.anyProcessHandleClosedTwice());
                EXPECT_EQ(runtime.apartmentJoins.load(), runtime.apartmentLeaves.load());
                EXPECT_EQ(runtime.taskMemAllocs.load() - runtime.taskMemFrees.load(), successes);
                EXPECT_EQ(runtime.ReleaseDevices(), 0u);
            });
        }
        for (auto& thread : threads) {
            thread.join();
        }
    }
    EXPECT_EQ(wrongResults.load(), 0);
    EXPECT_EQ(LiveFakeObjects().load(), liveAtStart);
}

} // namespace
} // namespace kestrin::test
