// A working capture of a real window of this process, through the capture
// runtime doubles and the real D3D11 device; tests change one thing about it.
#pragma once

#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "support/capture_outputs.h"
#include "support/fake_capture_runtime.h"
#include "support/test_window.h"

namespace kestrin::test {

class CaptureTest : public testing::Test {
protected:
    HRESULT Run() { return Capture(runtime, factories, window.hwnd(), GetCurrentProcessId(), out); }

    // The call's objects are all gone, whatever it returned.
    void ExpectNothingLeftBehind()
    {
        runtime.JoinDeliveries();
        EXPECT_EQ(LiveFakeObjects().load(), liveAtStart_ + factoriesKept());
        EXPECT_GT(runtime.openProcessCalls(), 0);
        EXPECT_EQ(runtime.processHandlesLeftOpen(), 0);
        EXPECT_FALSE(runtime.anyProcessHandleClosedTwice());
        EXPECT_EQ(runtime.apartmentJoins.load(), runtime.apartmentLeaves.load());
        EXPECT_EQ(runtime.ReleaseDevices(), 0u); // every D3D11 object the call made is gone
    }

    void TearDown() override
    {
        if (out.pixels && out.pixels != Outputs{}.pixels) {
            CoTaskMemFree(out.pixels);
        }
    }

    int factoriesKept() { return runtime.agileFactories ? storedFactories() : 0; }

    TestWindow window;
    FakeCaptureRuntime runtime;
    TestFactoryCache factories;
    Outputs out;

private:
    int storedFactories()
    {
        int stored = 0;
        for (FactorySlot which : kFactorySlots) {
            stored += factories.slot(which).load() != nullptr;
        }
        return stored;
    }

    int liveAtStart_ = LiveFakeObjects().load();
};

// The read-back's Map and Unmap as the D3D11 watch logs them: subresource 0 of
// the call's staging texture, mapped for reading (D3D11_MAP_READ) with no flags.
inline constexpr const char* kMapStaging = "map staging 0 type 1 flags 0";
inline constexpr const char* kUnmapStaging = "unmap staging 0";

// Runs `body` on a new thread in the given COM apartment.
inline void RunOnThreadIn(DWORD apartment, const std::function<void()>& body)
{
    std::thread thread([&] {
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, apartment)));
        body();
        CoUninitialize();
    });
    thread.join();
}

inline std::vector<std::string> Log(std::initializer_list<const char*> entries)
{
    return {entries.begin(), entries.end()};
}

// The explicit closes of capture objects in a log.
inline std::vector<std::string> ExplicitCloses(std::vector<std::string> entries)
{
    std::erase_if(entries, [](const std::string& entry) {
        return entry.rfind("close ", 0) != 0 || entry == "close event" || entry == "close process handle";
    });
    return entries;
}

// The log without the frame event's close, which happens on whichever thread
// lets go of the event last: the call's, or one that delivered a frame.
inline std::vector<std::string> WithoutEventClose(std::vector<std::string> entries)
{
    std::erase(entries, std::string("close event"));
    return entries;
}

} // namespace kestrin::test
