// Whether a window may be captured for a process: the checks made before the
// capture starts, which open the process for the rest of the call, and the
// re-check once the capture item exists.
#pragma once

#include "owners.h"

namespace kestrin {

// Access right the process is opened with: enough for the zero-time waits.
inline constexpr DWORD kProcessAccess = SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION; // 0x101000

// Window exists, is visible, not minimised, owned by processId; the process
// opens, runs, and the window does not exclude itself from capture. `owner`
// receives the window's owner; `process` holds the process from the moment it
// is open, also when a later check fails.
// Returns S_OK or the HRESULT of the first check that failed; nothing here
// raises.
[[nodiscard]] HRESULT CheckWindowAndOpenProcess(Platform& platform, HWND window, DWORD processId, DWORD& owner,
                                                ProcessHandleGuard& process);

// The window is still owned by processId and the process still runs. `owner`
// is the variable the first checks filled, and is not cleared first.
[[nodiscard]] HRESULT RecheckOwnerAndLiveness(Platform& platform, HWND window, DWORD processId, HANDLE process,
                                              DWORD& owner);

} // namespace kestrin
