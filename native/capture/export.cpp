// The DLL's one export: the capture call bound to the real platform.
#include "KestrinCapture.h"

#include "capture_call.h"

namespace {

// Both are constant-initialised: no code runs for them at load or unload.
// The platform binding is stateless; it outlives every call, as a frame
// handler released after a call has returned still reaches it. The factory
// cache is the one thing calls share: agile activation factories, kept for
// the life of the process.
constinit kestrin::SystemPlatform systemPlatform;
constinit kestrin::FactoryCache processFactories;

} // namespace

extern "C" HRESULT WINAPI KS_CaptureWindow(HWND window, DWORD processId, BYTE** pixels, int* width, int* height,
                                           float* sdrWhiteLevel)
{
    return kestrin::CaptureWindow({systemPlatform, processFactories}, window, processId, pixels, width, height,
                                  sdrWhiteLevel);
}
