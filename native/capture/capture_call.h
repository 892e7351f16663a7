// The capture call behind the export, with the services it runs against.
#pragma once

#include "capture_services.h"

namespace kestrin {

[[nodiscard]] HRESULT CaptureWindow(CaptureServices services, HWND window, DWORD processId, BYTE** pixels, int* width,
                                    int* height, float* sdrWhiteLevel) noexcept;

} // namespace kestrin
