#pragma once

#include <windows.h>

namespace kestrin {

// HRESULT_FROM_WIN32: a positive code e becomes 0x80070000 | (e & 0xFFFF);
// 0 and values that are already negative HRESULTs pass unchanged.
[[nodiscard]] constexpr HRESULT HResultFromWin32(DWORD error) noexcept
{
    const auto code = static_cast<HRESULT>(error);
    return code <= 0 ? code : static_cast<HRESULT>((error & 0x0000FFFFu) | 0x80070000u);
}

// For a Win32 call that has failed: its error as an HRESULT, and a failure even
// when the call left no error code behind.
[[nodiscard]] constexpr HRESULT FailureFromWin32Error(DWORD error) noexcept
{
    const HRESULT hr = HResultFromWin32(error);
    return FAILED(hr) ? hr : E_FAIL;
}

} // namespace kestrin
