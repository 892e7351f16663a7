#include "capture_call.h"

#include "apartment.h"
#include "capture_item.h"
#include "capture_objects.h"
#include "device_and_session.h"
#include "frame_readback.h"
#include "frame_wait.h"
#include "outcome_boundary.h"
#include "sdr_white_level.h"
#include "window_checks.h"

namespace kestrin {
namespace {

struct Outputs {
    BYTE** pixels;
    int* width;
    int* height;
    float* sdrWhiteLevel;
};

// cppcheck-suppress constParameter ; HWND is an opaque handle type with no pointer-to-const form
bool AnyArgumentNull(HWND window, const Outputs& out) noexcept
{
    return !window || !out.pixels || !out.width || !out.height || !out.sdrWhiteLevel;
}

void InitialiseOutputs(const Outputs& out) noexcept
{
    *out.pixels = nullptr;
    *out.width = 0;
    *out.height = 0;
    *out.sdrWhiteLevel = 0.0f;
}

// The caller takes the pixel buffer from here on.
void WriteOutputs(const Outputs& out, CaptureObjects& objects) noexcept
{
    *out.pixels = objects.pixels.release();
    *out.width = objects.size.Width;
    *out.height = objects.size.Height;
}

// Everything from the white-level query to success; failures are raised.
// Returning unwinds `objects` latest first, then leaves the apartment.
HRESULT CaptureInsideBoundary(CaptureServices services, HWND window, DWORD processId, HANDLE process, DWORD& owner,
                              const Outputs& out)
{
    // Before anything is captured, so that every later failure still reports
    // the monitor's level.
    check_hresult(services.platform, QuerySdrWhiteLevel(services.platform, window, out.sdrWhiteLevel));

    const ApartmentGuard apartment = JoinMultithreadedApartment(services.platform);
    CaptureObjects objects(services.platform);

    if (HRESULT hr = PrepareCaptureItem(services, window, processId, process, owner, objects); FAILED(hr)) {
        return hr;
    }
    CreateDeviceFramePoolAndSession(services, objects);
    if (HRESULT hr = WaitForFirstFrame(services, objects); FAILED(hr)) {
        return hr;
    }
    if (HRESULT hr = ReadBackFrame(services.platform, objects); FAILED(hr)) {
        return hr;
    }
    CloseCapture(services.platform, objects);
    WriteOutputs(out, objects);
    return S_OK;
}

} // namespace

HRESULT CaptureWindow(CaptureServices services, HWND window, DWORD processId, BYTE** pixels, int* width, int* height,
                      float* sdrWhiteLevel) noexcept
{
    const Outputs out{pixels, width, height, sdrWhiteLevel};
    if (AnyArgumentNull(window, out)) {
        return E_INVALIDARG;
    }
    InitialiseOutputs(out);

    DWORD owner = 0;
    ProcessHandleGuard process;
    if (HRESULT hr = CheckWindowAndOpenProcess(services.platform, window, processId, owner, process); FAILED(hr)) {
        return hr;
    }
    // The process handle is closed after the boundary has chosen the result.
    return RunInsideOutcomeBoundary(
        [&] { return CaptureInsideBoundary(services, window, processId, process.get(), owner, out); });
}

} // namespace kestrin
