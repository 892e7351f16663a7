// Failures inside the capture call are raised and turned into the call's
// HRESULT exactly once, at its outcome boundary.
#pragma once

#include <windows.h>

namespace kestrin {

// The error object of a failing platform call: it carries that call's HRESULT.
class hresult_error {
public:
    explicit hresult_error(HRESULT code) noexcept : code_(code) {}
    HRESULT code() const noexcept { return code_; }

private:
    HRESULT code_;
};

// Raises a failing HRESULT: E_OUTOFMEMORY as an allocation failure
// (std::bad_alloc), any other as an hresult_error carrying it.
[[noreturn]] void throw_hresult(HRESULT hr);

inline void check_hresult(HRESULT hr)
{
    if (FAILED(hr)) {
        throw_hresult(hr);
    }
}

// Runs the raising part of a call and returns what it returned, or the code of
// the hresult_error it raised, or E_FAIL for anything else it raised. Nothing
// passes through.
template <typename Body>
HRESULT RunInsideOutcomeBoundary(Body&& body) noexcept
{
    try {
        return body();
    } catch (const hresult_error& error) {
        return error.code();
    } catch (...) {
        return E_FAIL;
    }
}

} // namespace kestrin
