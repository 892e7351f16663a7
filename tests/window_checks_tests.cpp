// The checks of the window and its process, on real windows and processes,
// and through the seam where only a double can make a call fail.
#include <functional>

#include <gtest/gtest.h>

#include "KestrinCapture.h"
#include "support/capture_outputs.h"
#include "support/child_window.h"
#include "support/test_platform.h"
#include "support/test_window.h"
#include "window_checks.h"

namespace kestrin::test {
namespace {

// The real platform, except that the stage after the first checks (the
// monitor's white level) fails with a code of its own: a call that returns
// it has passed every first check.
struct StopsAfterFirstChecks : TestPlatform {
    BOOL GetMonitorInfoW(HMONITOR, MONITORINFO*) override
    {
        ::SetLastError(ERROR_CANCELLED);
        return FALSE;
    }
};
constexpr HRESULT kPastFirstChecks = HRESULT_FROM_WIN32(ERROR_CANCELLED);

const DWORD kSelf = GetCurrentProcessId();

struct RealWindowCase {
    const char* name;
    std::function<void(TestWindow&, ChildWindowProcess&, HWND&, DWORD&)> arrange;
};

class RealWindowRefused : public testing::TestWithParam<RealWindowCase> {};

TEST_P(RealWindowRefused, AsAnInvalidWindowWithOutputsInitialised)
{
    TestWindow own;
    ChildWindowProcess child;
    HWND window = own.hwnd();
    DWORD processId = kSelf;
    GetParam().arrange(own, child, window, processId);
    TestPlatform platform;
    Outputs out;

    EXPECT_EQ(Capture(platform, window, processId, out), KS_E_INVALID_WINDOW);
    ExpectInitialised(out);
    EXPECT_EQ(platform.openProcessCalls(), 0);
    EXPECT_EQ(platform.totalCloses(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    FirstChecks, RealWindowRefused,
    testing::Values(
        RealWindowCase{"InvalidHandle",
                       [](TestWindow&, ChildWindowProcess&, HWND& window, DWORD&) {
                           window = reinterpret_cast<HWND>(static_cast<UINT_PTR>(0xDEAD0));
                       }},
        RealWindowCase{"Hidden", [](TestWindow& own, ChildWindowProcess&, HWND&, DWORD&) { own.Hide(); }},
        RealWindowCase{"Minimised", [](TestWindow& own, ChildWindowProcess&, HWND&, DWORD&) { own.Minimise(); }},
        RealWindowCase{"ProcessIdZero",
                       [](TestWindow&, ChildWindowProcess&, HWND&, DWORD& processId) { processId = 0; }},
        RealWindowCase{"WindowOfAnotherProcess",
                       [](TestWindow&, ChildWindowProcess& child, HWND& window, DWORD&) { window = child.hwnd(); }},
        RealWindowCase{"OwnWindowClaimedByAnotherProcess", [](TestWindow&, ChildWindowProcess& child, HWND&,
                                                              DWORD& processId) { processId = child.processId(); }},
        RealWindowCase{"ProcessThatHasExited",
                       [](TestWindow&, ChildWindowProcess& child, HWND& window, DWORD& processId) {
                           window = child.hwnd();
                           processId = child.processId();
                           child.Terminate();
                       }}),
    [](const testing::TestParamInfo<RealWindowCase>& info) { return info.param.name; });

TEST(FirstChecks, AnotherProcessWindowPassesWithItsOwnProcessId)
{
    ChildWindowProcess child;
    StopsAfterFirstChecks platform;
    Outputs out;

    EXPECT_EQ(Capture(platform, child.hwnd(), child.processId(), out), kPastFirstChecks);
    EXPECT_EQ(platform.openProcessCalls(), 1);
    EXPECT_EQ(platform.closesOf(platform.openedProcess()), 1);
}

TEST(FirstChecks, OwnVisibleWindowPassesAndTheProcessHandleIsClosedOnce)
{
    TestWindow window;
    struct : StopsAfterFirstChecks {
        DWORD access = 0;
        BOOL inherit = TRUE;
        HANDLE OpenProcess(DWORD a, BOOL i, DWORD processId) override
        {
            access = a;
            inherit = i;
            return StopsAfterFirstChecks::OpenProcess(a, i, processId);
        }
    } platform;
    Outputs out;

    EXPECT_EQ(Capture(platform, window.hwnd(), kSelf, out), kPastFirstChecks);
    EXPECT_EQ(platform.access, 0x101000u);
    EXPECT_EQ(platform.inherit, FALSE);
    ASSERT_NE(platform.openedProcess(), nullptr);
    EXPECT_EQ(platform.closesOf(platform.openedProcess()), 1);
    EXPECT_EQ(platform.totalCloses(), 1);
}

struct FailingOpenProcess : StopsAfterFirstChecks {
    DWORD lastError = 0;
    HANDLE OpenProcess(DWORD, BOOL, DWORD) override { return nullptr; }
    DWORD GetLastError() override { return lastError; }
};

struct FailedOpenCase {
    const char* name;
    DWORD lastError;
    HRESULT result;
};

class FailedOpen : public testing::TestWithParam<FailedOpenCase> {};

TEST_P(FailedOpen, ReturnsTheConvertedLastErrorAndAFailureWithoutOne)
{
    TestWindow window;
    FailingOpenProcess platform;
    platform.lastError = GetParam().lastError;
    Outputs out;

    EXPECT_EQ(Capture(platform, window.hwnd(), kSelf, out), GetParam().result);
    ExpectInitialised(out);
    EXPECT_EQ(platform.totalCloses(), 0);
}

INSTANTIATE_TEST_SUITE_P(FirstChecks, FailedOpen,
                         testing::Values(FailedOpenCase{"AccessDenied", ERROR_ACCESS_DENIED,
                                                        static_cast<HRESULT>(0x80070005)},
                                         FailedOpenCase{"NoLastError", 0, E_FAIL}),
                         [](const auto& info) { return info.param.name; });

class LivenessWait : public testing::TestWithParam<DWORD> {};

TEST_P(LivenessWait, AnyResultButTimeoutRefusesAndClosesTheHandleOnce)
{
    TestWindow window;
    struct : StopsAfterFirstChecks {
        DWORD result = 0;
        int affinityReads = 0;
        DWORD WaitForSingleObject(HANDLE, DWORD) override { return result; }
        BOOL GetWindowDisplayAffinity(HWND w, DWORD* affinity) override
        {
            ++affinityReads;
            return StopsAfterFirstChecks::GetWindowDisplayAffinity(w, affinity);
        }
    } platform;
    platform.result = GetParam();
    Outputs out;

    EXPECT_EQ(Capture(platform, window.hwnd(), kSelf, out), KS_E_INVALID_WINDOW);
    ExpectInitialised(out);
    EXPECT_EQ(platform.closesOf(platform.openedProcess()), 1);
    EXPECT_EQ(platform.totalCloses(), 1);
    EXPECT_EQ(platform.affinityReads, 0);
}

INSTANTIATE_TEST_SUITE_P(FirstChecks, LivenessWait,
                         testing::Values(WAIT_OBJECT_0, WAIT_ABANDONED, WAIT_FAILED, DWORD{0x1234}));

struct AffinityPlatform : StopsAfterFirstChecks {
    BOOL succeeds = TRUE;
    DWORD affinity = WDA_NONE;
    BOOL GetWindowDisplayAffinity(HWND, DWORD* value) override
    {
        *value = affinity;
        return succeeds;
    }
};

class DisplayAffinity : public testing::TestWithParam<DWORD> {};

TEST_P(DisplayAffinity, AnyAffinityButNoneIsAccessDenied)
{
    TestWindow window;
    AffinityPlatform platform;
    platform.affinity = GetParam();
    Outputs out;

    EXPECT_EQ(Capture(platform, window.hwnd(), kSelf, out), E_ACCESSDENIED);
    ExpectInitialised(out);
    EXPECT_EQ(platform.closesOf(platform.openedProcess()), 1);
    EXPECT_EQ(platform.totalCloses(), 1);
}

INSTANTIATE_TEST_SUITE_P(FirstChecks, DisplayAffinity,
                         testing::Values(DWORD{WDA_MONITOR}, DWORD{WDA_EXCLUDEFROMCAPTURE}, DWORD{0x2}));

TEST(FirstChecks, AnAffinityThatCannotBeReadLetsTheCallGoOn)
{
    TestWindow window;
    AffinityPlatform platform;
    platform.succeeds = FALSE;
    platform.affinity = WDA_EXCLUDEFROMCAPTURE; // written, but the read failed
    Outputs out;

    EXPECT_EQ(Capture(platform, window.hwnd(), kSelf, out), kPastFirstChecks);
    EXPECT_EQ(platform.closesOf(platform.openedProcess()), 1);
}

TEST(FirstChecks, TheOwnerIsReadBeforeAnyTest)
{
    struct : StopsAfterFirstChecks {
        std::vector<const char*> calls;
        DWORD GetWindowThreadProcessId(HWND w, DWORD* owner) override
        {
            calls.push_back("owner");
            return StopsAfterFirstChecks::GetWindowThreadProcessId(w, owner);
        }
        BOOL IsWindow(HWND w) override
        {
            calls.push_back("exists");
            return StopsAfterFirstChecks::IsWindow(w);
        }
    } platform;
    Outputs out;

    EXPECT_EQ(Capture(platform, reinterpret_cast<HWND>(static_cast<UINT_PTR>(0xDEAD0)), kSelf, out),
              KS_E_INVALID_WINDOW);
    EXPECT_EQ(platform.calls, (std::vector<const char*>{"owner", "exists"}));
}

// The re-check, called as the capture stage calls it once the item exists.
struct RecheckPlatform : TestPlatform {
    bool writesOwner = true;
    DWORD reportedOwner = 0;
    DWORD waitResult = WAIT_TIMEOUT;
    int waits = 0;
    DWORD GetWindowThreadProcessId(HWND, DWORD* owner) override
    {
        if (writesOwner) {
            *owner = reportedOwner;
        }
        return 1;
    }
    DWORD WaitForSingleObject(HANDLE, DWORD milliseconds) override
    {
        EXPECT_EQ(milliseconds, 0u);
        ++waits;
        return waitResult;
    }
};

struct RecheckCase {
    const char* name;
    bool writesOwner;
    DWORD reportedOwner;
    DWORD waitResult;
    HRESULT result;
    int waits;
};

class Recheck : public testing::TestWithParam<RecheckCase> {};

TEST_P(Recheck, RefusesAnotherOwnerWithoutWaitingAndAFinishedProcess)
{
    RecheckPlatform platform;
    platform.writesOwner = GetParam().writesOwner;
    platform.reportedOwner = GetParam().reportedOwner;
    platform.waitResult = GetParam().waitResult;
    DWORD owner = 1234; // as the first checks left it

    EXPECT_EQ(RecheckOwnerAndLiveness(platform, nullptr, 1234, nullptr, owner), GetParam().result);
    EXPECT_EQ(platform.waits, GetParam().waits);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Recheck,
    testing::Values(RecheckCase{"SameOwnerAndRunning", true, 1234, WAIT_TIMEOUT, S_OK, 1},
                    RecheckCase{"AnotherOwner", true, 999, WAIT_TIMEOUT, KS_E_INVALID_WINDOW, 0},
                    RecheckCase{"FinishedProcess", true, 1234, WAIT_OBJECT_0, KS_E_INVALID_WINDOW, 1},
                    // An owner query that writes nothing keeps the first value: the wait decides.
                    RecheckCase{"OwnerNotWrittenAndRunning", false, 999, WAIT_TIMEOUT, S_OK, 1},
                    RecheckCase{"OwnerNotWrittenAndFinished", false, 999, WAIT_OBJECT_0, KS_E_INVALID_WINDOW, 1}),
    [](const auto& info) { return info.param.name; });

} // namespace
} // namespace kestrin::test
