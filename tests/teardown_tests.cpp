// What every exit of the call undoes, in which order; the call against each
// of its platform calls failing in turn; and many calls at once.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <map>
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
const std::vector<std::string> kUpToTheWait =
    Join(kUpToThePool, {"add FrameArrived", "start", "wait", "remove FrameArrived"});
// Entries 8 to 16 of the release run as these doubles see them, then the apartment and the handle.
const std::vector<std::string> kFromTheSession{"release session",     "release pool",    "release runtime device",
                                               "release item",        "release interop", "CoUninitialize",
                                               "close process handle"};

// The exits after a wait that gave no frame: the session and the pool are
// closed, no frame exists.
const std::vector<std::string> kWaitEndedWithoutAFrame =
    Join(Join(kUpToTheWait, {"close session", "close pool", "close event"}), kFromTheSession);

// A frame wait that ends as `result`, with no frame delivered.
std::function<void(FakeCaptureRuntime&, Arguments&)> WaitEndsAs(DWORD result)
{
    return [result](FakeCaptureRuntime& r, Arguments&) {
        r.delivery = FrameDelivery::Never;
        r.frameWaitResult = result;
    };
}

class ExitTable : public CaptureTest, public testing::WithParamInterface<ExitRow> {};

TEST_P(ExitTable, UndoesExactlyWhatTheExitSays)
{
    runtime.agileFactories = false;
    runtime.delivery = FrameDelivery::BeforeTheWait; // the call is the event's last owner
    Arguments arguments{window.hwnd(), GetCurrentProcessId()};
    GetParam().arrange(runtime, arguments);

    const HRESULT hr =
        CaptureWindow(ServicesOf(runtime, factories), arguments.window, arguments.processId,
                      arguments.nullPixels ? nullptr : &out.pixels, &out.width, &out.height, &out.sdrWhiteLevel);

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
                [](FakeCaptureRuntime& r, Arguments&) { r.log.FailNamed("WaitForSingleObject(process)"); },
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
                [](FakeCaptureRuntime& r, Arguments&) { r.log.FailNamed("WaitForSingleObject(process)", 2); },
                KS_E_INVALID_WINDOW,
                {"release session factory", "release item", "release interop", "CoUninitialize",
                 "close process handle"}},
        ExitRow{"SizeOutOfRange", [](FakeCaptureRuntime& r, Arguments&) { r.itemSize = {0, 48}; }, E_INVALIDARG,
                {"release session factory", "release item", "release interop", "CoUninitialize",
                 "close process handle"}},
        ExitRow{"EventCreationFailed", [](FakeCaptureRuntime& r, Arguments&) { r.log.FailNamed("CreateEventW"); },
                HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_MEMORY), Join(kUpToThePool, kFromTheSession)},
        ExitRow{"EventCreationFailedWithoutLastError",
                [](FakeCaptureRuntime& r, Arguments&) { r.eventCreationError = ERROR_SUCCESS; }, E_FAIL,
                Join(kUpToThePool, kFromTheSession)},
        ExitRow{"RegistrationFailed", [](FakeCaptureRuntime& r, Arguments&) { r.addFrameArrivedResult = E_ACCESSDENIED; },
                E_ACCESSDENIED, Join(kUpToThePool, Join({"add FrameArrived", "close event"}, kFromTheSession))},
        ExitRow{"TimeOut", WaitEndsAs(WAIT_TIMEOUT), KS_E_TIMEOUT, kWaitEndedWithoutAFrame},
        ExitRow{"WaitFailed", WaitEndsAs(WAIT_FAILED), KS_E_TIMEOUT, kWaitEndedWithoutAFrame},
        ExitRow{"WaitAbandoned", WaitEndsAs(WAIT_ABANDONED), KS_E_TIMEOUT, kWaitEndedWithoutAFrame},
        ExitRow{"NoFrame", [](FakeCaptureRuntime& r, Arguments&) { r.deliverFrame = false; }, E_FAIL,
                kWaitEndedWithoutAFrame},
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
                Join(Join(kUpToTheWait, {kMapStaging, kUnmapStaging, "release surface", "release frame", "close event"}),
                     kFromTheSession)},
        ExitRow{"Success", [](FakeCaptureRuntime&, Arguments&) {}, S_OK,
                Join(Join(kUpToTheWait, {kMapStaging, kUnmapStaging, "close frame", "close session", "close pool",
                                         "release surface", "release frame", "close event"}),
                     kFromTheSession)},
        ExitRow{"RaisedAfterTheJoin", [](FakeCaptureRuntime& r, Arguments&) { r.log.FailNamed("StartCapture"); },
                FakeCaptureRuntime::kFault,
                // The handler stays registered: the pool's release lets go of it, and of the event.
                Join(kUpToThePool, {"add FrameArrived", "release session", "release pool", "close event",
                                    "release runtime device", "release item", "release interop",
                                    "CoUninitialize", "close process handle"})},
        ExitRow{"SessionCloseFailsOnTimeOut",
                [](FakeCaptureRuntime& r, Arguments& a) {
                    WaitEndsAs(WAIT_TIMEOUT)(r, a);
                    r.closeFailures["session"] = E_ACCESSDENIED;
                },
                E_ACCESSDENIED, Join(Join(kUpToTheWait, {"close session", "close event"}), kFromTheSession)},
        ExitRow{"PoolCloseFailsOnSuccess",
                [](FakeCaptureRuntime& r, Arguments&) { r.closeFailures["pool"] = E_ACCESSDENIED; },
                E_ACCESSDENIED,
                Join(Join(kUpToTheWait, {kMapStaging, kUnmapStaging, "close frame", "close session", "close pool",
                                         "free pixels", "release surface", "release frame", "close event"}),
                     kFromTheSession)}),
    [](const auto& info) { return info.param.name; });

// --- The fault sweep ---

constexpr HRESULT kFault = FakeCaptureRuntime::kFault;

// What the call returns when a platform call of a clean capture fails, for
// each point the doubles count: the failure's own HRESULT where it is raised,
// the exit's where a failed check is returned, and S_OK where the call goes
// past it.
const std::map<std::string, HRESULT> kWhenItFails{
    {"GetWindowThreadProcessId(first checks)", KS_E_INVALID_WINDOW}, // no owner written: 0 never matches
    {"IsWindow", KS_E_INVALID_WINDOW},
    {"IsWindowVisible", KS_E_INVALID_WINDOW},
    {"IsIconic", S_OK},                                    // reads as not minimised
    {"OpenProcess", E_ACCESSDENIED},                       // the last error the double leaves, converted
    {"WaitForSingleObject(process)", KS_E_INVALID_WINDOW}, // the liveness wait and the re-check's
    {"GetWindowDisplayAffinity", S_OK},                    // an affinity that cannot be read does not stop the capture
    {"MonitorFromWindow", HRESULT_FROM_WIN32(ERROR_INVALID_MONITOR_HANDLE)}, // what the real query of no monitor leaves
    {"GetMonitorInfoW", kFault},
    {"GetDisplayConfigBufferSizes", kFault},
    {"QueryDisplayConfig", kFault},
    {"DisplayConfigGetDeviceInfo(source name)", KS_E_NOT_FOUND}, // the path is skipped, and none is left
    {"DisplayConfigGetDeviceInfo(advanced colour)", kFault},
    {"CoInitializeEx", kFault},
    {"WindowsCreateStringReference", kFault},
    {"RoGetActivationFactory", kFault},
    {"QueryInterface(IAgileObject)", S_OK}, // the factory is used once, not kept
    {"CoIncrementMTAUsage", S_OK},          // likewise
    {"IsSupported", kFault},
    {"CreateForWindow", kFault},
    {"GetWindowThreadProcessId(re-check)", S_OK}, // writes nothing: the first checks' owner stands
    {"get_Size", kFault},
    {"D3D11CreateDevice", kFault},
    {"CreateDirect3D11DeviceFromDXGIDevice", kFault},
    {"QueryInterface(IDirect3DDevice)", E_NOINTERFACE},
    {"CreateFreeThreaded", kFault},
    {"CreateCaptureSession", kFault},
    {"CreateEventW", HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_MEMORY)},
    {"GetModuleHandleExW", S_OK}, // the module is only not pinned
    {"add_FrameArrived", kFault},
    {"StartCapture", kFault},
    {"SetEvent", KS_E_TIMEOUT}, // the handler's: no frame is signalled
    {"WaitForSingleObject(frame event)", KS_E_TIMEOUT},
    {"remove_FrameArrived", S_OK}, // its result is ignored
    {"TryGetNextFrame", kFault},
    {"get_ContentSize", kFault},
    {"get_Surface", kFault},
    {"QueryInterface(IDirect3DDxgiInterfaceAccess)", E_NOINTERFACE},
    {"GetInterface", kFault},
    {"CreateTexture2D", kFault},
    {"Map", kFault},
    {"CoTaskMemAlloc", E_OUTOFMEMORY},            // the pixel buffer's own
    {"QueryInterface(IClosable)", E_NOINTERFACE}, // each of the three closes
    {"Close", kFault},
    {"CloseHandle", S_OK}, // its result is ignored
};

// The same for the calls that deliver an object, when one succeeds with none.
const std::map<std::string, HRESULT> kWhenNothingIsDelivered{
    {"RoGetActivationFactory", E_UNEXPECTED},
    {"CreateForWindow", E_UNEXPECTED},
    {"D3D11CreateDevice", E_UNEXPECTED},
    {"CreateDirect3D11DeviceFromDXGIDevice", E_INVALIDARG}, // no device for the pool, which these doubles refuse
    {"CreateFreeThreaded", E_UNEXPECTED},
    {"CreateCaptureSession", E_UNEXPECTED},
    {"TryGetNextFrame", E_FAIL}, // no frame
    {"get_Surface", E_UNEXPECTED},
    {"GetInterface", E_UNEXPECTED},
};

bool IsWhiteLevelCall(const std::string& call)
{
    return call == "MonitorFromWindow" || call == "GetMonitorInfoW" || call == "GetDisplayConfigBufferSizes" ||
           call == "QueryDisplayConfig" || call.starts_with("DisplayConfigGetDeviceInfo");
}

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

TEST(FaultSweep, EachPlatformCallFailingInTurnEndsAsItsOwnOutcomeAndLeavesNothing)
{
    TestWindow window;
    const SweepRun clean = RunWithFault(window, 0, FaultKind::FailingResult);
    ASSERT_EQ(clean.result, S_OK);
    CoTaskMemFree(clean.out.pixels);
    std::size_t lastWhiteLevelCall = 0;
    for (std::size_t i = 0; i < clean.calls.size(); ++i) {
        if (IsWhiteLevelCall(clean.calls[i])) {
            lastWhiteLevelCall = i + 1;
        }
    }
    // The tables name exactly the points of a clean capture.
    const std::set<std::string> points(clean.calls.begin(), clean.calls.end());
    for (const auto* table : {&kWhenItFails, &kWhenNothingIsDelivered}) {
        for (const auto& [call, result] : *table) {
            EXPECT_TRUE(points.contains(call)) << call << " is no longer a call of a clean capture";
        }
    }

    int failed = 0;
    for (FaultKind kind : {FaultKind::FailingResult, FaultKind::NothingDelivered}) {
        const auto& outcomes = kind == FaultKind::FailingResult ? kWhenItFails : kWhenNothingIsDelivered;
        for (int nth = 1; nth <= static_cast<int>(clean.calls.size()); ++nth) {
            const std::string& call = clean.calls[nth - 1];
            const auto outcome = outcomes.find(call);
            if (kind == FaultKind::FailingResult) {
                ASSERT_NE(outcome, outcomes.end()) << "no outcome given for " << call;
            } else if (outcome == outcomes.end()) {
                continue; // delivers no object: it runs as usual
            }
            SCOPED_TRACE(testing::Message() << "call " << nth << " (" << call << ") "
                                            << (kind == FaultKind::FailingResult ? "fails" : "delivers nothing"));
            SweepRun run = RunWithFault(window, nth, kind);
            ++failed;
            ASSERT_GE(run.calls.size(), static_cast<std::size_t>(nth));
            EXPECT_EQ(run.calls[nth - 1], call); // the fault fell on the call it was meant for
            EXPECT_EQ(run.result, outcome->second) << std::hex << run.result;
            if (run.result == S_OK) {
                EXPECT_NE(run.out.pixels, nullptr);
                EXPECT_EQ(run.out.width, 64);
                EXPECT_EQ(run.out.height, 48);
                CoTaskMemFree(run.out.pixels);
                continue;
            }
            ExpectNoCapture(run.out);
            // The level stays 0 until the query has succeeded, and is kept after.
            EXPECT_EQ(run.out.sdrWhiteLevel, static_cast<std::size_t>(nth) > lastWhiteLevelCall ? 80.0f : 0.0f);
        }
    }
    std::printf("fault sweep: %zu platform calls in a capture, each failed once; %d fault points\n", clean.calls.size(),
                failed);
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
                    runtime.delivery = kind == 0   ? FrameDelivery::AlsoAfterReturn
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
