// The frame-arrived handler: the one piece of this library the platform calls,
// on its own threads, and may go on calling after the call has returned.
#pragma once

#include <atomic>

#include "capture_runtime_abi.h"
#include "capture_services.h"
#include "owners.h"

namespace kestrin {

// TypedEventHandler<Direct3D11CaptureFramePool, IInspectable> whose Invoke only
// sets the frame event. Agile and free-threaded: the platform may call and
// release it on any thread, also after the call that made it has returned (its
// share of the event keeps the handle open until then), and marshaling it into
// another apartment hands over this object itself, not a proxy.
class FrameArrivedHandler final : public abi::IFrameArrivedHandler, public IAgileObject {
public:
    FrameArrivedHandler(Platform& platform, FrameEvent event) noexcept;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) noexcept override;
    ULONG STDMETHODCALLTYPE AddRef() noexcept override;
    ULONG STDMETHODCALLTYPE Release() noexcept override;
    HRESULT STDMETHODCALLTYPE Invoke(abi::IDirect3D11CaptureFramePool* sender, IInspectable* args) noexcept override;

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
// the registration token; a failure is raised.
EventRegistrationToken RegisterFrameArrivedHandler(CaptureServices services,
                                                   abi::IDirect3D11CaptureFramePool* framePool,
                                                   const FrameEvent& event);

} // namespace kestrin
