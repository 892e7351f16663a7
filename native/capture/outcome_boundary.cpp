#include "outcome_boundary.h"

#include <new>

namespace kestrin {

void throw_hresult(HRESULT hr)
{
    if (hr == E_OUTOFMEMORY) {
        throw std::bad_alloc();
    }
    throw hresult_error(hr);
}

} // namespace kestrin
