// How each stage of the capture call ends, and how its end becomes the call's
// HRESULT. This is the one place that says it.
//
// A stage ends in one of three ways:
//  - it hands over to the next stage;
//  - it returns an expected outcome as an HRESULT (the functions that do are
//    [[nodiscard]]): a check that failed, such as a refused window, capture
//    not supported, a size out of range, no frame event, the time-out, no
//    frame, a changed size, an unexpected texture, or no memory for the pixel
//    buffer. Its caller returns that HRESULT as it is, after the clean-up of
//    that exit;
//  - it raises a failure. Every platform call that returns an HRESULT is
//    checked at once with check_hresult (the removal of the frame handler
//    alone is not, its result changes nothing), and a failing one is raised
//    as an hresult_error carrying that HRESULT and the error information the
//    platform recorded for it. A call that succeeds without delivering its
//    object raises E_UNEXPECTED. A failed allocation of the call's own working
//    storage raises std::bad_alloc, and so does a platform E_OUTOFMEMORY: the
//    projection raises that HRESULT as an allocation failure.
//
// The argument checks and the first window checks run before the boundary and
// only return. Inside it (RunInsideOutcomeBoundary, from the white-level query
// to success) a raised failure unwinds the call's objects and apartment, and
// the boundary turns it into the result, once: an hresult_error gives its
// code, anything else E_FAIL. So a platform's E_OUTOFMEMORY leaves the call as
// E_FAIL, and only the pixel buffer's own failed allocation, an expected
// outcome, returns E_OUTOFMEMORY.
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
    explicit hresult_error(HRESULT code, com_ptr<IErrorInfo> info = {}) noexcept : code_(code), info_(std::move(info))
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
void RaiseIfNothingDelivered(const com_ptr<T>& object)
{
    if (!object) {
        throw hresult_error(E_UNEXPECTED);
    }
}

template <typename T>
com_ptr<T> DeliveredOrRaise(com_ptr<T> object)
{
    RaiseIfNothingDelivered(object);
    return object;
}

// QueryInterface of `object` for `U`; a failure is raised.
template <typename U, typename T>
com_ptr<U> QueryAs(Platform& platform, const com_ptr<T>& object)
{
    com_ptr<U> result;
    check_hresult(platform, object->QueryInterface(IidOf<U>(), result.put_void()));
    return DeliveredOrRaise(std::move(result));
}

// Runs the raising part of a call and returns what it returned, or the code of
// the hresult_error it raised, or E_FAIL for anything else it raised. Nothing
// passes through; the error object, and the error information in it, is let
// go of here.
template <typename Body>
[[nodiscard]] HRESULT RunInsideOutcomeBoundary(Body&& body) noexcept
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
