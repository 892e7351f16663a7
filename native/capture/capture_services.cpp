#include "capture_services.h"

namespace kestrin {
namespace detail {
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

} // namespace detail

bool IsGraphicsCaptureSupported(CaptureServices services)
{
    return UseFactory<abi::IGraphicsCaptureSessionStatics>(
        services, FactorySlot::GraphicsCaptureSession, [&](abi::IGraphicsCaptureSessionStatics* statics) {
            boolean supported = false;
            check_hresult(services.platform, statics->IsSupported(&supported));
            return supported != 0;
        });
}

com_ptr<abi::IGraphicsCaptureItemInterop> GetCaptureItemInterop(CaptureServices services)
{
    return UseFactory<abi::IGraphicsCaptureItemInterop>(
        services, FactorySlot::GraphicsCaptureItem, [](abi::IGraphicsCaptureItemInterop* interop) {
            interop->AddRef();
            com_ptr<abi::IGraphicsCaptureItemInterop> own;
            own.attach(interop);
            return own;
        });
}

com_ptr<abi::IGraphicsCaptureItem> CreateCaptureItemForWindow(Platform& platform,
                                                              abi::IGraphicsCaptureItemInterop* interop, HWND window)
{
    com_ptr<abi::IGraphicsCaptureItem> item;
    check_hresult(platform, interop->CreateForWindow(window, abi::IGraphicsCaptureItem::iid, item.put_void()));
    return Delivered(std::move(item));
}

abi::SizeInt32 ReadCaptureItemSize(Platform& platform, abi::IGraphicsCaptureItem* item)
{
    abi::SizeInt32 size{0, 0};
    check_hresult(platform, item->get_Size(&size));
    return size;
}

com_ptr<abi::IDirect3D11CaptureFramePool> CreateFreeThreadedFramePool(CaptureServices services,
                                                                     abi::IDirect3DDevice* device,
                                                                     abi::SizeInt32 size)
{
    return UseFactory<abi::IDirect3D11CaptureFramePoolStatics2>(
        services, FactorySlot::Direct3D11CaptureFramePool,
        [&](abi::IDirect3D11CaptureFramePoolStatics2* statics) {
            com_ptr<abi::IDirect3D11CaptureFramePool> framePool;
            check_hresult(services.platform, statics->CreateFreeThreaded(device, abi::DirectXPixelFormat_R16G16B16A16Float,
                                                      1, size, framePool.put()));
            return Delivered(std::move(framePool));
        });
}

com_ptr<abi::IGraphicsCaptureSession> CreateCaptureSession(Platform& platform,
                                                           abi::IDirect3D11CaptureFramePool* framePool,
                                                           abi::IGraphicsCaptureItem* item)
{
    com_ptr<abi::IGraphicsCaptureSession> session;
    check_hresult(platform, framePool->CreateCaptureSession(item, session.put()));
    return Delivered(std::move(session));
}

void CloseExplicitly(Platform& platform, IUnknown* object)
{
    com_ptr<abi::IClosable> closable;
    check_hresult(platform, object->QueryInterface(abi::IClosable::iid, closable.put_void()));
    check_hresult(platform, Delivered(std::move(closable))->Close());
}

} // namespace kestrin
