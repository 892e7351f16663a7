#include "frame_event.h"

#include "win32_error.h"

namespace kestrin {

HRESULT CreateFrameEvent(Platform& platform, FrameEvent& event)
{
    HANDLE handle = platform.CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // The owner takes the handle before it is tested. Should its record not be
    // allocated, shared_ptr's constructor runs the closer on the handle before
    // the failure leaves, so no handle is lost.
    event = FrameEvent(handle, FrameEventCloser{&platform});
    if (!handle) {
        return FailureFromWin32Error(platform.GetLastError());
    }
    return S_OK;
}

} // namespace kestrin
