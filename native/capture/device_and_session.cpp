#include "device_and_session.h"

#include "capture_objects.h"
#include "capture_runtime.h"

namespace kestrin {
namespace {

void CreateHardwareDevice(Platform& platform, CaptureObjects& objects)
{
    // Default adapter and feature levels; BGRA support is what the capture
    // service asks of a device.
    check_hresult(platform, platform.D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr,
                                                       D3D11_CREATE_DEVICE_BGRA_SUPPORT, nullptr, 0, D3D11_SDK_VERSION,
                                                       objects.device.put(), nullptr, objects.context.put()));
    RaiseIfNothingDelivered(objects.device);
    RaiseIfNothingDelivered(objects.context);
}

void WrapAsRuntimeDevice(Platform& platform, CaptureObjects& objects)
{
    objects.dxgiDevice = QueryAs<IDXGIDevice>(platform, objects.device);
    check_hresult(platform,
                  platform.CreateDirect3D11DeviceFromDXGIDevice(objects.dxgiDevice.get(), objects.deviceObject.put()));
    // No object is no failure here: the frame pool's creation decides.
    if (objects.deviceObject) {
        objects.runtimeDevice = QueryAs<abi::IDirect3DDevice>(platform, objects.deviceObject);
    }
}

} // namespace

void CreateDeviceFramePoolAndSession(CaptureServices services, CaptureObjects& objects)
{
    CreateHardwareDevice(services.platform, objects);
    WrapAsRuntimeDevice(services.platform, objects);
    objects.framePool = CreateFreeThreadedFramePool(services, objects.runtimeDevice.get(), objects.size);
    objects.session = CreateCaptureSession(services.platform, objects.framePool.get(), objects.item.get());
}

} // namespace kestrin
