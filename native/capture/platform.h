// The platform seam: every call the library makes into Windows, under its
// platform name and with its platform shape. The exported function binds
// SystemPlatform, which only forwards; tests bind doubles that derive from it
// and replace single calls. Calls on COM objects (devices, frame pools, ...)
// are not listed here: they go to whatever object the platform handed out.
#pragma once

#include <windows.h>
#include <objbase.h>
#include <oleauto.h>
#include <d3d11.h>
#include <hstring.h>
#include <inspectable.h>

namespace kestrin {

class Platform {
public:
    // Windows and monitors.
    virtual DWORD GetWindowThreadProcessId(HWND window, DWORD* processId) = 0;
    virtual BOOL IsWindow(HWND window) = 0;
    virtual BOOL IsWindowVisible(HWND window) = 0;
    virtual BOOL IsIconic(HWND window) = 0;
    virtual BOOL GetWindowDisplayAffinity(HWND window, DWORD* affinity) = 0;
    virtual HMONITOR MonitorFromWindow(HWND window, DWORD flags) = 0;
    virtual BOOL GetMonitorInfoW(HMONITOR monitor, MONITORINFO* info) = 0;

    // Display configuration.
    virtual LONG GetDisplayConfigBufferSizes(UINT32 flags, UINT32* pathCount, UINT32* modeCount) = 0;
    virtual LONG QueryDisplayConfig(UINT32 flags, UINT32* pathCount, DISPLAYCONFIG_PATH_INFO* paths, UINT32* modeCount,
                                    DISPLAYCONFIG_MODE_INFO* modes, DISPLAYCONFIG_TOPOLOGY_ID* topology) = 0;
    virtual LONG DisplayConfigGetDeviceInfo(DISPLAYCONFIG_DEVICE_INFO_HEADER* request) = 0;

    // Processes, events and waits.
    virtual HANDLE OpenProcess(DWORD access, BOOL inheritHandle, DWORD processId) = 0;
    virtual DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) = 0;
    virtual BOOL CloseHandle(HANDLE handle) = 0;
    virtual HANDLE CreateEventW(SECURITY_ATTRIBUTES* attributes, BOOL manualReset, BOOL initialState, LPCWSTR name) = 0;
    virtual BOOL SetEvent(HANDLE event) = 0;
    virtual DWORD GetLastError() = 0;

    // COM.
    [[nodiscard]] virtual HRESULT CoInitializeEx(void* reserved, DWORD coInit) = 0;
    virtual void CoUninitialize() = 0;
    virtual void* CoTaskMemAlloc(SIZE_T size) = 0;
    virtual void CoTaskMemFree(void* memory) = 0;
    [[nodiscard]] virtual HRESULT CoIncrementMTAUsage(CO_MTA_USAGE_COOKIE* cookie) = 0;
    [[nodiscard]] virtual HRESULT CoDecrementMTAUsage(CO_MTA_USAGE_COOKIE cookie) = 0;
    [[nodiscard]] virtual HRESULT GetErrorInfo(ULONG reserved, IErrorInfo** info) = 0;
    [[nodiscard]] virtual HRESULT CoCreateFreeThreadedMarshaler(IUnknown* outer, IUnknown** marshaler) = 0;

    // The loader.
    virtual BOOL GetModuleHandleExW(DWORD flags, LPCWSTR name, HMODULE* module) = 0;

    // Windows Runtime activation.
    [[nodiscard]] virtual HRESULT WindowsCreateStringReference(PCWSTR text, UINT32 length, HSTRING_HEADER* header,
                                                               HSTRING* string) = 0;
    [[nodiscard]] virtual HRESULT RoGetActivationFactory(HSTRING classId, REFIID iid, void** factory) = 0;

    // Direct3D 11 and its Windows Runtime interop.
    [[nodiscard]] virtual HRESULT D3D11CreateDevice(IDXGIAdapter* adapter, D3D_DRIVER_TYPE driverType, HMODULE software,
                                                    UINT flags, const D3D_FEATURE_LEVEL* featureLevels,
                                                    UINT featureLevelCount, UINT sdkVersion, ID3D11Device** device,
                                                    D3D_FEATURE_LEVEL* featureLevel,
                                                    ID3D11DeviceContext** immediateContext) = 0;
    [[nodiscard]] virtual HRESULT CreateDirect3D11DeviceFromDXGIDevice(IDXGIDevice* dxgiDevice,
                                                                       IInspectable** graphicsDevice) = 0;

protected:
    constexpr Platform() = default;
    // Never destroyed through this interface; keeping the destructor trivial
    // lets the real binding be a constant with no run-time initialisation.
    ~Platform() = default;
    Platform(const Platform&) = default;
    Platform& operator=(const Platform&) = default;
};

// The real Windows functions. Stateless: one instance serves every thread.
class SystemPlatform : public Platform {
public:
    constexpr SystemPlatform() = default;

    DWORD GetWindowThreadProcessId(HWND window, DWORD* processId) override;
    BOOL IsWindow(HWND window) override;
    BOOL IsWindowVisible(HWND window) override;
    BOOL IsIconic(HWND window) override;
    BOOL GetWindowDisplayAffinity(HWND window, DWORD* affinity) override;
    HMONITOR MonitorFromWindow(HWND window, DWORD flags) override;
    BOOL GetMonitorInfoW(HMONITOR monitor, MONITORINFO* info) override;

    LONG GetDisplayConfigBufferSizes(UINT32 flags, UINT32* pathCount, UINT32* modeCount) override;
    LONG QueryDisplayConfig(UINT32 flags, UINT32* pathCount, DISPLAYCONFIG_PATH_INFO* paths, UINT32* modeCount,
                            DISPLAYCONFIG_MODE_INFO* modes, DISPLAYCONFIG_TOPOLOGY_ID* topology) override;
    LONG DisplayConfigGetDeviceInfo(DISPLAYCONFIG_DEVICE_INFO_HEADER* request) override;

    HANDLE OpenProcess(DWORD access, BOOL inheritHandle, DWORD processId) override;
    DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) override;
    BOOL CloseHandle(HANDLE handle) override;
    HANDLE CreateEventW(SECURITY_ATTRIBUTES* attributes, BOOL manualReset, BOOL initialState, LPCWSTR name) override;
    BOOL SetEvent(HANDLE event) override;
    DWORD GetLastError() override;

    HRESULT CoInitializeEx(void* reserved, DWORD coInit) override;
    void CoUninitialize() override;
    void* CoTaskMemAlloc(SIZE_T size) override;
    void CoTaskMemFree(void* memory) override;
    HRESULT CoIncrementMTAUsage(CO_MTA_USAGE_COOKIE* cookie) override;
    HRESULT CoDecrementMTAUsage(CO_MTA_USAGE_COOKIE cookie) override;
    HRESULT GetErrorInfo(ULONG reserved, IErrorInfo** info) override;
    HRESULT CoCreateFreeThreadedMarshaler(IUnknown* outer, IUnknown** marshaler) override;

    BOOL GetModuleHandleExW(DWORD flags, LPCWSTR name, HMODULE* module) override;

    HRESULT WindowsCreateStringReference(PCWSTR text, UINT32 length, HSTRING_HEADER* header, HSTRING* string) override;
    HRESULT RoGetActivationFactory(HSTRING classId, REFIID iid, void** factory) override;

    HRESULT D3D11CreateDevice(IDXGIAdapter* adapter, D3D_DRIVER_TYPE driverType, HMODULE software, UINT flags,
                              const D3D_FEATURE_LEVEL* featureLevels, UINT featureLevelCount, UINT sdkVersion,
                              ID3D11Device** device, D3D_FEATURE_LEVEL* featureLevel,
                              ID3D11DeviceContext** immediateContext) override;
    // d3d11.dll exports this only on Windows 10 and later (not under Wine):
    // it is looked up when called, so the DLL loads everywhere.
    HRESULT CreateDirect3D11DeviceFromDXGIDevice(IDXGIDevice* dxgiDevice, IInspectable** graphicsDevice) override;
};

} // namespace kestrin
