// The frame event: set by the frame-arrived handler on a platform thread,
// awaited by the call. Both sides share its handle; the last to let go closes
// it, on whichever thread that is.
#pragma once

#include <atomic>
#include <memory>

#include "capture_services.h"
#include "platform.h"
#include "platform_abi.h"

namespace kestrin {

// Closes the frame event's handle when the last owner lets go; a null handle
// (the event could not be created) is never passed to CloseHandle.
struct FrameEventCloser {
    Platform* platform;
    void operator()(HANDLE event) const noexcept
    {
        if (event) {
            platform->CloseHandle(event);
        }
    }
};

// A shared owner of the event handle, with an atomic count of owners.
using FrameEvent = std::shared_ptr<void>;

// Creates the manual-reset, unsignalled, unnamed event and its shared owner.
// Returns S_OK, or the converted last error when there is no event (`event`
// then holds no handle). A failed allocation of the owner is raised, after
// the owner's constructor has closed the handle.
HRESULT CreateFrameEvent(Platform& platform, FrameEvent& event);

// TypedEventHandler<Direct3D11CaptureFramePool, IInspectable> whose Invoke only
// sets the frame event. Agile and free-threaded: the platform may call and
// release it on any thread, also after the call that made it has returned (its
// share of the event keeps the handle open until then), and marshaling it into
// another apartment hands over this object itself, not a proxy.
class FrameArrivedHandler final : public abi::IFrameArrivedHandler, public IAgileObject {
public:
    FrameArrivedHandler(Platform& platform, FrameEvent event) noexcept;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE Invoke(abi::IDirect3D11CaptureFramePool* sender, IInspectable* args) override;

private:
    ~FrameArrivedHandler();
    HRESULT QueryFreeThreadedMarshaler(void** object) noexcept;

    std::atomic<ULONG> references_{1};
    Platform& platform_;
    FrameEvent event_;
    // The free-threaded marshaler aggregated into this object, made the first
    // time IMarshal is asked for (it rarely is).
    std::atomic<IUnknown*> marshaler_{nullptr};
};

// Makes the handler, pins the module for it, and registers it for
// FrameArrived; the frame pool then holds the only reference to it. Returns
// the registration token.
EventRegistrationToken RegisterFrameArrivedHandler(CaptureServices services,
                                                   abi::IDirect3D11CaptureFramePool* framePool,
                                                   const FrameEvent& event);

struct CaptureObjects;

// How long the call waits for the first frame.
inline constexpr DWORD kFrameWaitMilliseconds = 5000;

// Creates the frame event, registers the handler, starts the capture and
// waits for a frame; the handler is removed whatever the wait gave. Returns
// S_OK with a frame waiting, or the HRESULT of the exit taken.
HRESULT WaitForFirstFrame(CaptureServices services, CaptureObjects& objects);

} // namespace kestrin
