// Whether a window may be captured for a process: the checks made before the
// capture starts, the re-check once the capture item exists, and the guard
// that keeps the process open until the call returns.
#pragma once

#include <optional>

#include "platform.h"

namespace kestrin {

// Closes the process handle when the call ends. The handle is never null once
// a guard holds it, and it is never given up early.
class ProcessHandleGuard {
public:
    ProcessHandleGuard(Platform& platform, HANDLE process) noexcept : platform_(platform), process_(process) {}
    ~ProcessHandleGuard() { platform_.CloseHandle(process_); }
    ProcessHandleGuard(const ProcessHandleGuard&) = delete;
    ProcessHandleGuard& operator=(const ProcessHandleGuard&) = delete;

    HANDLE get() const noexcept { return process_; }

private:
    Platform& platform_;
    HANDLE process_;
};

// Access right the process is opened with: enough for the zero-time waits.
inline constexpr DWORD kProcessAccess = SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION; // 0x101000

// Window exists, is visible, not minimised, owned by processId; the process
// opens, runs, and the window does not exclude itself from capture. `owner`
// receives the window's owner; on success `process` holds the open process.
// Returns S_OK or the HRESULT of the first check that failed.
HRESULT RunFirstChecks(Platform& platform, HWND window, DWORD processId, DWORD& owner,
                       std::optional<ProcessHandleGuard>& process);

// The window is still owned by processId and the process still runs. `owner`
// is the variable the first checks filled, and is not cleared first.
HRESULT RecheckOwnerAndLiveness(Platform& platform, HWND window, DWORD processId, HANDLE process, DWORD& owner);

} // namespace kestrin
