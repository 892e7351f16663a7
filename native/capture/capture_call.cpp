#include "capture_call.h"

#include <optional>

#include "outcome_boundary.h"
#include "window_checks.h"

namespace kestrin {
namespace {

bool AnyArgumentNull(HWND window, BYTE** pixels, int* width, int* height, float* sdrWhiteLevel)
{
    return !window || !pixels || !width || !height || !sdrWhiteLevel;
}

void InitialiseOutputs(BYTE** pixels, int* width, int* height, float* sdrWhiteLevel)
{
    *pixels = nullptr;
    *width = 0;
    *height = 0;
    *sdrWhiteLevel = 0.0f;
}

// Everything from the white-level query on; may raise.
HRESULT CaptureStages(Platform&, HWND, DWORD, HANDLE, DWORD&)
{
    return E_NOTIMPL; // The capture itself is not built yet.
}

} // namespace

HRESULT CaptureWindow(Platform& platform, HWND window, DWORD processId, BYTE** pixels, int* width, int* height,
                      float* sdrWhiteLevel) noexcept
{
    if (AnyArgumentNull(window, pixels, width, height, sdrWhiteLevel)) {
        return E_INVALIDARG;
    }
    InitialiseOutputs(pixels, width, height, sdrWhiteLevel);

    DWORD owner = 0;
    std::optional<ProcessHandleGuard> process;
    if (HRESULT hr = RunFirstChecks(platform, window, processId, owner, process); FAILED(hr)) {
        return hr;
    }
    return RunInsideOutcomeBoundary(
        [&] { return CaptureStages(platform, window, processId, process->get(), owner); });
}

} // namespace kestrin
