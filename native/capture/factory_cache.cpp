#include "factory_cache.h"

#include "capture_runtime_abi.h"

namespace kestrin::detail {
namespace {

struct ClassId {
    const wchar_t* name;
    UINT32 length;
};

// The length of a class ID is that of its literal, less the NUL: the literal
// is taken as the array it is, for its size.
template <std::size_t N>
constexpr ClassId ClassIdFrom(const wchar_t (&name)[N]) noexcept // NOLINT(modernize-avoid-c-arrays)
{
    return {name, N - 1};
}

constexpr ClassId ClassIdOf(FactorySlot slot) noexcept
{
    switch (slot) {
    case FactorySlot::GraphicsCaptureSession:
        return ClassIdFrom(abi::kGraphicsCaptureSessionClass);
    case FactorySlot::GraphicsCaptureItem:
        return ClassIdFrom(abi::kGraphicsCaptureItemClass);
    case FactorySlot::Direct3D11CaptureFramePool:
        break;
    }
    return ClassIdFrom(abi::kDirect3D11CaptureFramePoolClass);
}

} // namespace

HRESULT GetActivationFactory(Platform& platform, FactorySlot slot, REFIID iid, void** factory)
{
    const ClassId classId = ClassIdOf(slot);
    HSTRING_HEADER header;
    HSTRING name = nullptr;
    // A string reference owns nothing: there is nothing to delete afterwards.
    HRESULT hr = platform.WindowsCreateStringReference(classId.name, classId.length, &header, &name);
    return FAILED(hr) ? hr : platform.RoGetActivationFactory(name, iid, factory);
}

bool IsAgile(IUnknown* factory)
{
    com_ptr<IAgileObject> agile;
    return SUCCEEDED(factory->QueryInterface(IID_IAgileObject, agile.put_void())) && agile;
}

// Without the hold, the process's last CoUninitialize (the call's own, on a
// host thread that had no apartment) could end COM and unload the DLL a kept
// factory lives in. A hold that cannot be taken only keeps the factory out of
// the cache.
bool HoldMultithreadedApartment(Platform& platform, CO_MTA_USAGE_COOKIE& hold)
{
    return SUCCEEDED(platform.CoIncrementMTAUsage(&hold));
}

// The calling thread is in the apartment itself, so giving a hold back never
// ends it; a failure to do so leaves one hold more, which harms nothing.
void GiveBackMultithreadedApartment(Platform& platform, CO_MTA_USAGE_COOKIE hold)
{
    static_cast<void>(platform.CoDecrementMTAUsage(hold));
}

} // namespace kestrin::detail
