// The objects of one capture call, declared in the order they are created, so
// that letting go of them runs latest first on every exit.
#pragma once

#include <d3d11.h>

#include "capture_runtime.h"
#include "capture_runtime_abi.h"
#include "com_ptr.h"
#include "owners.h"

namespace kestrin {

struct CaptureObjects {
    explicit CaptureObjects(Platform& platform) noexcept : pixels(nullptr, TaskMemFreer{&platform}) {}

    // Capture item (the item factory is held only to be released with the rest).
    com_ptr<abi::IGraphicsCaptureItemInterop> interop;
    com_ptr<abi::IGraphicsCaptureItem> item;
    abi::SizeInt32 size{0, 0}; // read once from the item, never again

    // Device, frame pool and session.
    com_ptr<ID3D11Device> device;
    com_ptr<ID3D11DeviceContext> context;
    com_ptr<IDXGIDevice> dxgiDevice;
    com_ptr<IInspectable> deviceObject;
    com_ptr<abi::IDirect3DDevice> runtimeDevice; // empty when no device object came back
    com_ptr<abi::IDirect3D11CaptureFramePool> framePool;
    com_ptr<abi::IGraphicsCaptureSession> session;

    // The call's share of the frame event; the handler holds the other.
    FrameEvent frameEvent;

    // One frame and its read-back.
    com_ptr<abi::IDirect3D11CaptureFrame> frame;
    com_ptr<abi::IDirect3DSurface> surface;
    com_ptr<abi::IDirect3DDxgiInterfaceAccess> dxgiAccess;
    com_ptr<ID3D11Texture2D> frameTexture;
    com_ptr<ID3D11Texture2D> stagingTexture;
    PixelBuffer pixels;
};

// The explicit close of the exits that end with a started capture: the frame
// where one exists, then the session, then the frame pool. A failing close is
// raised and leaves the rest unclosed.
inline void CloseCapture(Platform& platform, CaptureObjects& objects)
{
    if (objects.frame) {
        CloseExplicitly(platform, objects.frame.get());
    }
    CloseExplicitly(platform, objects.session.get());
    CloseExplicitly(platform, objects.framePool.get());
}

} // namespace kestrin
