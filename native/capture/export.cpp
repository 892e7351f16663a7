// The DLL's one export: the capture call bound to the real platform.
#include "KestrinCapture.h"

#include "capture_call.h"

namespace {

// Stateless and constant-initialised: no code runs for it at load or unload.
// It outlives every call, as a frame handler released after a call returns
// still reaches the platform through it.
constinit kestrin::SystemPlatform systemPlatform;

} // namespace

extern "C" HRESULT WINAPI KS_CaptureWindow(HWND window, DWORD processId, BYTE** pixels, int* width, int* height,
                                           float* sdrWhiteLevel)
{
    return kestrin::CaptureWindow(systemPlatform, window, processId, pixels, width, height, sdrWhiteLevel);
}
