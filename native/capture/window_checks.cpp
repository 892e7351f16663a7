#include "window_checks.h"

#include "KestrinCapture.h"
#include "win32_error.h"

namespace kestrin {
namespace {

bool ProcessStillRuns(Platform& platform, HANDLE process)
{
    // Signalled, abandoned or failed: in every case the process cannot be relied on.
    return platform.WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
}

bool ExcludedFromCapture(Platform& platform, HWND window)
{
    DWORD affinity = WDA_NONE;
    // An affinity that cannot be read does not stop the capture.
    return platform.GetWindowDisplayAffinity(window, &affinity) && affinity != WDA_NONE;
}

} // namespace

HRESULT CheckWindowAndOpenProcess(Platform& platform, HWND window, DWORD processId, DWORD& owner,
                                  ProcessHandleGuard& process)
{
    // The owner is read before any test; a query that writes nothing leaves 0,
    // which never matches since processId 0 is refused below.
    owner = 0;
    platform.GetWindowThreadProcessId(window, &owner);

    if (!platform.IsWindow(window) || !platform.IsWindowVisible(window) || platform.IsIconic(window)) {
        return KS_E_INVALID_WINDOW;
    }
    if (processId == 0 || owner != processId) {
        return KS_E_INVALID_WINDOW;
    }

    HANDLE handle = platform.OpenProcess(kProcessAccess, FALSE, processId);
    if (!handle) {
        return FailureFromWin32Error(platform.GetLastError());
    }
    process = ProcessHandleGuard(handle, ProcessHandleCloser{&platform});

    if (!ProcessStillRuns(platform, handle)) {
        return KS_E_INVALID_WINDOW;
    }
    if (ExcludedFromCapture(platform, window)) {
        return E_ACCESSDENIED;
    }
    return S_OK;
}

HRESULT RecheckOwnerAndLiveness(Platform& platform, HWND window, DWORD processId, HANDLE process, DWORD& owner)
{
    platform.GetWindowThreadProcessId(window, &owner);
    if (owner != processId || !ProcessStillRuns(platform, process)) {
        return KS_E_INVALID_WINDOW;
    }
    return S_OK;
}

} // namespace kestrin
