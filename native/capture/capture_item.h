// Preparing the capture: the support check, the capture item of the window,
// the re-check of its owner and process, and the size of the capture.
#pragma once

#include "capture_runtime_abi.h"
#include "capture_services.h"

namespace kestrin {

struct CaptureObjects;

// Each side from 1 to 16384, and at most 40,000,000 pixels in all.
bool WithinCaptureSizeLimits(abi::SizeInt32 size) noexcept;

// The capture item of `window`, the re-check of its owner and process, and the
// capture size. Returns S_OK, E_NOTIMPL when capture is not supported, the
// re-check's failure, or E_INVALIDARG for a size outside the limits; other
// failures are raised.
[[nodiscard]] HRESULT PrepareCaptureItem(CaptureServices services, HWND window, DWORD processId, HANDLE process,
                                         DWORD& owner, CaptureObjects& objects);

} // namespace kestrin
