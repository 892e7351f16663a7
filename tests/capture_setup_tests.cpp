// Preparing a capture: the apartment, the support check, the capture item,
// the re-check, the size limits, the factory cache, and the device, frame
// pool and session.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "KestrinCapture.h"
#include "device_and_session.h"
#include "capture_item.h"
#include "capture_objects.h"
#include "support/capture_fixture.h"

namespace kestrin::test {
namespace {

// One row of the size table: a width, a height, and whether the pair must be accepted. The sides
// are signed, so zero and negative values can be put in the table as well.
struct SizeCase {
    INT32 width;
    INT32 height;
    bool within;
};

class CaptureSizeLimits : public testing::TestWithParam<SizeCase> {};

// The parameter is judged by WithinCaptureSizeLimits alone, without a runtime or window. The
// streamed width and height name the failing row, since the rows have no names of their own.
TEST_P(CaptureSizeLimits, AcceptOnlySidesFrom1To16384AndAtMost40MillionPixels)
{
    const SizeCase size = GetParam();
    EXPECT_EQ(WithinCaptureSizeLimits({size.width, size.height}), size.within) << size.width << " x " << size.height;
}

// The rows sit on both sides of each limit. 8000 x 5000 is exactly 40,000,000 pixels and passes,
// while 8000 x 5001 is 40,008,000 and fails; 16384 x 2441 gives 39,993,344 and 16384 x 2442 gives
// 40,009,728. The extreme rows guard the arithmetic: INT32_MAX squared would wrap to 1 in 32 bits,
// and INT32_MIN squared is positive, so the product alone does not reveal negative sides.
INSTANTIATE_TEST_SUITE_P(Table, CaptureSizeLimits,
                         testing::Values(SizeCase{0, 10, false}, SizeCase{10, 0, false}, SizeCase{-1, 10, false},
                                         SizeCase{10, -1, false}, SizeCase{INT32_MIN, INT32_MIN, false},
                                         SizeCase{1, 1, true}, SizeCase{16384, 1, true}, SizeCase{1, 16384, true},
                                         SizeCase{16385, 1, false}, SizeCase{1, 16385, false},
                                         SizeCase{8000, 5000, true}, SizeCase{8000, 5001, false},
                                         SizeCase{16384, 2441, true}, SizeCase{16384, 2442, false},
                                         SizeCase{6324, 6325, true}, SizeCase{6325, 6325, false},
                                         SizeCase{INT32_MAX, INT32_MAX, false}));

using CaptureSetup = CaptureTest;

TEST_F(CaptureSetup, ASizeOutsideTheLimitsIsRefusedBeforeAnyDeviceExists)
{
    runtime.agileFactories = false;
    // Just one past the longest side, with only 16,385 pixels in all, so it is the side limit and
    // not the pixel limit that refuses it.
    runtime.itemSize = {16385, 1};

    EXPECT_EQ(Run(), E_INVALIDARG);
    EXPECT_FALSE(runtime.dxgiDeviceQueried);
    EXPECT_EQ(out.sdrWhiteLevel, 80.0f); // the level read before stays
    EXPECT_EQ(out.pixels, nullptr);
    ExpectNothingLeftBehind();
}

TEST_F(CaptureSetup, NotSupportedLeavesTheApartmentAndMakesNoItem)
{
    runtime.supported = false;

    EXPECT_EQ(Run(), E_NOTIMPL);
    // The list of windows for which an item was requested stays empty, which shows that the
    // support check comes before the item is made.
    EXPECT_TRUE(runtime.itemWindows.empty());
    ExpectNothingLeftBehind();
}

TEST_F(CaptureSetup, TheItemIsMadeForTheWindowAsIGraphicsCaptureItem)
{
    // A frame has to arrive for the call to end in S_OK, so the successful runs in these tests
    // choose a delivery first.
    runtime.delivery = FrameDelivery::BeforeTheWait;
    ASSERT_EQ(Run(), S_OK);
    // An ASSERT, because the lines below index element 0 and must not run on an empty list.
    ASSERT_EQ(runtime.itemWindows.size(), 1u);
    EXPECT_EQ(runtime.itemWindows[0], window.hwnd());
    EXPECT_EQ(runtime.itemIids[0], abi::IGraphicsCaptureItem::iid);
}

// Selects which half of the re-check fails: true makes the window's owner differ at the second
// query, false makes the process handle signalled at the second wait.
struct RecheckCase {
    const char* name;
    bool ownerChanges;
};

// CaptureTest already brings the testing::Test base, so the parameter comes through
// WithParamInterface; TestWithParam would add a second such base.
class Recheck : public CaptureTest, public testing::WithParamInterface<RecheckCase> {};

TEST_P(Recheck, FailingReleasesTheItemAndInteropLeavesTheApartmentAndClosesTheHandle)
{
    // Both overrides let the first check before the item pass and change only the answer to the
    // second, so the failure can come from nothing but the re-check.
    struct : FakeCaptureRuntime {
        bool ownerChanges = false;
        int ownerQueries = 0;
        int processWaits = 0;
        DWORD GetWindowThreadProcessId(HWND window, DWORD* owner) override
        {
            DWORD thread = FakeCaptureRuntime::GetWindowThreadProcessId(window, owner);
            // The counter is raised before ownerChanges is looked at, so queries are counted in
            // both cases. The base call has already written the real owner, and adding 4 makes it
            // differ from the process id passed to Capture.
            if (++ownerQueries == 2 && ownerChanges) {
                *owner += 4;
            }
            return thread;
        }
        DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) override
        {
            // The handle is compared first, so waits on other handles do not raise processWaits.
            // Changing the order of these conditions would change which wait counts as the second.
            if (handle == openedProcess() && ++processWaits == 2 && !ownerChanges) {
                return WAIT_OBJECT_0; // the process ended after the item was made
            }
            return FakeCaptureRuntime::WaitForSingleObject(handle, milliseconds);
        }
    } changing;
    changing.ownerChanges = GetParam().ownerChanges;
    changing.agileFactories = false;
    TestFactoryCache cache; // goes before the doubles it may hold

    EXPECT_EQ(Capture(changing, cache, window.hwnd(), GetCurrentProcessId(), out), KS_E_INVALID_WINDOW);
    // The whole log is compared, so the order matters as well as the entries. The factories are
    // not agile and so are not kept in the cache. The item and its interop factory must go before
    // CoUninitialize, since COM objects must not be released after their apartment is gone, and
    // the process handle is closed last.
    EXPECT_EQ(changing.log.Entries(), Log({"release session factory", "release item", "release interop",
                                           "CoUninitialize", "close process handle"}));
    // The owner is compared before the process is waited on again. A changed owner therefore ends
    // the re-check after the single earlier wait, while an ended process is noticed only by the
    // second wait.
    EXPECT_EQ(changing.processWaits, GetParam().ownerChanges ? 1 : 2);
    EXPECT_EQ(std::ranges::count(changing.log.Calls(), std::string("get_Size")), 0); // the size only after the re-check
    EXPECT_EQ(out.sdrWhiteLevel, 80.0f);
}

INSTANTIATE_TEST_SUITE_P(CaptureSetup, Recheck,
                         testing::Values(RecheckCase{"OwnerChanged", true}, RecheckCase{"ProcessEnded", false}),
                         [](const auto& info) { return info.param.name; });

// Real COM apartments under Wine.
APTTYPE CurrentApartment()
{
    APTTYPE type{};
    APTTYPEQUALIFIER qualifier{};
    // A thread without an apartment makes CoGetApartmentType fail. APTTYPE_CURRENT then serves as
    // the answer, as it equals neither of the apartment types the tests compare with.
    return SUCCEEDED(CoGetApartmentType(&type, &qualifier)) ? type : APTTYPE_CURRENT;
}

TEST_F(CaptureSetup, AThreadAlreadyInTheMultithreadedApartmentStaysInIt)
{
    RunOnThreadIn(COINIT_MULTITHREADED, [&] {
        struct : FakeCaptureRuntime {
            HRESULT joined = E_FAIL;
            // Keeps the result of the join that Capture makes itself, so the test can tell a
            // repeated join (S_FALSE) from a first one (S_OK).
            HRESULT CoInitializeEx(void* reserved, DWORD coInit) override
            {
                return joined = FakeCaptureRuntime::CoInitializeEx(reserved, coInit);
            }
        } mta;
        mta.delivery = FrameDelivery::BeforeTheWait;
        TestFactoryCache cache;
        Outputs result;
        EXPECT_EQ(Capture(mta, cache, window.hwnd(), GetCurrentProcessId(), result), S_OK);
        // S_FALSE is a success code: the thread's join count went up, so a CoUninitialize is owed
        // for it just as for S_OK.
        EXPECT_EQ(mta.joined, S_FALSE);
        // The call's own join, answered S_FALSE, is still left once.
        EXPECT_EQ(mta.apartmentJoins.load(), 1);
        EXPECT_EQ(mta.apartmentLeaves.load(), 1);
        // One leave too many would have undone the thread's earlier join as well, and the thread
        // would no longer be reported as its own member of the apartment.
        EXPECT_EQ(CurrentApartment(), APTTYPE_MTA);
        CoTaskMemFree(result.pixels);
    });
}

TEST_F(CaptureSetup, AThreadInASingleThreadedApartmentGetsChangedModeAndKeepsItsApartment)
{
    RunOnThreadIn(COINIT_APARTMENTTHREADED, [&] {
        FakeCaptureRuntime sta;
        TestFactoryCache cache;
        Outputs result;
        // RPC_E_CHANGED_MODE is a failure, so no join took place and none may be undone. A
        // CoUninitialize here would take away the apartment the thread entered before the call.
        EXPECT_EQ(Capture(sta, cache, window.hwnd(), GetCurrentProcessId(), result), RPC_E_CHANGED_MODE);
        EXPECT_EQ(sta.log.Entries(), Log({"close process handle"})); // no CoUninitialize
        EXPECT_EQ(result.sdrWhiteLevel, 80.0f);
        // COM reports the first single-threaded apartment of a process as the main one, so this
        // expects no other such apartment to be open at the same time.
        EXPECT_EQ(CurrentApartment(), APTTYPE_MAINSTA);
    });
}

TEST_F(CaptureSetup, AnAgileFactoryIsActivatedOnceAcrossCalls)
{
    runtime.delivery = FrameDelivery::BeforeTheWait;
    // The same cache serves all three rounds, while the outputs are new in each. The pixels belong
    // to the caller after S_OK and are freed with CoTaskMemFree before the next round.
    for (int call = 0; call < 3; ++call) {
        Outputs result;
        ASSERT_EQ(Capture(runtime, factories, window.hwnd(), GetCurrentProcessId(), result), S_OK);
        CoTaskMemFree(result.pixels);
    }
    for (const wchar_t* name :
         {abi::kGraphicsCaptureSessionClass, abi::kGraphicsCaptureItemClass, abi::kDirect3D11CaptureFramePoolClass}) {
        EXPECT_EQ(runtime.activations[name], 1);
    }
    EXPECT_EQ(runtime.apartmentHolds.load(), 3); // one for each slot, none for each call
    EXPECT_EQ(runtime.modulePins.load(), 1);     // the first handler pins the module, once
    ExpectNothingLeftBehind();
}

// A factory is kept only if it is agile and COM can be held up for it.
struct UnkeptFactoryCase {
    const char* name;
    bool agile;
    HRESULT apartmentHold;
};

class UnkeptFactory : public CaptureTest, public testing::WithParamInterface<UnkeptFactoryCase> {};

// With nothing kept, each of the three calls has to activate all three factories again, giving 3
// activations for each class where the agile case gives 1.
TEST_P(UnkeptFactory, ServesOneUseAndIsReleased)
{
    runtime.agileFactories = GetParam().agile;
    runtime.apartmentHoldResult = GetParam().apartmentHold;
    runtime.delivery = FrameDelivery::BeforeTheWait;
    for (int call = 0; call < 3; ++call) {
        Outputs result;
        // The call must still succeed. A refused apartment hold only prevents caching, and its
        // E_OUTOFMEMORY does not become the result of the capture.
        ASSERT_EQ(Capture(runtime, factories, window.hwnd(), GetCurrentProcessId(), result), S_OK);
        CoTaskMemFree(result.pixels);
    }
    EXPECT_EQ(runtime.activations[abi::kGraphicsCaptureSessionClass], 3);
    EXPECT_EQ(runtime.activations[abi::kGraphicsCaptureItemClass], 3);
    EXPECT_EQ(runtime.activations[abi::kDirect3D11CaptureFramePoolClass], 3);
    for (FactorySlot which : kFactorySlots) {
        EXPECT_EQ(factories.slot(which).load(), nullptr);
    }
    EXPECT_EQ(runtime.apartmentHolds.load(), 0);
    ExpectNothingLeftBehind();
}

INSTANTIATE_TEST_SUITE_P(CaptureSetup, UnkeptFactory,
                         testing::Values(UnkeptFactoryCase{"NotAgile", false, S_OK},
                                         UnkeptFactoryCase{"ApartmentHoldRefused", true, E_OUTOFMEMORY}),
                         [](const auto& info) { return info.param.name; });

// hr starts as E_FAIL, which matches neither result the tests expect, so a query that never ran
// cannot pass for an answer.
struct ApartmentOfANewThread {
    HRESULT hr = E_FAIL;
    APTTYPE type{};
    APTTYPEQUALIFIER qualifier{};
};

// What a thread that never joined an apartment finds.
ApartmentOfANewThread AskANewThread()
{
    ApartmentOfANewThread found;
    // The thread is joined in the same statement, so it has finished writing through the captured
    // reference before found is read or returned.
    std::thread([&] { found.hr = CoGetApartmentType(&found.type, &found.qualifier); }).join();
    return found;
}

// The host's threads have no apartment, so each call's own join and leave
// would otherwise start and end COM in the process, under its kept factories.
// It needs a process in which nothing has held COM up yet: it runs alone, in
// a CTest entry of its own.
TEST(FactoryCache, KeepsTheMultithreadedApartmentOfAProcessWhoseThreadsHaveNone)
{
    if (!std::getenv("KESTRIN_FRESH_PROCESS")) {
        GTEST_SKIP() << "runs only as the first user of COM in its process";
    }
    TestWindow window;
    FakeCaptureRuntime runtime;
    runtime.delivery = FrameDelivery::BeforeTheWait;
    TestFactoryCache factories;
    // Checks the precondition: if something already held the multithreaded apartment up, a new
    // thread would get S_OK here, and the checks after each call would prove nothing.
    ASSERT_EQ(AskANewThread().hr, CO_E_NOTINITIALIZED);

    for (int call = 0; call < 2; ++call) {
        SCOPED_TRACE(testing::Message() << "call " << call);
        // A thread of its own, with no apartment, that has ended before the next call.
        std::thread([&] {
            Outputs out;
            EXPECT_EQ(Capture(runtime, factories, window.hwnd(), GetCurrentProcessId(), out), S_OK);
            CoTaskMemFree(out.pixels);
        }).join();
        const ApartmentOfANewThread after = AskANewThread();
        // The calling thread has ended and its own join has been undone, so only the holds taken
        // for the cached factories can keep the apartment alive. A thread that never joined then
        // finds itself in it implicitly.
        EXPECT_EQ(after.hr, S_OK);
        EXPECT_EQ(after.type, APTTYPE_MTA);
        EXPECT_EQ(after.qualifier, APTTYPEQUALIFIER_IMPLICIT_MTA);
    }
    EXPECT_EQ(runtime.activations[abi::kGraphicsCaptureSessionClass], 1); // the second call used the kept ones
    // The first call takes one hold for each of its three factories; the second finds the slots
    // filled and adds none.
    EXPECT_EQ(runtime.apartmentHolds.load(), 3);
}

TEST(FactoryCache, ThreadsRacingOnAnEmptySlotLeaveOneStoredFactoryAndReleaseTheRest)
{
    constexpr int kThreads = 16;
    // The count of live fakes is shared beyond this test, so the later check compares with this
    // starting value and not with zero.
    const int liveAtStart = LiveFakeObjects().load();
    TestFactoryCache cache;
    // Every thread finds the slot empty and activates a factory; the first
    // activation is answered once all have begun, the others only once a
    // factory is stored. So one thread wins, and every other one loses the
    // race, in every run.
    struct Racing : FakeCaptureRuntime {
        explicit Racing(FactoryCache& cache) : cache(cache) {}
        FactoryCache& cache;
        std::mutex mutex;
        std::condition_variable changed;
        int begun = 0;
        HRESULT RoGetActivationFactory(HSTRING classId, REFIID iid, void** factory) override
        {
            std::unique_lock lock(mutex);
            // Post-increment under the lock, so exactly one thread sees 0 and becomes the first;
            // the notification lets that thread look at the new count.
            const bool first = begun++ == 0;
            changed.notify_all();
            if (first) {
                // Waiting gives the mutex up, which lets the other 15 threads come in and raise
                // begun to 16. There is no time limit, so each thread must reach this function,
                // and each does because nothing can be stored before this wait ends.
                changed.wait(lock, [&] { return begun == kThreads; });
            } else {
                // The time limit only keeps the test from hanging if no factory is ever stored.
                // Its result is ignored, and the checks after the threads are joined report what
                // went wrong.
                changed.wait_for(lock, std::chrono::seconds(10),
                                 [&] { return cache.slot(FactorySlot::GraphicsCaptureSession).load() != nullptr; });
            }
            // The lock is still held, so the base activations run one after another.
            return FakeCaptureRuntime::RoGetActivationFactory(classId, iid, factory);
        }
        // The slot is filled outside the mutex, so taking it before notifying matters: a waiter
        // has either already seen the stored factory or is truly waiting. Without the lock, the
        // notification could fall between its check and its sleep and be lost.
        void Stored()
        {
            std::lock_guard lock(mutex);
            changed.notify_all();
        }
    } runtime(cache);
    std::vector<std::thread> threads;
    // Sized up front, with each thread writing only its own element, so no lock is needed. The
    // elements are read only after all threads have been joined.
    std::vector<void*> used(kThreads);
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            UseFactory<abi::IGraphicsCaptureSessionStatics>(runtime, cache, FactorySlot::GraphicsCaptureSession,
                                                            [&](abi::IGraphicsCaptureSessionStatics* factory) {
                                                                used[i] = factory;
                                                                runtime.Stored();
                                                                return 0;
                                                            });
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }

    EXPECT_EQ(runtime.activations[abi::kGraphicsCaptureSessionClass], kThreads); // all raced
    void* stored = cache.slot(FactorySlot::GraphicsCaptureSession).load();
    ASSERT_NE(stored, nullptr);
    // Of the 16 factories activated, 15 must be gone again and only the stored one may still
    // count.
    EXPECT_EQ(LiveFakeObjects().load(), liveAtStart + 1); // every loser was released
    for (void* factory : used) {
        EXPECT_EQ(factory, stored); // losers used the stored one
    }
    EXPECT_EQ(runtime.apartmentHolds.load(), 1); // and gave their holds back
    auto* kept = static_cast<IUnknown*>(stored);
    // Reads the reference count through the pair of calls: AddRef takes it from 1 to 2, and
    // Release returns the 1 that remains. Another leaked reference would make it 2.
    kept->AddRef();
    EXPECT_EQ(kept->Release(), 1u); // the slot holds the only reference
}

TEST_F(CaptureSetup, TheFramePoolIsRequestedAtTheItemSizeInHalfFloatWithOneBuffer)
{
    // Width and height differ, so swapping them on the way to the pool would fail the checks
    // below.
    runtime.itemSize = {1920, 1080};
    runtime.delivery = FrameDelivery::BeforeTheWait;

    ASSERT_EQ(Run(), S_OK);
    EXPECT_TRUE(runtime.poolRequest.deviceGiven);
    EXPECT_EQ(runtime.poolRequest.format, 10);
    EXPECT_EQ(runtime.poolRequest.buffers, 1);
    EXPECT_EQ(runtime.poolRequest.size.Width, 1920);
    EXPECT_EQ(runtime.poolRequest.size.Height, 1080);
}

TEST_F(CaptureSetup, NoDeviceObjectGivesTheFramePoolAnEmptyDevice)
{
    runtime.deliverDeviceObject = false;

    EXPECT_EQ(Run(), E_INVALIDARG); // what the doubles' pool makes of it
    // The request did reach the pool, so the error above comes from that call and not from an
    // earlier check for a missing device object.
    EXPECT_TRUE(runtime.poolRequest.made);
    EXPECT_FALSE(runtime.poolRequest.deviceGiven);
    ExpectNothingLeftBehind();
}

// A platform call that fails: its HRESULT comes back, but E_OUTOFMEMORY as E_FAIL.
struct FailingStep {
    const char* name;
    std::function<void(FakeCaptureRuntime&, HRESULT)> inject;
};

// The parameter pairs a step with a failure code. Ten steps with three codes each give 30 tests,
// each with a fixture of its own.
class FailingSetupStep : public CaptureTest, public testing::WithParamInterface<std::tuple<FailingStep, HRESULT>> {};

TEST_P(FailingSetupStep, ReturnsItsHresultWithOutOfMemoryAsFail)
{
    const auto& [step, failure] = GetParam();
    step.inject(runtime, failure);

    // Only E_OUTOFMEMORY is translated: a step failing with E_ACCESSDENIED must return
    // E_ACCESSDENIED, while one failing with E_OUTOFMEMORY must return E_FAIL.
    EXPECT_EQ(Capture(runtime, factories, window.hwnd(), GetCurrentProcessId(), out),
              failure == E_OUTOFMEMORY ? E_FAIL : failure);
    EXPECT_EQ(out.pixels, nullptr);
    EXPECT_EQ(out.sdrWhiteLevel, 80.0f);
    runtime.JoinDeliveries();
    // Exactly one close, whichever step failed: none would leak the process handle, and a second
    // could hit an unrelated handle that has reused its value.
    EXPECT_EQ(runtime.closesOf(runtime.openedProcess()), 1);
    // This holds even for CreateCaptureSession, which is called on a frame pool that already
    // exists by then.
    EXPECT_TRUE(ExplicitCloses(runtime.log.Entries()).empty());
}

INSTANTIATE_TEST_SUITE_P(
    CaptureSetup, FailingSetupStep,
    testing::Combine(
        testing::Values(
            FailingStep{"ActivateSessionFactory",
                        [](FakeCaptureRuntime& r, HRESULT hr) {
                            r.activationFailures[abi::kGraphicsCaptureSessionClass] = hr;
                        }},
            FailingStep{"IsSupported", [](FakeCaptureRuntime& r, HRESULT hr) { r.isSupportedResult = hr; }},
            FailingStep{
                "ActivateItemFactory",
                [](FakeCaptureRuntime& r, HRESULT hr) { r.activationFailures[abi::kGraphicsCaptureItemClass] = hr; }},
            FailingStep{"CreateForWindow", [](FakeCaptureRuntime& r, HRESULT hr) { r.createForWindowResult = hr; }},
            FailingStep{"Size", [](FakeCaptureRuntime& r, HRESULT hr) { r.sizeResult = hr; }},
            FailingStep{"D3D11CreateDevice", [](FakeCaptureRuntime& r, HRESULT hr) { r.createDeviceResult = hr; }},
            FailingStep{"CreateDirect3D11DeviceFromDXGIDevice",
                        [](FakeCaptureRuntime& r, HRESULT hr) { r.deviceFromDxgiResult = hr; }},
            FailingStep{"ActivatePoolFactory",
                        [](FakeCaptureRuntime& r,
                           HRESULT hr) { r.activationFailures[abi::kDirect3D11CaptureFramePoolClass] = hr; }},
            FailingStep{"CreateFreeThreaded",
                        [](FakeCaptureRuntime& r, HRESULT hr) { r.createFreeThreadedResult = hr; }},
            FailingStep{"CreateCaptureSession", [](FakeCaptureRuntime& r, HRESULT hr) { r.createSessionResult = hr; }}),
        testing::Values(E_OUTOFMEMORY, E_ACCESSDENIED, static_cast<HRESULT>(0x887A0004))),
    [](const auto& info) {
        // GoogleTest needs unique test names, and each step appears three times, so the code's
        // suffix is required: Size with E_ACCESSDENIED becomes SizeAccessDenied. The last branch
        // takes any other code, so a further value in the list needs its own suffix here.
        const HRESULT hr = std::get<1>(info.param);
        return std::string(std::get<0>(info.param).name) + (hr == E_OUTOFMEMORY    ? "OutOfMemory"
                                                            : hr == E_ACCESSDENIED ? "AccessDenied"
                                                                                   : "Unsupported");
    });

} // namespace
} // namespace kestrin::test

namespace kestrin::test {
namespace {

// Run by its own CTest entry with DISPLAY cleared: the real D3D11CreateDevice
// then finds no hardware device, and the device stage must raise exactly its
// answer. (Without a display there are no windows either, so the stage is
// run on its own, through the outcome boundary.)
TEST(CaptureDevice, WithoutADisplayTheDeviceFailureIsRaisedAsItIs)
{
    if (!std::getenv("KESTRIN_EXPECT_NO_DISPLAY")) {
        GTEST_SKIP() << "runs only without a display";
    }
    const int liveAtStart = LiveFakeObjects().load();
    FakeCaptureRuntime runtime;
    TestFactoryCache factories;
    // The stage is run without Capture around it, so the test joins the apartment itself and
    // leaves it again below.
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    {
        // The inner block ends the life of objects before CoUninitialize, so whatever it holds is
        // released while the apartment still exists.
        CaptureObjects objects(runtime);
        // Set by hand because the stage that would read the size from a capture item is not run
        // here.
        objects.size = {64, 48};
        // The boundary turns the raised failure into the HRESULT being compared. S_OK comes back
        // only if the stage raises nothing, which would fail the test.
        EXPECT_EQ(RunInsideOutcomeBoundary([&] {
                      CreateDeviceFramePoolAndSession(ServicesOf(runtime, factories), objects);
                      return S_OK;
                  }),
                  static_cast<HRESULT>(0x887A0004)); // DXGI_ERROR_UNSUPPORTED
        EXPECT_FALSE(objects.device);
    }
    CoUninitialize();
    // The two flags together place the failure: the device was asked for, and the stage stopped
    // before requesting a frame pool.
    EXPECT_TRUE(runtime.deviceRequest.made);
    EXPECT_FALSE(runtime.poolRequest.made);
    // The factory cache is still alive at this point, so a fake factory kept in it would show up
    // in the count too.
    EXPECT_EQ(LiveFakeObjects().load(), liveAtStart);
}

TEST_F(CaptureSetup, TheDeviceIsAHardwareOneWithBgraSupportOnly)
{
    runtime.delivery = FrameDelivery::BeforeTheWait;
    ASSERT_EQ(Run(), S_OK);
    EXPECT_TRUE(runtime.deviceRequest.defaultAdapter);
    EXPECT_EQ(runtime.deviceRequest.driverType, D3D_DRIVER_TYPE_HARDWARE);
    // Compares the whole value and not just one bit, so any additional creation flag, such as the
    // debug one, fails the test.
    EXPECT_EQ(runtime.deviceRequest.flags, static_cast<UINT>(D3D11_CREATE_DEVICE_BGRA_SUPPORT));
    EXPECT_TRUE(runtime.deviceRequest.defaultFeatureLevels);
}

} // namespace
} // namespace kestrin::test
