// A host that loads the built DLL at run time, as most hosts do.
#include <bit>
#include <cstdint>

#include <gtest/gtest.h>

#include "KestrinCapture.h"
#include "support/test_window.h"

namespace kestrin::test {
namespace {

using CaptureWindowFn = HRESULT(WINAPI*)(HWND, DWORD, BYTE**, int*, int*, float*);

// Loads the library afresh for each test and looks its export up by name, as a host without the
// import library must. A failed ASSERT in SetUp skips the test body, so the tests use both members
// unchecked.
class LoadedDll : public testing::Test {
protected:
    void SetUp() override
    {
        module_ = LoadLibraryW(L"KestrinCapture.dll");
        ASSERT_NE(module_, nullptr) << "LoadLibraryW failed: " << GetLastError();
        capture_ =
            reinterpret_cast<CaptureWindowFn>(reinterpret_cast<void*>(GetProcAddress(module_, "KS_CaptureWindow")));
        ASSERT_NE(capture_, nullptr);
    }
    void TearDown() override
    {
        // TearDown also runs after SetUp failed, when there may be no module to free.
        if (module_) {
            FreeLibrary(module_);
        }
    }

    HMODULE module_ = nullptr;
    CaptureWindowFn capture_ = nullptr;
};

TEST_F(LoadedDll, ExportsTheCallByNameAndByOrdinalOne)
{
    FARPROC byOrdinal = GetProcAddress(module_, MAKEINTRESOURCEA(1));
    EXPECT_EQ(reinterpret_cast<void*>(byOrdinal), reinterpret_cast<void*>(capture_));
    EXPECT_EQ(GetProcAddress(module_, MAKEINTRESOURCEA(2)), nullptr);
}

TEST_F(LoadedDll, RefusesANullArgumentWithoutWriting)
{
    TestWindow window;
    int width = 5;
    int height = 6;
    float level = 7.0f;
    // The window and process id are valid, so the null pixel pointer alone causes the refusal.
    // Unlike a failed window check, it leaves the other outputs as they were.
    EXPECT_EQ(capture_(window.hwnd(), GetCurrentProcessId(), nullptr, &width, &height, &level), E_INVALIDARG);
    EXPECT_EQ(width, 5);
    EXPECT_EQ(height, 6);
    EXPECT_EQ(level, 7.0f);
}

TEST_F(LoadedDll, RunsTheWindowChecksOnARealWindow)
{
    TestWindow window;
    // A non-null start value, never read through, shows that the failing call sets the pointer to
    // null.
    BYTE* pixels = reinterpret_cast<BYTE*>(0x10);
    int width = 5;
    int height = 6;
    float level = 7.0f;

    EXPECT_EQ(capture_(window.hwnd(), 0, &pixels, &width, &height, &level), KS_E_INVALID_WINDOW);
    EXPECT_EQ(pixels, nullptr);
    EXPECT_EQ(width, 0);
    EXPECT_EQ(height, 0);
    // Comparing bits accepts only +0.0, whereas == would also accept -0.0.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(level), 0u);

    // The process id is right this time, so only the minimised state can fail the check.
    window.Minimise();
    EXPECT_EQ(capture_(window.hwnd(), GetCurrentProcessId(), &pixels, &width, &height, &level), KS_E_INVALID_WINDOW);
}

// All of it real: Wine answers the advanced-colour request of the white-level
// query with ERROR_INVALID_PARAMETER, so the call ends there.
TEST_F(LoadedDll, AWindowThatPassesTheChecksStopsAtWinesWhiteLevelAnswer)
{
    TestWindow window;
    BYTE* pixels = reinterpret_cast<BYTE*>(0x10);
    int width = 5;
    int height = 6;
    float level = 7.0f;
    HRESULT hr = capture_(window.hwnd(), GetCurrentProcessId(), &pixels, &width, &height, &level);
    EXPECT_EQ(hr, HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(pixels, nullptr);
    EXPECT_EQ(width, 0);
    EXPECT_EQ(height, 0);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(level), 0u);
}

} // namespace
} // namespace kestrin::test
