// The DLL's one export: the capture call bound to the real platform.
#include "KestrinCapture.h"

#include "capture_call.h"

namespace {

// All are constant-initialised: no code runs for them at load or unload.
// The platform binding is stateless; it outlives every call, as a frame
// handler released after a call has returned still reaches it. What calls
// share is what the process keeps: agile activation factories, and the pin
// that keeps this module mapped once a frame handler exists.
constinit kestrin::SystemPlatform systemPlatform;
constinit kestrin::FactoryCache processFactories;
constinit kestrin::ModulePin modulePin;

} // namespace

extern "C" HRESULT WINAPI KS_CaptureWindow(HWND window, DWORD processId, BYTE** pixels, int* width, int* height,
                                           float* sdrWhiteLevel)
{
    return kestrin::CaptureWindow({systemPlatform, processFactories, modulePin}, window, processId, pixels, width,
                                  height, sdrWhiteLevel);
}
