// The process-wide cache of the capture runtime's activation factories.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <utility>

#include "com_ptr.h"
#include "outcome_boundary.h"
#include "platform.h"

namespace kestrin {

// One slot for each runtime class the call activates.
enum class FactorySlot : std::size_t { GraphicsCaptureSession, GraphicsCaptureItem, Direct3D11CaptureFramePool };
inline constexpr std::array kFactorySlots{FactorySlot::GraphicsCaptureSession, FactorySlot::GraphicsCaptureItem,
                                          FactorySlot::Direct3D11CaptureFramePool};
inline constexpr std::size_t kFactorySlotCount = kFactorySlots.size();
static_assert(static_cast<std::size_t>(kFactorySlots.back()) == kFactorySlotCount - 1,
              "every slot, in the enumeration's order");

// Each slot is empty at load and filled once by compare-and-swap with an agile
// factory, which is then kept for the life of the process. The thread that
// fills a slot first takes a hold on the process's multithreaded apartment
// that it never gives back: COM then stays up in the process, and the code
// behind a kept factory stays loaded, whatever apartments the host's threads
// join and leave.
class FactoryCache {
public:
    constexpr FactoryCache() noexcept = default;
    FactoryCache(const FactoryCache&) = delete;
    FactoryCache& operator=(const FactoryCache&) = delete;

    std::atomic<void*>& slot(FactorySlot which) noexcept { return slots_[static_cast<std::size_t>(which)]; }

private:
    std::array<std::atomic<void*>, kFactorySlotCount> slots_{};
};

// RoGetActivationFactory of `slot`'s class as `Factory`; a failure is raised.
template <typename Factory>
com_ptr<Factory> ActivateFactory(Platform& platform, FactorySlot slot);

// The stored factory of `slot`, or a newly activated one: stored if it is
// agile and the apartment hold is taken (and this thread wins the race for the
// slot), else released after this one use. `use` gets a factory it does not
// own.
template <typename Factory, typename Use>
decltype(auto) UseFactory(Platform& platform, FactoryCache& factories, FactorySlot slot, Use&& use);

// ---------------------------------------------------------------------------

namespace detail {
[[nodiscard]] HRESULT GetActivationFactory(Platform& platform, FactorySlot slot, REFIID iid, void** factory);
bool IsAgile(IUnknown* factory);
bool HoldMultithreadedApartment(Platform& platform, CO_MTA_USAGE_COOKIE& hold);
void GiveBackMultithreadedApartment(Platform& platform, CO_MTA_USAGE_COOKIE hold);
} // namespace detail

template <typename Factory>
com_ptr<Factory> ActivateFactory(Platform& platform, FactorySlot slot)
{
    com_ptr<Factory> factory;
    check_hresult(platform, detail::GetActivationFactory(platform, slot, IidOf<Factory>(), factory.put_void()));
    return DeliveredOrRaise(std::move(factory));
}

template <typename Factory, typename Use>
decltype(auto) UseFactory(Platform& platform, FactoryCache& factories, FactorySlot slot, Use&& use)
{
    std::atomic<void*>& stored = factories.slot(slot);
    if (void* cached = stored.load(std::memory_order_acquire)) {
        return use(static_cast<Factory*>(cached));
    }
    com_ptr<Factory> activated = ActivateFactory<Factory>(platform, slot);
    Factory* factory = activated.get();
    CO_MTA_USAGE_COOKIE hold{};
    if (!detail::IsAgile(factory) || !detail::HoldMultithreadedApartment(platform, hold)) {
        return use(factory); // serves this use only; released on return
    }
    void* expected = nullptr;
    if (stored.compare_exchange_strong(expected, factory, std::memory_order_acq_rel)) {
        activated.detach(); // the slot keeps this reference, and the hold, for good
        return use(factory);
    }
    // Another thread stored one first, with a hold of its own: use that, and
    // let ours go, the hold with it.
    detail::GiveBackMultithreadedApartment(platform, hold);
    activated.reset();
    return use(static_cast<Factory*>(expected));
}

} // namespace kestrin
