// The read-back of one frame: from the frame pool to the GPU texture behind
// the frame, through a staging copy, into the pixel buffer.
#pragma once

#include "platform.h"

namespace kestrin {

struct CaptureObjects;

// Takes the next frame and copies its top-left capture-size region into the
// pixel buffer of `objects`. Returns S_OK, or the HRESULT of the exit taken.
[[nodiscard]] HRESULT ReadBackFrame(Platform& platform, CaptureObjects& objects);

} // namespace kestrin
