// The SDR white level of the monitor nearest to a window: the brightness, in
// nits, at which that monitor shows SDR white (1.0 in the captured pixels).
#pragma once

#include "platform.h"

namespace kestrin {

// S_OK with the level written through `nits`: 80 when advanced colour is off
// on the monitor, else the level its display path reports. Any other result is
// a failure and leaves *nits untouched. A display-configuration list that
// cannot be allocated raises std::bad_alloc.
[[nodiscard]] HRESULT QuerySdrWhiteLevel(Platform& platform, HWND window, float* nits);

} // namespace kestrin
