#include "frame_arrived_handler.h"

#include "outcome_boundary.h"

namespace kestrin {

FrameArrivedHandler::FrameArrivedHandler(Platform& platform, FrameEvent event) noexcept
    : platform_(platform), event_(std::move(event))
{
}

FrameArrivedHandler::~FrameArrivedHandler()
{
    if (IUnknown* marshaler = marshaler_.load(std::memory_order_acquire)) {
        marshaler->Release();
    }
}

HRESULT STDMETHODCALLTYPE FrameArrivedHandler::QueryInterface(REFIID riid, void** object) noexcept
{
    if (!object) {
        return E_POINTER;
    }
    if (riid == IID_IUnknown || riid == abi::IFrameArrivedHandler::iid) {
        *object = static_cast<abi::IFrameArrivedHandler*>(this);
    } else if (riid == IID_IAgileObject) {
        *object = static_cast<IAgileObject*>(this);
    } else if (riid == IID_IMarshal) {
        return QueryFreeThreadedMarshaler(object);
    } else {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

HRESULT FrameArrivedHandler::QueryFreeThreadedMarshaler(void** object) noexcept
{
    *object = nullptr;
    IUnknown* marshaler = marshaler_.load(std::memory_order_acquire);
    if (!marshaler) {
        IUnknown* made = nullptr;
        if (HRESULT hr = platform_.CoCreateFreeThreadedMarshaler(static_cast<abi::IFrameArrivedHandler*>(this), &made);
            FAILED(hr) || !made) {
            return FAILED(hr) ? hr : E_UNEXPECTED;
        }
        // Two threads may ask at once: one marshaler is kept, the other let go.
        if (marshaler_.compare_exchange_strong(marshaler, made, std::memory_order_acq_rel)) {
            marshaler = made;
        } else {
            made->Release();
        }
    }
    // The aggregated marshaler's IMarshal counts its references on this object.
    return marshaler->QueryInterface(IID_IMarshal, object);
}

ULONG STDMETHODCALLTYPE FrameArrivedHandler::AddRef() noexcept
{
    return references_.fetch_add(1, std::memory_order_relaxed) + 1;
}

ULONG STDMETHODCALLTYPE FrameArrivedHandler::Release() noexcept
{
    const ULONG remaining = references_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (remaining == 0) {
        delete this;
    }
    return remaining;
}

HRESULT STDMETHODCALLTYPE FrameArrivedHandler::Invoke(abi::IDirect3D11CaptureFramePool*, IInspectable*) noexcept
{
    platform_.SetEvent(event_.get()); // setting a manual-reset event again is harmless
    return S_OK;
}

EventRegistrationToken RegisterFrameArrivedHandler(CaptureServices services,
                                                   abi::IDirect3D11CaptureFramePool* framePool, const FrameEvent& event)
{
    // The handler's share is copied first: if the handler cannot be allocated,
    // it is let go before the call's own.
    FrameEvent handlerShare = event;
    com_ptr<abi::IFrameArrivedHandler> handler;
    handler.attach(new FrameArrivedHandler(services.platform, std::move(handlerShare)));
    // From here on this module's code may run after the call has returned.
    services.pin.PinOnce(services.platform);
    EventRegistrationToken token{};
    check_hresult(services.platform, framePool->add_FrameArrived(handler.get(), &token));
    return token; // the call's reference goes here; the frame pool keeps its own
}

} // namespace kestrin
