// Failures inside the capture call are raised and turned into the call's
// HRESULT exactly once, at its outcome boundary.
#pragma once

#include <windows.h>

#include <utility>

#include "com_ptr.h"
#include "platform.h"

namespace kestrin {

// The error object of a failing platform call: it carries that call's HRESULT
// and the error information the platform recorded for it, which is let go of
// with the object, so that none is left behind on the caller's thread.
class hresult_error {
public:
    explicit hresult_error(HRESULT code, com_ptr<IErrorInfo> info = {}) noexcept
        : code_(code), info_(std::move(info))
    {
    }
    HRESULT code() const noexcept { return code_; }
    IErrorInfo* info() const noexcept { return info_.get(); }

private:
    HRESULT code_;
    com_ptr<IErrorInfo> info_;
};

// Raises a failing HRESULT of a platform call, with the thread's error
// information taken along: E_OUTOFMEMORY as an allocation failure
// (std::bad_alloc, which drops the information), any other as an
// hresult_error carrying both.
[[noreturn]] void throw_hresult(Platform& platform, HRESULT hr);

inline void check_hresult(Platform& platform, HRESULT hr)
{
    if (FAILED(hr)) {
        throw_hresult(platform, hr);
    }
}

// A call that succeeded is relied on to deliver its object; one that delivers
// none ends the capture as unexpected rather than crash it. The platform
// reported no failure, so there is no error information to take.
template <typename T>
void RequireDelivered(const com_ptr<T>& object)
{
    if (!object) {
        throw hresult_error(E_UNEXPECTED);
    }
}

template <typename T>
com_ptr<T> Delivered(com_ptr<T> object)
{
    RequireDelivered(object);
    return object;
}

// QueryInterface of `object` for `U`; a failure is raised.
template <typename U, typename T>
com_ptr<U> QueryAs(Platform& platform, const com_ptr<T>& object)
{
    com_ptr<U> result;
    check_hresult(platform, object->QueryInterface(IidOf<U>(), result.put_void()));
    return Delivered(std::move(result));
}

// Runs the raising part of a call and returns what it returned, or the code of
// the hresult_error it raised, or E_FAIL for anything else it raised. Nothing
// passes through; the error object, and the error information in it, is let
// go of here.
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
