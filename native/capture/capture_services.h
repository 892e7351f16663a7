// The graphics-capture service as the call uses it: activation of its three
// runtime classes through the process-wide factory cache, and the operations
// on the objects it hands out.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <utility>

#include "com_ptr.h"
#include "module_pin.h"
#include "outcome_boundary.h"
#include "platform.h"
#include "platform_abi.h"

namespace kestrin {

enum class FactorySlot : std::size_t { GraphicsCaptureSession, GraphicsCaptureItem, Direct3D11CaptureFramePool };

// One slot per runtime class, empty at load and filled once by compare-and-swap
// with an agile factory, which is then kept for the life of the process. The
// thread that fills a slot first takes a hold on the process's multithreaded
// apartment that it never gives back: COM then stays up in the process, and
// the code behind a kept factory stays loaded, whatever apartments the host's
// threads join and leave.
class FactoryCache {
public:
    constexpr FactoryCache() noexcept = default;
    FactoryCache(const FactoryCache&) = delete;
    FactoryCache& operator=(const FactoryCache&) = delete;

    std::atomic<void*>& slot(FactorySlot which) noexcept { return slots_[static_cast<std::size_t>(which)]; }

private:
    std::array<std::atomic<void*>, 3> slots_{};
};

// What every stage of the call reaches the platform through, and what the
// process keeps from one call to the next.
struct CaptureServices {
    Platform& platform;
    FactoryCache& factories;
    ModulePin& pin;
};

// RoGetActivationFactory of `slot`'s class as `Factory`; a failure is raised.
template <typename Factory>
com_ptr<Factory> ActivateFactory(Platform& platform, FactorySlot slot);

// The stored factory of `slot`, or a newly activated one: stored if it is
// agile and the apartment hold is taken (and this thread wins the race for the
// slot), else released after this one use. `use` gets a factory it does not
// own.
template <typename Factory, typename Use>
decltype(auto) UseFactory(CaptureServices services, FactorySlot slot, Use&& use);

bool IsGraphicsCaptureSupported(CaptureServices services);

// The call's own reference to the GraphicsCaptureItem factory.
com_ptr<abi::IGraphicsCaptureItemInterop> GetCaptureItemInterop(CaptureServices services);
com_ptr<abi::IGraphicsCaptureItem> CreateCaptureItemForWindow(Platform& platform,
                                                              abi::IGraphicsCaptureItemInterop* interop, HWND window);
abi::SizeInt32 ReadCaptureItemSize(Platform& platform, abi::IGraphicsCaptureItem* item);

com_ptr<abi::IDirect3D11CaptureFramePool> CreateFreeThreadedFramePool(CaptureServices services,
                                                                     abi::IDirect3DDevice* device,
                                                                     abi::SizeInt32 size);
com_ptr<abi::IGraphicsCaptureSession> CreateCaptureSession(Platform& platform,
                                                           abi::IDirect3D11CaptureFramePool* framePool,
                                                           abi::IGraphicsCaptureItem* item);

// Close through IClosable; a failing query or Close is raised.
void CloseExplicitly(Platform& platform, IUnknown* object);

// ---------------------------------------------------------------------------

namespace detail {
HRESULT GetActivationFactory(Platform& platform, FactorySlot slot, REFIID iid, void** factory);
bool IsAgile(IUnknown* factory);
bool HoldMultithreadedApartment(Platform& platform, CO_MTA_USAGE_COOKIE& hold);
void GiveBackMultithreadedApartment(Platform& platform, CO_MTA_USAGE_COOKIE hold);
} // namespace detail

template <typename Factory>
com_ptr<Factory> ActivateFactory(Platform& platform, FactorySlot slot)
{
    com_ptr<Factory> factory;
    check_hresult(platform, detail::GetActivationFactory(platform, slot, IidOf<Factory>(), factory.put_void()));
    return Delivered(std::move(factory));
}

template <typename Factory, typename Use>
decltype(auto) UseFactory(CaptureServices services, FactorySlot slot, Use&& use)
{
    std::atomic<void*>& stored = services.factories.slot(slot);
    if (void* cached = stored.load(std::memory_order_acquire)) {
        return use(static_cast<Factory*>(cached));
    }
    com_ptr<Factory> activated = ActivateFactory<Factory>(services.platform, slot);
    Factory* factory = activated.get();
    CO_MTA_USAGE_COOKIE hold{};
    if (!detail::IsAgile(factory) || !detail::HoldMultithreadedApartment(services.platform, hold)) {
        return use(factory); // serves this use only; released on return
    }
    void* expected = nullptr;
    if (stored.compare_exchange_strong(expected, factory, std::memory_order_acq_rel)) {
        activated.detach(); // the slot keeps this reference, and the hold, for good
        return use(factory);
    }
    // Another thread stored one first, with a hold of its own: use that, and
    // let ours go, the hold with it.
    detail::GiveBackMultithreadedApartment(services.platform, hold);
    activated.reset();
    return use(static_cast<Factory*>(expected));
}

} // namespace kestrin
