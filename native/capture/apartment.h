// The calling thread's membership in the multithreaded apartment, for the
// rest of the call.
#pragma once

#include "owners.h"

namespace kestrin {

// CoInitializeEx for the multithreaded apartment. Any result that is not
// negative (S_OK, or S_FALSE on a thread that had joined it already) is a join
// that the guard undoes once; a negative one is raised, and leaves nothing to
// undo.
[[nodiscard]] ApartmentGuard JoinMultithreadedApartment(Platform& platform);

} // namespace kestrin
