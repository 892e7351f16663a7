#include "capture_item.h"

#include <cstdint>

#include <d3d11.h>

#include "capture_objects.h"
#include "capture_runtime.h"
#include "window_checks.h"

namespace kestrin {

bool WithinCaptureSizeLimits(abi::SizeInt32 size) noexcept
{
    // The largest 2D texture Direct3D 11 makes, and so the largest frame.
    constexpr INT32 kMaxSide = D3D11_REQ_TEXTURE2D_U_OR_V_DIMENSION;
    static_assert(kMaxSide == 16384);
    // The library's own bound on one result: room for an 8K UHD frame
    // (7680 x 4320, 33,177,600 pixels), and at most 320,000,000 bytes of pixels.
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
