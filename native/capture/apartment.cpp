#include "apartment.h"

#include "outcome_boundary.h"

namespace kestrin {

ApartmentGuard JoinMultithreadedApartment(Platform& platform)
{
    check_hresult(platform, platform.CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    return ApartmentGuard(&platform);
}

} // namespace kestrin
