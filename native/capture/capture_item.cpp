#include "capture_item.h"

#include <cstdint>

#include "capture_objects.h"
#include "window_checks.h"

namespace kestrin {

void JoinMultithreadedApartment(Platform& platform)
{
    check_hresult(platform, platform.CoInitializeEx(nullptr, COINIT_MULTITHREADED));
}

bool WithinCaptureSizeLimits(abi::SizeInt32 size) noexcept
{
    constexpr INT32 kMaxSide = 16384;
    constexpr std::int64_t kMaxPixels = 40'000'000;
    return size.Width > 0 && size.Height > 0 && size.Width <= kMaxSide && size.Height <= kMaxSide &&
           std::int64_t{size.Width} * std::int64_t{size.Height} <= kMaxPixels;
}

HRESULT PrepareCaptureItem(CaptureServices services, HWND window, DWORD processId, HANDLE process, DWORD& owner,
                           CaptureObjects& objects)
{
    if (!IsGraphicsCaptureSupported(services)) {
        return E_NOTIMPL;
    }
    objects.interop = GetCaptureItemInterop(services);
    objects.item = CreateCaptureItemForWindow(services.platform, objects.interop.get(), window);

    // The window and its process may have changed while the item was made.
    if (HRESULT hr = RecheckOwnerAndLiveness(services.platform, window, processId, process, owner); FAILED(hr)) {
        return hr;
    }
    objects.size = ReadCaptureItemSize(services.platform, objects.item.get());
    return WithinCaptureSizeLimits(objects.size) ? S_OK : E_INVALIDARG;
}

} // namespace kestrin
