/*
 * Wraps the capture runtime's calls so that results come back as values or owning pointers, and
 * each HRESULT passes through check_hresult. A class's factory is lent to a lambda by UseFactory
 * for one use. The calls build on each other: the interop factory makes the item, the item gives
 * the size, the size shapes the frame pool, and pool and item together make the session.
 * CloseExplicitly ends such objects ahead of their last Release.
 */
#include "capture_runtime.h"

namespace kestrin {

bool IsGraphicsCaptureSupported(CaptureServices services)
{
    // The cache keeps a plain void pointer and casts it back without a query, so a slot must be
    // used with one interface type throughout.
    return UseFactory<abi::IGraphicsCaptureSessionStatics>(
        services.platform, services.factories, FactorySlot::GraphicsCaptureSession,
        [&](abi::IGraphicsCaptureSessionStatics* statics) {
            // Starting from false makes a call that succeeds without writing an answer count as
            // unsupported.
            boolean supported = false;
            check_hresult(services.platform, statics->IsSupported(&supported));
            return supported != 0;
        });
}

com_ptr<abi::IGraphicsCaptureItemInterop> GetCaptureItemInterop(CaptureServices services)
{
    return UseFactory<abi::IGraphicsCaptureItemInterop>(services.platform, services.factories,
                                                        FactorySlot::GraphicsCaptureItem,
                                                        [](abi::IGraphicsCaptureItemInterop* interop) {
                                                            // The lent factory may be released as soon as
                                                            // UseFactory returns, so a reference is added first;
                                                            // attach takes that one over without adding another.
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
    return DeliveredOrRaise(std::move(item));
}

abi::SizeInt32 ReadCaptureItemSize(Platform& platform, abi::IGraphicsCaptureItem* item)
{
    // A size left at 0 x 0 fails WithinCaptureSizeLimits, which needs both sides above zero.
    abi::SizeInt32 size{0, 0};
    check_hresult(platform, item->get_Size(&size));
    return size;
}

com_ptr<abi::IDirect3D11CaptureFramePool> CreateFreeThreadedFramePool(CaptureServices services,
                                                                      abi::IDirect3DDevice* device, abi::SizeInt32 size)
{
    return UseFactory<abi::IDirect3D11CaptureFramePoolStatics2>(
        services.platform, services.factories, FactorySlot::Direct3D11CaptureFramePool,
        [&](abi::IDirect3D11CaptureFramePoolStatics2* statics) {
            com_ptr<abi::IDirect3D11CaptureFramePool> framePool;
            // One buffer of 8 bytes a pixel: 1920 x 1080 takes 16,588,800 bytes. The device may be
            // null here, and this call's result then decides.
            check_hresult(services.platform,
                          statics->CreateFreeThreaded(device, abi::DirectXPixelFormat_R16G16B16A16Float, 1, size,
                                                      framePool.put()));
            return DeliveredOrRaise(std::move(framePool));
        });
}

com_ptr<abi::IGraphicsCaptureSession> CreateCaptureSession(Platform& platform,
                                                           abi::IDirect3D11CaptureFramePool* framePool,
                                                           abi::IGraphicsCaptureItem* item)
{
    com_ptr<abi::IGraphicsCaptureSession> session;
    check_hresult(platform, framePool->CreateCaptureSession(item, session.put()));
    return DeliveredOrRaise(std::move(session));
}

void CloseExplicitly(Platform& platform, IUnknown* object)
{
    com_ptr<abi::IClosable> closable;
    // Close belongs to IClosable, not to the capture interfaces, hence the query. The reference
    // obtained lasts until Close has returned.
    check_hresult(platform, object->QueryInterface(abi::IClosable::iid, closable.put_void()));
    check_hresult(platform, DeliveredOrRaise(std::move(closable))->Close());
}

} // namespace kestrin
