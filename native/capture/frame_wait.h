// Waiting for the first frame: the frame event, the handler's registration,
// the start of the capture, the wait and the handler's removal.
#pragma once

#include "capture_services.h"

namespace kestrin {

struct CaptureObjects;

// How long the call waits for the first frame.
inline constexpr DWORD kFrameWaitMilliseconds = 5000;

// Creates the frame event, registers the handler, starts the capture and
// waits for a frame; the handler is removed whatever the wait gave. Returns
// S_OK with a frame waiting, the event-creation failure, or the time-out after
// closing the session and the frame pool; other failures are raised.
[[nodiscard]] HRESULT WaitForFirstFrame(CaptureServices services, CaptureObjects& objects);

} // namespace kestrin
