#include "frame_readback.h"

#include "KestrinCapture.h"
#include "capture_objects.h"
#include "capture_runtime.h"
#include "pixel_rows.h"

namespace kestrin {
namespace {

bool SameSize(abi::SizeInt32 a, abi::SizeInt32 b) noexcept { return a.Width == b.Width && a.Height == b.Height; }

// The frame's texture is in the format the pool was made with, and covers the
// capture: every row copy then stays inside the mapped data.
bool CoversCapture(const D3D11_TEXTURE2D_DESC& texture, abi::SizeInt32 size) noexcept
{
    return texture.Format == DXGI_FORMAT_R16G16B16A16_FLOAT && texture.Width >= static_cast<UINT>(size.Width) &&
           texture.Height >= static_cast<UINT>(size.Height);
}

void ReachFrameTexture(Platform& platform, CaptureObjects& objects)
{
    check_hresult(platform, objects.frame->get_Surface(objects.surface.put()));
    RaiseIfNothingDelivered(objects.surface);
    objects.dxgiAccess = QueryAs<abi::IDirect3DDxgiInterfaceAccess>(platform, objects.surface);
    check_hresult(platform,
                  objects.dxgiAccess->GetInterface(__uuidof(ID3D11Texture2D), objects.frameTexture.put_void()));
    RaiseIfNothingDelivered(objects.frameTexture);
}

// A CPU-readable copy with the frame texture's own description.
void CreateStagingTexture(Platform& platform, CaptureObjects& objects, D3D11_TEXTURE2D_DESC description)
{
    description.Usage = D3D11_USAGE_STAGING;
    description.BindFlags = 0;
    description.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    description.MiscFlags = 0;
    check_hresult(platform, objects.device->CreateTexture2D(&description, nullptr, objects.stagingTexture.put()));
    RaiseIfNothingDelivered(objects.stagingTexture);
}

// Copies on the GPU, maps the copy and fills the pixel buffer from it. Nothing
// between Map and Unmap can raise.
HRESULT CopyToPixelBuffer(Platform& platform, CaptureObjects& objects)
{
    objects.context->CopyResource(objects.stagingTexture.get(), objects.frameTexture.get());
    D3D11_MAPPED_SUBRESOURCE mapped{};
    check_hresult(platform, objects.context->Map(objects.stagingTexture.get(), 0, D3D11_MAP_READ, 0, &mapped));

    HRESULT hr = E_OUTOFMEMORY;
    const auto size = static_cast<SIZE_T>(PixelBufferSize(objects.size.Width, objects.size.Height));
    objects.pixels.reset(static_cast<BYTE*>(platform.CoTaskMemAlloc(size)));
    if (objects.pixels) {
        CopyPixelRows(objects.pixels.get(), static_cast<const BYTE*>(mapped.pData), mapped.RowPitch, objects.size.Width,
                      objects.size.Height);
        hr = S_OK;
    }
    objects.context->Unmap(objects.stagingTexture.get(), 0);
    return hr;
}

} // namespace

HRESULT ReadBackFrame(Platform& platform, CaptureObjects& objects)
{
    check_hresult(platform, objects.framePool->TryGetNextFrame(objects.frame.put()));
    if (!objects.frame) {
        CloseCapture(platform, objects);
        return E_FAIL;
    }

    abi::SizeInt32 content{0, 0};
    check_hresult(platform, objects.frame->get_ContentSize(&content));
    if (!SameSize(content, objects.size)) {
        // The window was resized since its size was read.
        CloseCapture(platform, objects);
        return KS_E_SIZE_CHANGED;
    }

    ReachFrameTexture(platform, objects);
    D3D11_TEXTURE2D_DESC description{};
    objects.frameTexture->GetDesc(&description);
    if (!CoversCapture(description, objects.size)) {
        return E_UNEXPECTED;
    }
    CreateStagingTexture(platform, objects, description);
    return CopyToPixelBuffer(platform, objects);
}

} // namespace kestrin
