// The Direct3D 11 device of one call, its Windows Runtime form, the frame pool
// and the capture session.
#pragma once

#include "capture_services.h"

namespace kestrin {

struct CaptureObjects;

// Fills the device, immediate context, DXGI device, device object, Windows
// Runtime device, frame pool and session of `objects`; a failure is raised.
void CreateDeviceFramePoolAndSession(CaptureServices services, CaptureObjects& objects);

} // namespace kestrin
