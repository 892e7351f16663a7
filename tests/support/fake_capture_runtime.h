// Stands in for what Wine lacks: the Windows.Graphics.Capture runtime classes
// and the Direct3D 11 interop export. Everything else is the real platform:
// COM, windows, processes, events, waits, and the call's real D3D11 device,
// on which the doubles make the frame's texture.
#pragma once

#include <d3d11.h>

#include <atomic>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "capture_runtime_abi.h"
#include "support/d3d11_watch.h"
#include "support/fake_object.h"
#include "support/test_platform.h"

namespace kestrin::test {

// How frames reach the handler once the capture starts.
enum class FrameDelivery {
    FromAnotherThread, // once, shortly after the start
    BeforeTheWait,     // once, inside StartCapture
    Repeatedly,        // five times, from another thread
    AlsoAfterReturn,   // once now, and once more when the test says so
    Never,
};

// The pattern the doubles fill frame textures with: one 16-bit value per
// channel, different for every texel and channel of a texture up to 8192 wide.
inline UINT16 PatternValue(UINT x, UINT y, UINT channel) { return static_cast<UINT16>((y * 8192u + x) * 4u + channel); }

// A texture made on `device` with PatternValue as its initial data: the frame
// texture the doubles hand out.
com_ptr<ID3D11Texture2D> MakePatternTexture(ID3D11Device* device, UINT width, UINT height, DXGI_FORMAT format);

class FakeCaptureRuntime : public TestPlatform {
public:
    FakeCaptureRuntime();
    ~FakeCaptureRuntime();

    // --- what the doubles do (set before the call) ---
    // Wine answers neither HDR display request; these stand in for them.
    bool advancedColourEnabled = false;
    ULONG sdrWhiteLevel = 1000; // thousandths of 80 nits
    LONG advancedColourResult = ERROR_SUCCESS;
    bool agileFactories = true;
    HRESULT apartmentHoldResult = S_OK;                 // in place of CoIncrementMTAUsage's
    std::map<std::wstring, HRESULT> activationFailures; // by class name
    DWORD displayAffinity = WDA_NONE;                   // what the window's affinity reads as
    HRESULT isSupportedResult = S_OK;
    boolean supported = true;
    HRESULT createForWindowResult = S_OK;
    abi::SizeInt32 itemSize{64, 48};
    HRESULT sizeResult = S_OK;
    HRESULT createDeviceResult = S_OK; // in place of the real D3D11CreateDevice's
    HRESULT deviceFromDxgiResult = S_OK;
    bool deliverDeviceObject = true;
    HRESULT createFreeThreadedResult = S_OK;
    HRESULT createSessionResult = S_OK;
    HRESULT addFrameArrivedResult = S_OK;
    HRESULT startCaptureResult = S_OK;
    HRESULT removeFrameArrivedResult = S_OK;
    FrameDelivery delivery = FrameDelivery::FromAnotherThread;
    // Called on the capture thread with each handler the call registers.
    std::function<void(abi::IFrameArrivedHandler*)> onRegistered;
    std::optional<DWORD> frameWaitResult; // replaces the wait on the frame event
    bool deliverFrame = true;
    std::optional<abi::SizeInt32> contentSize;    // default: the pool's size
    std::optional<abi::SizeInt32> textureSize;    // default: the content size
    std::optional<DXGI_FORMAT> textureFormat;     // default: the pool's
    std::map<std::string, HRESULT> closeFailures; // by object: "frame", "session", "pool"
    bool failTaskMemAlloc = false;
    std::optional<DWORD> eventCreationError; // CreateEventW fails, leaving this last error

    // --- what the call did ---
    EventLog log;
    std::map<std::wstring, int> activations; // RoGetActivationFactory calls by class name (under activationMutex)
    std::mutex activationMutex;
    std::vector<HWND> itemWindows;
    std::vector<IID> itemIids;
    bool dxgiDeviceQueried = false;
    struct DeviceRequest {
        bool made = false;
        bool defaultAdapter = false;
        D3D_DRIVER_TYPE driverType{};
        UINT flags = 0;
        bool defaultFeatureLevels = false;
    } deviceRequest;
    struct PoolRequest {
        bool made = false;
        bool deviceGiven = false;
        INT32 format = 0;
        INT32 buffers = 0;
        abi::SizeInt32 size{0, 0};
    } poolRequest;
    struct EventRequest {
        bool made = false;
        bool defaultSecurity = false;
        BOOL manualReset = FALSE;
        BOOL initialState = TRUE;
        bool unnamed = false;
    } eventRequest; // the last CreateEventW
    struct TextureRequest {
        D3D11_TEXTURE2D_DESC description;
        bool initialData;
    };
    std::vector<TextureRequest> textureRequests; // every CreateTexture2D on the call's device, in order
    std::atomic<HANDLE> frameEvent{nullptr};     // the last call's
    std::optional<DWORD> frameWaitMilliseconds;  // the limit of the last wait on the frame event
    std::atomic<int> taskMemAllocs{0};
    std::atomic<SIZE_T> lastAllocationSize{0};
    std::atomic<int> taskMemFrees{0};
    std::atomic<int> eventsSet{0};
    std::atomic<int> failedEventSets{0};

    // Lets an AlsoAfterReturn delivery make its late Invoke, and waits for
    // every delivery thread to finish.
    void DeliverLateFrame();
    void JoinDeliveries();

    // Lets go of the references kept to each call's D3D11 device; the highest
    // count left, 0 when every call released all it made on its device.
    ULONG ReleaseDevices();

    // Every platform call is counted in `log`, and one of them may be made to
    // fail (EventLog::FailCall); the rest go to the real platform, or to the
    // doubles where Wine has nothing.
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
    HRESULT CoInitializeEx(void* reserved, DWORD coInit) override;
    HRESULT WindowsCreateStringReference(PCWSTR text, UINT32 length, HSTRING_HEADER* header, HSTRING* string) override;
    HRESULT RoGetActivationFactory(HSTRING classId, REFIID iid, void** factory) override;
    HRESULT D3D11CreateDevice(IDXGIAdapter* adapter, D3D_DRIVER_TYPE driverType, HMODULE software, UINT flags,
                              const D3D_FEATURE_LEVEL* featureLevels, UINT featureLevelCount, UINT sdkVersion,
                              ID3D11Device** device, D3D_FEATURE_LEVEL* featureLevel,
                              ID3D11DeviceContext** immediateContext) override;
    HRESULT CreateDirect3D11DeviceFromDXGIDevice(IDXGIDevice* dxgiDevice, IInspectable** graphicsDevice) override;
    HANDLE CreateEventW(SECURITY_ATTRIBUTES* attributes, BOOL manualReset, BOOL initialState, LPCWSTR name) override;
    DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) override;
    BOOL CloseHandle(HANDLE handle) override;
    BOOL SetEvent(HANDLE event) override;
    void CoUninitialize() override;
    void* CoTaskMemAlloc(SIZE_T size) override;
    void CoTaskMemFree(void* memory) override;
    HRESULT CoIncrementMTAUsage(CO_MTA_USAGE_COOKIE* cookie) override;
    HRESULT CoDecrementMTAUsage(CO_MTA_USAGE_COOKIE cookie) override;
    BOOL GetModuleHandleExW(DWORD flags, LPCWSTR name, HMODULE* module) override;

    // Used by the doubles.
    HRESULT CloseResult(const std::string& object);
    void StartDeliveries(com_ptr<abi::IFrameArrivedHandler> handler);

    // The failing result the doubles give for a call chosen to fail.
    static constexpr HRESULT kFault = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    std::atomic<int> apartmentJoins{0};
    std::atomic<int> apartmentLeaves{0};
    std::atomic<int> apartmentHolds{0}; // taken on the process's MTA and not given back
    std::atomic<int> modulePins{0};

private:
    D3D11Watch d3d11Watch_;
    std::mutex devicesMutex_;
    std::vector<std::unique_ptr<WatchedDevice>> devices_;
    std::vector<std::thread> deliveries_;
    bool IsOpenFrameEvent(HANDLE handle);
    std::atomic<bool> processOpen_{false};
    std::mutex eventsMutex_;
    std::set<HANDLE> openFrameEvents_; // made by the call and not yet closed
    std::vector<HANDLE> lateFrames_;   // the signals of late deliveries not yet given
};

} // namespace kestrin::test
