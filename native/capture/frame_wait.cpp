/*
 * Blocks the calling thread until the frame pool's handler sets the shared event, leaving the
 * frame in the pool for ReadBackFrame.
 */
#include "frame_wait.h"

#include "KestrinCapture.h"
#include "capture_objects.h"
#include "frame_arrived_handler.h"
#include "frame_event.h"

namespace kestrin {

HRESULT WaitForFirstFrame(CaptureServices services, CaptureObjects& objects)
{
    Platform& platform = services.platform;
    if (HRESULT hr = CreateFrameEvent(platform, objects.frameEvent); FAILED(hr)) {
        return hr;
    }
    // Registering before StartCapture means no first frame is missed; the manual-reset event stays
    // set if one arrives before the wait.
    const EventRegistrationToken token =
        RegisterFrameArrivedHandler(services, objects.framePool.get(), objects.frameEvent);
    check_hresult(platform, objects.session->StartCapture());

    const DWORD waited = platform.WaitForSingleObject(objects.frameEvent.get(), kFrameWaitMilliseconds);
    objects.framePool->remove_FrameArrived(token); // its result changes nothing

    // A failed wait (WAIT_FAILED) also ends here as KS_E_TIMEOUT.
    if (waited != WAIT_OBJECT_0) {
        CloseCapture(platform, objects); // no frame exists yet
        return KS_E_TIMEOUT;
    }
    return S_OK;
}

} // namespace kestrin
