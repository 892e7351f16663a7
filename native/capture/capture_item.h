// Preparing the capture: the calling thread's apartment, the capture item of
// the window and the size of the capture.
#pragma once

#include "capture_services.h"

namespace kestrin {

struct CaptureObjects;

// Leaves the multithreaded apartment when the call ends. It exists only once
// CoInitializeEx has succeeded (S_OK or S_FALSE), so each join is undone once.
class ApartmentGuard {
public:
    explicit ApartmentGuard(Platform& platform) noexcept : platform_(platform) {}
    ~ApartmentGuard() { platform_.CoUninitialize(); }
    ApartmentGuard(const ApartmentGuard&) = delete;
    ApartmentGuard& operator=(const ApartmentGuard&) = delete;

private:
    Platform& platform_;
};

// CoInitializeEx for the multithreaded apartment; only a negative result
// fails, and it is raised.
void JoinMultithreadedApartment(Platform& platform);

// Each side from 1 to 16384, and at most 40,000,000 pixels in all.
bool WithinCaptureSizeLimits(abi::SizeInt32 size) noexcept;

// The capture item of `window`, the re-check of its owner and process, and the
// capture size. Returns S_OK, E_NOTIMPL when capture is not supported, the
// re-check's failure, or E_INVALIDARG for a size outside the limits.
HRESULT PrepareCaptureItem(CaptureServices services, HWND window, DWORD processId, HANDLE process, DWORD& owner,
                           CaptureObjects& objects);

} // namespace kestrin
