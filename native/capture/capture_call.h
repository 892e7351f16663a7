// The capture call behind the export, with the platform it runs against.
#pragma once

#include "platform.h"

namespace kestrin {

HRESULT CaptureWindow(Platform& platform, HWND window, DWORD processId, BYTE** pixels, int* width, int* height,
                      float* sdrWhiteLevel) noexcept;

} // namespace kestrin
