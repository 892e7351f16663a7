/*
 * KestrinCapture: one still frame of one window, as 16-bit float RGBA.
 *
 * HRESULT KS_CaptureWindow(window, processId, pixels, width, height, sdrWhiteLevel)
 *
 *   window         the window to capture; must not be NULL.
 *   processId      the process that must own the window; 0 is refused.
 *   pixels         receives the pixel buffer on S_OK, NULL otherwise.
 *   width, height  receive the size of the capture in pixels on S_OK, 0 otherwise.
 *   sdrWhiteLevel  receives the SDR white level, in nits, of the monitor nearest
 *                  to the window as soon as it is known; it keeps that value when
 *                  a later step fails, and is 0.0f when the call fails earlier.
 *
 * When any pointer argument or window is NULL the call returns E_INVALIDARG and
 * writes nothing. Otherwise the outputs are first set to NULL, 0, 0 and 0.0f.
 *
 * Pixel buffer: width * height pixels, top row first, rows packed with no gap
 * (stride = width * 8 bytes). Each pixel is four IEEE half-precision floats in
 * the order R, G, B, A (DXGI_FORMAT_R16G16B16A16_FLOAT), copied from the
 * captured texture without conversion.
 *
 * Ownership: on S_OK the caller owns *pixels and frees it with CoTaskMemFree.
 * On any other result there is nothing to free.
 *
 * The call blocks the calling thread for at most 5000 ms of waiting for a frame
 * plus the time of its platform calls. It joins the multithreaded COM apartment
 * for its duration, so it must not be called from a thread in a single-threaded
 * apartment (it then returns RPC_E_CHANGED_MODE). Calls on different threads
 * may run at the same time. Once a call has cached a graphics-capture factory,
 * the library keeps the process's multithreaded apartment alive; once a call
 * has made a capture, the DLL stays loaded for the rest of the process
 * (FreeLibrary does not unload it), as the platform may still call it.
 *
 * Results:
 *   S_OK                     one frame captured; all outputs written.
 *   E_INVALIDARG             a NULL argument, or a capture size outside
 *                            1..16384 per side and 40,000,000 pixels in all.
 *   KS_E_INVALID_WINDOW      no such window, hidden, minimised, not owned by
 *                            processId, or the process no longer runs.
 *   E_ACCESSDENIED           the window excludes itself from capture (display
 *                            affinity), or the process cannot be opened for
 *                            lack of rights.
 *   E_NOTIMPL                graphics capture is not supported here.
 *   KS_E_TIMEOUT             no frame arrived within 5000 ms.
 *   KS_E_SIZE_CHANGED        the window changed size during the capture; retry.
 *   KS_E_NOT_FOUND           no active display path shows the window's monitor.
 *   E_UNEXPECTED             the monitor's SDR white level cannot be read, or
 *                            the frame is not in 16-bit float RGBA.
 *   E_OUTOFMEMORY            the pixel buffer cannot be allocated.
 *   E_FAIL                   no frame was delivered, the library's own working
 *                            storage could not be allocated, or a platform call
 *                            reported E_OUTOFMEMORY.
 *   any other failure        the HRESULT of the platform call that failed (a
 *                            Win32 error as HRESULT_FROM_WIN32).
 */
#ifndef KESTRIN_CAPTURE_H
#define KESTRIN_CAPTURE_H

#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KS_E_INVALID_WINDOW ((HRESULT)0x80070578L) /* HRESULT_FROM_WIN32(ERROR_INVALID_WINDOW_HANDLE) */
#define KS_E_TIMEOUT ((HRESULT)0x800705B4L)        /* HRESULT_FROM_WIN32(ERROR_TIMEOUT) */
#define KS_E_SIZE_CHANGED ((HRESULT)0x800704D5L)   /* HRESULT_FROM_WIN32(ERROR_RETRY) */
#define KS_E_NOT_FOUND ((HRESULT)0x80070490L)      /* HRESULT_FROM_WIN32(ERROR_NOT_FOUND) */

#ifdef KESTRIN_CAPTURE_BUILDING
#define KS_API
#else
#define KS_API __declspec(dllimport)
#endif

KS_API HRESULT WINAPI KS_CaptureWindow(HWND window, DWORD processId, BYTE** pixels, int* width, int* height,
                                       float* sdrWhiteLevel);

#ifdef __cplusplus
}
#endif

#endif /* KESTRIN_CAPTURE_H */
