// The call's argument checks, its output initialisation and its outcome
// boundary, and the Win32 error conversion every stage relies on.
#include <bit>
#include <new>
#include <functional>
#include <stdexcept>
#include <string_view>

#include <gtest/gtest.h>

#include "KestrinCapture.h"
#include "outcome_boundary.h"
#include "support/capture_fixture.h"
#include "support/test_platform.h"
#include "support/test_window.h"
#include "win32_error.h"

namespace kestrin::test {
namespace {

// Names the one pointer that a run passes as null.
enum class NullArgument { Window, Pixels, Width, Height, SdrWhiteLevel };

class NullArgumentTest : public testing::TestWithParam<NullArgument> {};

// Only the argument under test is null and the others are valid, so E_INVALIDARG can come from
// nothing else.
TEST_P(NullArgumentTest, ReturnsInvalidArgAndWritesNothing)
{
    TestWindow window;
    TestPlatform platform;
    const NullArgument null = GetParam();
    // A second default-constructed set holds the values `out` starts with, so the checks below
    // need no literals of their own.
    const Outputs preset;
    Outputs out;

    TestFactoryCache factories;
    HRESULT hr = CaptureWindow(ServicesOf(platform, factories), null == NullArgument::Window ? nullptr : window.hwnd(),
                               GetCurrentProcessId(), null == NullArgument::Pixels ? nullptr : &out.pixels,
                               null == NullArgument::Width ? nullptr : &out.width,
                               null == NullArgument::Height ? nullptr : &out.height,
                               null == NullArgument::SdrWhiteLevel ? nullptr : &out.sdrWhiteLevel);

    EXPECT_EQ(hr, E_INVALIDARG);
    EXPECT_EQ(out.pixels, preset.pixels);
    EXPECT_EQ(out.width, preset.width);
    EXPECT_EQ(out.height, preset.height);
    // Comparing bits also tells 0.0 from -0.0 and lets a NaN equal itself, which a float
    // comparison would not.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(out.sdrWhiteLevel), std::bit_cast<std::uint32_t>(preset.sdrWhiteLevel));
    // The arguments are refused before the window checks get as far as opening the process.
    EXPECT_EQ(platform.openProcessCalls(), 0);
}

// The list is written out by hand, so a new enumerator is tested only once it is added here as
// well.
INSTANTIATE_TEST_SUITE_P(EachInTurn, NullArgumentTest,
                         testing::Values(NullArgument::Window, NullArgument::Pixels, NullArgument::Width,
                                         NullArgument::Height, NullArgument::SdrWhiteLevel));

// Walks the conversion across its boundaries: zero, ordinary positive codes, a positive code wider
// than 16 bits, and values with the sign bit set.
TEST(Win32ErrorConversion, FollowsHresultFromWin32)
{
    EXPECT_EQ(HResultFromWin32(0), S_OK);
    EXPECT_EQ(HResultFromWin32(ERROR_ACCESS_DENIED), static_cast<HRESULT>(0x80070005));
    // The code is 1400, or 0x578, which lands in the low 16 bits.
    EXPECT_EQ(HResultFromWin32(ERROR_INVALID_WINDOW_HANDLE), static_cast<HRESULT>(0x80070578));
    EXPECT_EQ(HResultFromWin32(0x12345678), static_cast<HRESULT>(0x80075678));   // only the low 16 bits are kept
    EXPECT_EQ(HResultFromWin32(static_cast<DWORD>(E_UNEXPECTED)), E_UNEXPECTED); // negative: unchanged
    // The lowest possible HRESULT, where the sign test has to hold as well.
    EXPECT_EQ(HResultFromWin32(0x80000000u), static_cast<HRESULT>(0x80000000u));
}

TEST(Win32ErrorConversion, AFailedCallIsAFailureEvenWithoutAnErrorCode)
{
    EXPECT_EQ(FailureFromWin32Error(ERROR_ACCESS_DENIED), static_cast<HRESULT>(0x80070005));
    // The plain conversion would turn 0 into S_OK and report a failed call as a success.
    EXPECT_EQ(FailureFromWin32Error(0), E_FAIL);
    EXPECT_EQ(FailureFromWin32Error(static_cast<DWORD>(E_UNEXPECTED)), E_UNEXPECTED);
}

// A returned failure is passed on as it is; only raised ones need translating.
TEST(OutcomeBoundary, ReturnsWhatTheBodyReturns)
{
    EXPECT_EQ(RunInsideOutcomeBoundary([] { return S_OK; }), S_OK);
    EXPECT_EQ(RunInsideOutcomeBoundary([] { return E_NOTIMPL; }), E_NOTIMPL);
}

// An hresult_error keeps its own code, while anything else that is raised becomes E_FAIL. The
// lambdas spell out their return type because a body that only throws would deduce void.
TEST(OutcomeBoundary, TurnsEachKindOfRaisedFailureIntoAResult)
{
    EXPECT_EQ(RunInsideOutcomeBoundary([]() -> HRESULT { throw hresult_error(E_ACCESSDENIED); }), E_ACCESSDENIED);
    EXPECT_EQ(RunInsideOutcomeBoundary([]() -> HRESULT { throw hresult_error(E_INVALIDARG); }), E_INVALIDARG);
    EXPECT_EQ(RunInsideOutcomeBoundary([]() -> HRESULT { throw std::bad_alloc(); }), E_FAIL);
    EXPECT_EQ(RunInsideOutcomeBoundary([]() -> HRESULT { throw std::runtime_error("no HRESULT"); }), E_FAIL);
    // An int does not derive from std::exception, so only a catch-all handler can stop it at the
    // boundary.
    EXPECT_EQ(RunInsideOutcomeBoundary([]() -> HRESULT { throw 42; }), E_FAIL);
}

// check_hresult raises E_OUTOFMEMORY as std::bad_alloc, which carries no code, so the boundary
// answers E_FAIL. The other failures checked here come back bit for bit.
TEST(OutcomeBoundary, CheckedOutOfMemoryIsRaisedAsAnAllocationFailure)
{
    TestPlatform platform;
    EXPECT_THROW(check_hresult(platform, E_OUTOFMEMORY), std::bad_alloc);
    EXPECT_EQ(RunInsideOutcomeBoundary([&] {
                  check_hresult(platform, E_OUTOFMEMORY);
                  return S_OK;
              }),
              E_FAIL);
    EXPECT_EQ(RunInsideOutcomeBoundary([&] {
                  check_hresult(platform, E_ACCESSDENIED);
                  return S_OK;
              }),
              E_ACCESSDENIED);
    EXPECT_EQ(RunInsideOutcomeBoundary([&] {
                  check_hresult(platform, static_cast<HRESULT>(0x887A0004));
                  return S_OK;
              }),
              static_cast<HRESULT>(0x887A0004));
}

// S_FALSE is 1, a success that differs from S_OK, so the check has to go by the sign and not by
// equality with S_OK.
TEST(OutcomeBoundary, SuccessCodesAreNotRaised)
{
    TestPlatform platform;
    EXPECT_NO_THROW(check_hresult(platform, S_OK));
    EXPECT_NO_THROW(check_hresult(platform, S_FALSE));
}

// Error information as a failing platform call leaves it on the calling thread.
com_ptr<IErrorInfo> RecordErrorInfo()
{
    // Builds the object through ICreateErrorInfo, then publishes it for this thread. SetErrorInfo
    // takes a reference of its own, so the thread and the returned pointer each hold one.
    com_ptr<ICreateErrorInfo> created;
    com_ptr<IErrorInfo> info;
    // The steps short-circuit: a failure skips those after it, so `created` is not used unless it
    // was made. The cast is needed because SetDescription takes a non-const string.
    if (FAILED(CreateErrorInfo(created.put())) || FAILED(created->SetDescription(const_cast<LPOLESTR>(L"failed"))) ||
        FAILED(created->QueryInterface(IID_IErrorInfo, info.put_void())) || FAILED(SetErrorInfo(0, info.get()))) {
        // Fatal gtest assertions need a void function, so this records the failure and goes on;
        // the caller's ASSERT_TRUE covers a null result.
        ADD_FAILURE() << "no error information could be recorded";
    }
    return info;
}

// A platform call that records error information, then fails with `failure`.
struct ErrorInfoCase {
    const char* name;
    // Name of the platform call that fails, matched by its text in Recorded.
    const char* call;
    // What the platform call returns, which is not always what the capture call returns:
    // E_OUTOFMEMORY in, E_FAIL out.
    HRESULT failure;
    HRESULT result;
};

// The fixture already is a gtest Test, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class ErrorInformation : public CaptureTest, public testing::WithParamInterface<ErrorInfoCase> {};

// Makes one platform call leave error information behind and fail, then checks three things: the
// result, that this thread has no error information left, and that no reference to the object
// remains elsewhere.
TEST_P(ErrorInformation, GoesWithTheRaisedFailureAndLeavesTheCallersThreadClean)
{
    struct : FakeCaptureRuntime {
        ErrorInfoCase fault{};
        com_ptr<IErrorInfo> recorded;
        HRESULT Recorded(const char* call, HRESULT hr)
        {
            // Comparing as string_view compares the characters; comparing two const char* would
            // compare addresses.
            if (std::string_view(call) != fault.call) {
                return hr;
            }
            // Keeps the test's own reference, which the count at the end relies on.
            recorded = RecordErrorInfo();
            return fault.failure;
        }
        HRESULT CoInitializeEx(void* reserved, DWORD coInit) override
        {
            // The base call is an argument, so it has already run when Recorded replaces its
            // result.
            return Recorded("CoInitializeEx", FakeCaptureRuntime::CoInitializeEx(reserved, coInit));
        }
        HRESULT D3D11CreateDevice(IDXGIAdapter* adapter, D3D_DRIVER_TYPE driverType, HMODULE software, UINT flags,
                                  const D3D_FEATURE_LEVEL* levels, UINT levelCount, UINT sdkVersion,
                                  ID3D11Device** device, D3D_FEATURE_LEVEL* level,
                                  ID3D11DeviceContext** context) override
        {
            // The fake's device creation is skipped when it is to fail: the outputs are null, as
            // after a real failure, and there is no device to release.
            if (std::string_view("D3D11CreateDevice") == fault.call) {
                *device = nullptr;
                *context = nullptr;
                // S_OK is not what comes back, since the name matches and `failure` is returned
                // instead.
                return Recorded("D3D11CreateDevice", S_OK);
            }
            return FakeCaptureRuntime::D3D11CreateDevice(adapter, driverType, software, flags, levels, levelCount,
                                                         sdkVersion, device, level, context);
        }
    } failing;
    failing.fault = GetParam();
    TestFactoryCache cache;

    EXPECT_EQ(Capture(failing, cache, window.hwnd(), GetCurrentProcessId(), out), GetParam().result);
    // Proves that the fault was reached; without it the next check could pass because nothing was
    // ever recorded.
    ASSERT_TRUE(failing.recorded);
    com_ptr<IErrorInfo> left;
    // S_FALSE means that the thread holds no error information.
    EXPECT_EQ(GetErrorInfo(0, left.put()), S_FALSE); // nothing of the library's failure on this thread
    // The library let go of what it took: the test's own reference is the only one.
    failing.recorded->AddRef();
    // AddRef makes the count 2 and Release returns 1 if the test is the only holder; one reference
    // kept elsewhere would give 2.
    EXPECT_EQ(failing.recorded->Release(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    CaptureCall, ErrorInformation,
    testing::Values(ErrorInfoCase{"ApartmentJoin", "CoInitializeEx", E_ACCESSDENIED, E_ACCESSDENIED},
                    ErrorInfoCase{"DeviceCreation", "D3D11CreateDevice", static_cast<HRESULT>(0x887A0004),
                                  static_cast<HRESULT>(0x887A0004)},
                    ErrorInfoCase{"OutOfMemoryRaisedAsAllocationFailure", "D3D11CreateDevice", E_OUTOFMEMORY, E_FAIL}),
    [](const auto& info) { return info.param.name; });

// The white-level output: written by the query alone, and kept by every
// failure after it.
struct CallCase {
    const char* name;
    // Changes the fake before the call so that one stage fails.
    std::function<void(FakeCaptureRuntime&)> arrange;
    HRESULT result;
};

class WhiteLevelKept : public CaptureTest, public testing::WithParamInterface<CallCase> {};

// The query has stored its level before the arranged stage fails, and the failure must not reset
// it: 2500 units of 0.08 nits are 200.
TEST_P(WhiteLevelKept, WhenALaterStageFails)
{
    runtime.advancedColourEnabled = true;
    runtime.sdrWhiteLevel = 2500;
    GetParam().arrange(runtime);

    EXPECT_EQ(Run(), GetParam().result);
    EXPECT_EQ(out.sdrWhiteLevel, 200.0f);
    ExpectNoCapture(out);
}

INSTANTIATE_TEST_SUITE_P(
    CaptureCall, WhiteLevelKept,
    testing::Values(CallCase{"NotSupported", [](FakeCaptureRuntime& r) { r.supported = false; }, E_NOTIMPL},
                    CallCase{"SizeOutOfRange",
                             [](FakeCaptureRuntime& r) {
                                 // A width of 0 is enough to refuse the item, although the height
                                 // is valid.
                                 r.itemSize = {0, 10};
                             },
                             E_INVALIDARG},
                    CallCase{"TimeOut",
                             [](FakeCaptureRuntime& r) {
                                 // No frame is delivered and the wait reports a timeout, so the
                                 // case does not depend on real time passing.
                                 r.delivery = FrameDelivery::Never;
                                 r.frameWaitResult = WAIT_TIMEOUT;
                             },
                             KS_E_TIMEOUT},
                    CallCase{"RaisedByAClose", [](FakeCaptureRuntime& r) { r.closeFailures["frame"] = E_ACCESSDENIED; },
                             E_ACCESSDENIED}),
    [](const auto& info) { return info.param.name; });

TEST_F(CaptureTest, OnSuccessTheWhiteLevelIsTheMonitors)
{
    // The level counts only with advanced colour on; with it off the result would be 80 whatever
    // sdrWhiteLevel says.
    runtime.advancedColourEnabled = true;
    runtime.sdrWhiteLevel = 2500;

    ASSERT_EQ(Run(), S_OK);
    EXPECT_EQ(out.sdrWhiteLevel, 200.0f);
}

class WhiteLevelQueryFails : public CaptureTest, public testing::WithParamInterface<CallCase> {};

// A failed query must end the call before any runtime work, so the test counts apartment joins and
// reads the log of what was cleaned up.
TEST_P(WhiteLevelQueryFails, EndsTheCallBeforeTheApartmentWithTheLevelAtZero)
{
    struct : FakeCaptureRuntime {
        int joins = 0;
        HRESULT CoInitializeEx(void* reserved, DWORD coInit) override
        {
            ++joins;
            return FakeCaptureRuntime::CoInitializeEx(reserved, coInit);
        }
    } failing;
    GetParam().arrange(failing);
    TestFactoryCache cache;

    EXPECT_EQ(Capture(failing, cache, window.hwnd(), GetCurrentProcessId(), out), GetParam().result);
    ExpectInitialised(out);
    // No join happened, so there is none to undo either.
    EXPECT_EQ(failing.joins, 0);
    // The window checks open the process before the query runs, so its handle is the one thing
    // left to close.
    EXPECT_EQ(failing.log.Entries(), Log({"close process handle"}));
}

// ERROR_OUTOFMEMORY is 14 and converts to 0x8007000E, which is E_OUTOFMEMORY; that is raised as an
// allocation failure and ends as E_FAIL. ERROR_GEN_FAILURE keeps its converted code.
INSTANTIATE_TEST_SUITE_P(
    CaptureCall, WhiteLevelQueryFails,
    testing::Values(CallCase{"AdvancedColourRequest",
                             [](FakeCaptureRuntime& r) { r.advancedColourResult = ERROR_GEN_FAILURE; },
                             HRESULT_FROM_WIN32(ERROR_GEN_FAILURE)},
                    CallCase{"OutOfMemoryComesBackAsFail",
                             [](FakeCaptureRuntime& r) { r.advancedColourResult = ERROR_OUTOFMEMORY; }, E_FAIL},
                    CallCase{"WhiteLevelZero",
                             [](FakeCaptureRuntime& r) {
                                 // With advanced colour off the white level is never requested,
                                 // and its 0 would go unnoticed.
                                 r.advancedColourEnabled = true;
                                 r.sdrWhiteLevel = 0;
                             },
                             E_UNEXPECTED}),
    [](const auto& info) { return info.param.name; });

} // namespace
} // namespace kestrin::test
