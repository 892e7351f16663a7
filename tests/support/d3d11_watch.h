// Watches the call's real Direct3D 11 device and immediate context: logs the
// mapping of the staging texture, tells what each texture is made from, and
// lets a test make CreateTexture2D or Map fail. It gives each object a copy of
// its vtable with a few entries replaced (the rest still go to Wine's d3d11),
// and keeps a reference to the device so that, after the call, it can tell
// whether the call let go of everything it made on it.
#pragma once

#include <d3d11.h>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace kestrin::test {

struct D3D11Watch {
    // Asked before each watched call; a failing HRESULT replaces the call.
    std::function<HRESULT(const char* call)> fault;
    std::function<void(const char* entry)> log;
    // Told of every CreateTexture2D on the device, the doubles' own included.
    std::function<void(const D3D11_TEXTURE2D_DESC& description, const D3D11_SUBRESOURCE_DATA* initial)> texture;
    // The texture the call made without initial data (its staging copy), by
    // which the log names what Map and Unmap are given.
    std::atomic<void*> staging{nullptr};
};

class WatchedDevice {
public:
    WatchedDevice(ID3D11Device* device, ID3D11DeviceContext* context, const D3D11Watch& watch);
    ~WatchedDevice();
    WatchedDevice(const WatchedDevice&) = delete;
    WatchedDevice& operator=(const WatchedDevice&) = delete;

    // Lets go of the watcher's own references, restoring the vtables first.
    // Returns the device's count after that: 0 when the call released every
    // object it made on the device.
    ULONG Release();

private:
    struct Patch;
    ID3D11Device* device_;
    ID3D11DeviceContext* context_;
    std::unique_ptr<Patch> devicePatch_;
    std::unique_ptr<Patch> contextPatch_;
    bool released_ = false;
};

} // namespace kestrin::test
