/*
 * Intercepts texture creation on one D3D11 device and Map and Unmap on one context, by pointing
 * each object at a private copy of its vtable with those entries replaced. The replacements find
 * the watch through the copy, offer it the call to observe or fail, and otherwise forward to the
 * original method. A texture created without initial data is remembered in the watch, so that
 * later map and unmap entries can name it. Other objects of the same classes keep their own vtable
 * pointers and are not affected.
 */
#include "support/d3d11_watch.h"

#include <algorithm>
#include <string>

#include "com_ptr.h"

#include "support/d3d11_slots.h"

namespace kestrin::test {
namespace {

// A replaced entry is called on the object itself; the vtable copy it was
// reached through holds, just before its first entry, the object's original
// vtable and the watch.
constexpr int kOriginalVtable = -1;
constexpr int kWatch = -2;

void** VtableOf(void* object) { return *static_cast<void***>(object); }

const D3D11Watch& WatchOf(void* object) { return *static_cast<const D3D11Watch*>(VtableOf(object)[kWatch]); }

// Reads the slot from the original vtable; the object's current one would lead back into the
// replacement and recurse without end.
template <typename Method>
Method OriginalOf(void* object, unsigned slot)
{
    return reinterpret_cast<Method>(static_cast<void**>(VtableOf(object)[kOriginalVtable])[slot]);
}

// A failing result makes the replacement return it without calling the real method; with no fault
// callback set, the call goes ahead.
HRESULT Fault(void* object, const char* call)
{
    const auto& watch = WatchOf(object);
    return watch.fault ? watch.fault(call) : S_OK;
}

void Log(void* object, const char* entry)
{
    if (const auto& watch = WatchOf(object); watch.log) {
        watch.log(entry);
    }
}

using CreateTexture2DMethod = HRESULT(STDMETHODCALLTYPE*)(ID3D11Device*, const D3D11_TEXTURE2D_DESC*,
                                                          const D3D11_SUBRESOURCE_DATA*, ID3D11Texture2D**);
using MapMethod = HRESULT(STDMETHODCALLTYPE*)(ID3D11DeviceContext*, ID3D11Resource*, UINT, D3D11_MAP, UINT,
                                              D3D11_MAPPED_SUBRESOURCE*);
using UnmapMethod = void(STDMETHODCALLTYPE*)(ID3D11DeviceContext*, ID3D11Resource*, UINT);

HRESULT STDMETHODCALLTYPE CreateTexture2D(ID3D11Device* self, const D3D11_TEXTURE2D_DESC* description,
                                          const D3D11_SUBRESOURCE_DATA* initial, ID3D11Texture2D** texture)
{
    // Reports the description of textures with and without initial data, and does so before a
    // fault can end the call.
    if (const auto& watch = WatchOf(self); watch.texture && description) {
        watch.texture(*description, initial);
    }
    // The doubles make frame textures with initial data; only the call makes one without.
    if (initial) {
        return OriginalOf<CreateTexture2DMethod>(self, kDeviceCreateTexture2DSlot)(self, description, initial, texture);
    }
    if (HRESULT hr = Fault(self, "CreateTexture2D"); FAILED(hr)) {
        *texture = nullptr;
        return hr;
    }
    HRESULT hr =
        OriginalOf<CreateTexture2DMethod>(self, kDeviceCreateTexture2DSlot)(self, description, initial, texture);
    if (SUCCEEDED(hr)) {
        // Stored only on success, so a failed creation leaves the previous value for NameOf to
        // compare with.
        const_cast<D3D11Watch&>(WatchOf(self)).staging = *texture;
    }
    return hr;
}

// "staging" for the call's staging texture, else "another resource".
std::string NameOf(void* object, ID3D11Resource* resource)
{
    com_ptr<ID3D11Texture2D> texture;
    // The query yields the ID3D11Texture2D pointer, the same interface that was stored at
    // creation, so the two addresses can be compared; a null resource is never staging.
    const bool staging = resource &&
                         SUCCEEDED(resource->QueryInterface(__uuidof(ID3D11Texture2D), texture.put_void())) &&
                         texture.get() == WatchOf(object).staging.load();
    return staging ? "staging" : "another resource";
}

HRESULT STDMETHODCALLTYPE Map(ID3D11DeviceContext* self, ID3D11Resource* resource, UINT subresource, D3D11_MAP type,
                              UINT flags, D3D11_MAPPED_SUBRESOURCE* mapped)
{
    if (HRESULT hr = Fault(self, "Map"); FAILED(hr)) {
        return hr;
    }
    HRESULT hr = OriginalOf<MapMethod>(self, kContextMapSlot)(self, resource, subresource, type, flags, mapped);
    // Only a successful Map is logged, so each map entry stands for a mapping that needs an unmap.
    if (SUCCEEDED(hr)) {
        const std::string entry = "map " + NameOf(self, resource) + " " + std::to_string(subresource) + " type " +
                                  std::to_string(type) + " flags " + std::to_string(flags);
        Log(self, entry.c_str());
    }
    return hr;
}

void STDMETHODCALLTYPE Unmap(ID3D11DeviceContext* self, ID3D11Resource* resource, UINT subresource)
{
    const std::string entry = "unmap " + NameOf(self, resource) + " " + std::to_string(subresource);
    Log(self, entry.c_str());
    OriginalOf<UnmapMethod>(self, kContextUnmapSlot)(self, resource, subresource);
}

} // namespace

// Owns one object's vtable copy. With block[0] the watch and block[1] the original vtable, method
// n sits at block[2 + n]; the object sees block[2] as entry 0, hence the offsets -1 and -2. The
// block must not be resized while the object points into it, and the watch is kept by address, so
// it must outlive the patch.
struct WatchedDevice::Patch {
    Patch(void* object, unsigned slots, const D3D11Watch& watch) : object(object), block(slots + 2)
    {
        void** original = VtableOf(object);
        block[0] = const_cast<D3D11Watch*>(&watch);
        block[1] = original;
        std::copy(original, original + slots, block.begin() + 2);
        *static_cast<void***>(object) = block.data() + 2;
    }
    void Replace(unsigned slot, void* entry) { block[2 + slot] = entry; }
    void Restore() { *static_cast<void***>(object) = static_cast<void**>(block[1]); }

    void* object;
    std::vector<void*> block;
};

WatchedDevice::WatchedDevice(ID3D11Device* device, ID3D11DeviceContext* context, const D3D11Watch& watch)
    : device_(device), context_(context), devicePatch_(std::make_unique<Patch>(device, kDeviceSlots, watch)),
      contextPatch_(std::make_unique<Patch>(context, kContextSlots, watch))
{
    device_->AddRef();
    context_->AddRef();
    devicePatch_->Replace(kDeviceCreateTexture2DSlot, reinterpret_cast<void*>(&CreateTexture2D));
    contextPatch_->Replace(kContextMapSlot, reinterpret_cast<void*>(&Map));
    contextPatch_->Replace(kContextUnmapSlot, reinterpret_cast<void*>(&Unmap));
}

WatchedDevice::~WatchedDevice() { Release(); }

// Both vtable pointers are restored while the references taken in the constructor still keep the
// objects alive; afterwards the objects no longer depend on the patches' memory. Returns the
// device's remaining reference count, 0 when nothing else holds it, and also 0 on a repeated call,
// such as the destructor's after an explicit one.
ULONG WatchedDevice::Release()
{
    if (released_) {
        return 0;
    }
    released_ = true;
    devicePatch_->Restore();
    contextPatch_->Restore();
    context_->Release();
    return device_->Release();
}

} // namespace kestrin::test
