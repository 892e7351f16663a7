/*
 * Forwards the platform calls used for capture to Windows, so that code written against Platform&
 * reaches the real system through this class and can also run against another implementation.
 * Arguments and results pass through unchanged, and each call keeps its own way of reporting
 * failure, such as an HRESULT, a returned Win32 code, or a FALSE or null whose reason GetLastError
 * holds. Only CreateDirect3D11DeviceFromDXGIDevice does more: it looks its export up at run time.
 * The leading :: in the bodies matters, since the plain name would find the member itself and
 * recurse.
 */
#include "platform.h"

#include <roapi.h>
#include <winstring.h>

#include "win32_error.h"

namespace kestrin {

DWORD SystemPlatform::GetWindowThreadProcessId(HWND window, DWORD* processId)
{
    return ::GetWindowThreadProcessId(window, processId);
}

BOOL SystemPlatform::IsWindow(HWND window) { return ::IsWindow(window); }
BOOL SystemPlatform::IsWindowVisible(HWND window) { return ::IsWindowVisible(window); }
BOOL SystemPlatform::IsIconic(HWND window) { return ::IsIconic(window); }

BOOL SystemPlatform::GetWindowDisplayAffinity(HWND window, DWORD* affinity)
{
    return ::GetWindowDisplayAffinity(window, affinity);
}

HMONITOR SystemPlatform::MonitorFromWindow(HWND window, DWORD flags) { return ::MonitorFromWindow(window, flags); }
BOOL SystemPlatform::GetMonitorInfoW(HMONITOR monitor, MONITORINFO* info) { return ::GetMonitorInfoW(monitor, info); }

// Failure is the returned code, not GetLastError. The counts are a snapshot: the display layout
// can change before QueryDisplayConfig runs.
LONG SystemPlatform::GetDisplayConfigBufferSizes(UINT32 flags, UINT32* pathCount, UINT32* modeCount)
{
    return ::GetDisplayConfigBufferSizes(flags, pathCount, modeCount);
}

// On entry the counts are the capacities of the two arrays; on success they are the numbers of
// entries filled in.
LONG SystemPlatform::QueryDisplayConfig(UINT32 flags, UINT32* pathCount, DISPLAYCONFIG_PATH_INFO* paths,
                                        UINT32* modeCount, DISPLAYCONFIG_MODE_INFO* modes,
                                        DISPLAYCONFIG_TOPOLOGY_ID* topology)
{
    return ::QueryDisplayConfig(flags, pathCount, paths, modeCount, modes, topology);
}

// `request` is the first member of a larger record; Windows takes the record's kind and full size
// from this header.
LONG SystemPlatform::DisplayConfigGetDeviceInfo(DISPLAYCONFIG_DEVICE_INFO_HEADER* request)
{
    return ::DisplayConfigGetDeviceInfo(request);
}

HANDLE SystemPlatform::OpenProcess(DWORD access, BOOL inheritHandle, DWORD processId)
{
    return ::OpenProcess(access, inheritHandle, processId);
}

DWORD SystemPlatform::WaitForSingleObject(HANDLE handle, DWORD milliseconds)
{
    return ::WaitForSingleObject(handle, milliseconds);
}

BOOL SystemPlatform::CloseHandle(HANDLE handle) { return ::CloseHandle(handle); }

HANDLE SystemPlatform::CreateEventW(SECURITY_ATTRIBUTES* attributes, BOOL manualReset, BOOL initialState, LPCWSTR name)
{
    return ::CreateEventW(attributes, manualReset, initialState, name);
}

BOOL SystemPlatform::SetEvent(HANDLE event) { return ::SetEvent(event); }
// The value lasts until a later call on this thread replaces it. The forwarders do nothing after
// their Windows call, so its code is still there to read.
DWORD SystemPlatform::GetLastError() { return ::GetLastError(); }

HRESULT SystemPlatform::CoInitializeEx(void* reserved, DWORD coInit) { return ::CoInitializeEx(reserved, coInit); }
void SystemPlatform::CoUninitialize() { ::CoUninitialize(); }
void* SystemPlatform::CoTaskMemAlloc(SIZE_T size) { return ::CoTaskMemAlloc(size); }
void SystemPlatform::CoTaskMemFree(void* memory) { ::CoTaskMemFree(memory); }
HRESULT SystemPlatform::CoIncrementMTAUsage(CO_MTA_USAGE_COOKIE* cookie) { return ::CoIncrementMTAUsage(cookie); }
HRESULT SystemPlatform::CoDecrementMTAUsage(CO_MTA_USAGE_COOKIE cookie) { return ::CoDecrementMTAUsage(cookie); }
HRESULT SystemPlatform::GetErrorInfo(ULONG reserved, IErrorInfo** info) { return ::GetErrorInfo(reserved, info); }

HRESULT SystemPlatform::CoCreateFreeThreadedMarshaler(IUnknown* outer, IUnknown** marshaler)
{
    return ::CoCreateFreeThreadedMarshaler(outer, marshaler);
}

BOOL SystemPlatform::GetModuleHandleExW(DWORD flags, LPCWSTR name, HMODULE* module)
{
    return ::GetModuleHandleExW(flags, name, module);
}

// The string refers to `text` and `header` instead of copying them, so both must outlive it.
HRESULT SystemPlatform::WindowsCreateStringReference(PCWSTR text, UINT32 length, HSTRING_HEADER* header,
                                                     HSTRING* string)
{
    return ::WindowsCreateStringReference(text, length, header, string);
}

HRESULT SystemPlatform::RoGetActivationFactory(HSTRING classId, REFIID iid, void** factory)
{
    return ::RoGetActivationFactory(classId, iid, factory);
}

HRESULT SystemPlatform::D3D11CreateDevice(IDXGIAdapter* adapter, D3D_DRIVER_TYPE driverType, HMODULE software,
                                          UINT flags, const D3D_FEATURE_LEVEL* featureLevels, UINT featureLevelCount,
                                          UINT sdkVersion, ID3D11Device** device, D3D_FEATURE_LEVEL* featureLevel,
                                          ID3D11DeviceContext** immediateContext)
{
    return ::D3D11CreateDevice(adapter, driverType, software, flags, featureLevels, featureLevelCount, sdkVersion,
                               device, featureLevel, immediateContext);
}

HRESULT SystemPlatform::CreateDirect3D11DeviceFromDXGIDevice(IDXGIDevice* dxgiDevice, IInspectable** graphicsDevice)
{
    using Export = HRESULT(WINAPI*)(IDXGIDevice*, IInspectable**);
    // d3d11.dll is already loaded: the library imports D3D11CreateDevice from it.
    HMODULE d3d11 = ::GetModuleHandleW(L"d3d11.dll");
    // A missing module gives a null address without a lookup, so both failures take the branch
    // below with their error code still in place.
    FARPROC address = d3d11 ? ::GetProcAddress(d3d11, "CreateDirect3D11DeviceFromDXGIDevice") : nullptr;
    if (!address) {
        // A last error of 0 still comes back as a failure, E_FAIL, so the caller never takes an
        // unset *graphicsDevice for a device.
        return FailureFromWin32Error(::GetLastError());
    }
    // FARPROC carries no usable signature, so the address must be cast to the export's real one
    // before the call.
    return reinterpret_cast<Export>(reinterpret_cast<void*>(address))(dxgiDevice, graphicsDevice);
}

} // namespace kestrin
