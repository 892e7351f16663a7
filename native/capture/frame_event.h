// The frame event: set by the frame-arrived handler on a platform thread,
// awaited by the call. Both sides share its handle (FrameEvent, owners.h); the
// last to let go closes it, on whichever thread that is.
#pragma once

#include "owners.h"

namespace kestrin {

// Creates the manual-reset, unsignalled, unnamed event and its shared owner.
// Returns S_OK, or the converted last error (a failure even when there is
// none) when there is no event; `event` then holds no handle. A failed
// allocation of the owner is raised, after the owner's constructor has closed
// the handle.
[[nodiscard]] HRESULT CreateFrameEvent(Platform& platform, FrameEvent& event);

} // namespace kestrin
