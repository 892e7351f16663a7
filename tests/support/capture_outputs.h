// The four outputs of a capture call, preset to values the call never writes,
// so that a test sees which ones it touched.
#pragma once

#include <bit>
#include <cstdint>

#include <gtest/gtest.h>

#include "capture_call.h"

namespace kestrin::test {

struct Outputs {
    BYTE* pixels = reinterpret_cast<BYTE*>(static_cast<UINT_PTR>(0x5A5A5A5A));
    int width = -7;
    int height = -9;
    float sdrWhiteLevel = -3.5f;
};

// A factory cache of a test's own, which lets go of what it stored at the end
// of the test, so that doubles kept in it do not count as leaks; and, beside
// it, the test's own module pin, so that each test sees its calls pin once.
class TestFactoryCache : public FactoryCache {
public:
    TestFactoryCache() = default;
    ~TestFactoryCache()
    {
        for (FactorySlot which : kFactorySlots) {
            if (void* stored = slot(which).exchange(nullptr)) {
                static_cast<IUnknown*>(stored)->Release();
            }
        }
    }

    ModulePin pin;
};

inline CaptureServices ServicesOf(Platform& platform, TestFactoryCache& factories)
{
    return {platform, factories, factories.pin};
}

inline HRESULT Capture(Platform& platform, TestFactoryCache& factories, HWND window, DWORD processId, Outputs& out)
{
    return CaptureWindow(ServicesOf(platform, factories), window, processId, &out.pixels, &out.width, &out.height,
                         &out.sdrWhiteLevel);
}

inline HRESULT Capture(Platform& platform, HWND window, DWORD processId, Outputs& out)
{
    TestFactoryCache factories;
    return Capture(platform, factories, window, processId, out);
}

// What every failure after the argument checks leaves in the pixel, width
// and height outputs.
inline void ExpectNoCapture(const Outputs& out)
{
    EXPECT_EQ(out.pixels, nullptr);
    EXPECT_EQ(out.width, 0);
    EXPECT_EQ(out.height, 0);
}

// Null, 0, 0 and positive zero (all bits clear): what every failure before
// the white-level query leaves.
inline void ExpectInitialised(const Outputs& out)
{
    ExpectNoCapture(out);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(out.sdrWhiteLevel), 0u);
}

} // namespace kestrin::test
