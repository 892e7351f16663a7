// The graphics-capture runtime as the call uses it: its three runtime classes,
// activated through the factory cache, and the operations on the objects they
// hand out. Every failure is raised.
#pragma once

#include "capture_runtime_abi.h"
#include "capture_services.h"
#include "com_ptr.h"

namespace kestrin {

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

} // namespace kestrin
