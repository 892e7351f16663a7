#include "outcome_boundary.h"

#include <new>

namespace kestrin {

void throw_hresult(Platform& platform, HRESULT hr)
{
    // GetErrorInfo hands over, and clears, what the failing call recorded on
    // this thread (restricted error information too); S_FALSE: nothing.
    com_ptr<IErrorInfo> info;
    if (platform.GetErrorInfo(0, info.put()) != S_OK) {
        info.reset();
    }
    if (hr == E_OUTOFMEMORY) {
        throw std::bad_alloc();
    }
    throw hresult_error(hr, std::move(info));
}

} // namespace kestrin
