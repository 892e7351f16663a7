/*
 * Plays the Windows Graphics Capture platform for a test and passes other system calls on to
 * TestPlatform, with chosen outcomes altered. RoGetActivationFactory hands out factories that make
 * an item, a frame pool and a session, and the pool builds its frames on the real D3D11 device
 * found behind the fake runtime device. StartCapture takes whatever handler the pool holds at that
 * moment and StartDeliveries invokes it, inline or on a thread, so registration has to come before
 * the start. The doubles share the runtime's log, which records events and decides which call is
 * to fail, and its public fields, which set results and keep what was asked. Delivery threads must
 * be signalled and joined before the devices are released.
 */
#include "support/fake_capture_runtime.h"

#include <winstring.h>

#include <stdexcept>

namespace kestrin::test {
namespace {

// Closable doubles log their Close and answer what the test asked for.
template <typename Base>
class Closable : public Base {
public:
    using Base::Base;
    HRESULT STDMETHODCALLTYPE Close() override
    {
        // An injected fault returns before the log entry, so that Close leaves no trace in the
        // log. A failure set up through closeFailures is logged first and then returned.
        if (this->log().Fails("Close")) {
            return FakeCaptureRuntime::kFault;
        }
        this->log().Add("close " + this->name());
        return runtime().CloseResult(this->name());
    }
    // The base knows the log and its own name but not the runtime, which holds the result to give
    // for each name; the derived double supplies it.
    virtual FakeCaptureRuntime& runtime() = 0;
};

class FakeSurface final : public FakeObject<abi::IDirect3DSurface, abi::IDirect3DDxgiInterfaceAccess> {
public:
    // Takes its own reference to the texture, so the surface stays usable after the frame that
    // made it is gone.
    FakeSurface(EventLog& log, com_ptr<ID3D11Texture2D> texture)
        : FakeObject(log, "surface"), texture_(std::move(texture))
    {
    }
    HRESULT STDMETHODCALLTYPE get_Description(abi::Direct3DSurfaceDescription*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetInterface(REFIID iid, void** object) override
    {
        *object = nullptr;
        // A fault comes in two forms: FailingResult gives an error code, while the other gives
        // S_OK with a null object. The second tests whether the caller checks the pointer as well
        // as the HRESULT.
        if (auto fault = log().Fault("GetInterface")) {
            return fault == FaultKind::FailingResult ? FakeCaptureRuntime::kFault : S_OK;
        }
        // The query adds a reference that the caller owns and has to release.
        return texture_->QueryInterface(iid, object);
    }

private:
    com_ptr<ID3D11Texture2D> texture_;
};

// Content size and texture are passed in separately, so a test can have a frame whose reported
// size differs from the extent of its texture.
class FakeFrame final : public Closable<FakeObject<abi::IDirect3D11CaptureFrame, abi::IClosable>> {
public:
    FakeFrame(FakeCaptureRuntime& runtime, abi::SizeInt32 contentSize, com_ptr<ID3D11Texture2D> texture)
        : Closable(runtime.log, "frame"), runtime_(runtime), contentSize_(contentSize), texture_(std::move(texture))
    {
    }
    // Each successful call makes a new surface over the same texture, and detach hands its one
    // reference to the caller.
    HRESULT STDMETHODCALLTYPE get_Surface(abi::IDirect3DSurface** value) override
    {
        *value = nullptr;
        if (auto fault = log().Fault("get_Surface")) {
            return fault == FaultKind::FailingResult ? FakeCaptureRuntime::kFault : S_OK;
        }
        *value = MakeFake<FakeSurface>(log(), texture_).detach();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_SystemRelativeTime(abi::TimeSpan* value) override
    {
        value->Duration = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ContentSize(abi::SizeInt32* value) override
    {
        // On a fault the caller's value is left unwritten.
        if (log().Fails("get_ContentSize")) {
            return FakeCaptureRuntime::kFault;
        }
        *value = contentSize_;
        return S_OK;
    }
    FakeCaptureRuntime& runtime() override { return runtime_; }

private:
    FakeCaptureRuntime& runtime_;
    abi::SizeInt32 contentSize_;
    com_ptr<ID3D11Texture2D> texture_;
};

class FakeFramePool;

// StartCapture is defined after FakeFramePool because it calls Handler() and so needs the complete
// class.
class FakeSession final : public Closable<FakeObject<abi::IGraphicsCaptureSession, abi::IClosable>> {
public:
    FakeSession(FakeCaptureRuntime& runtime, FakeFramePool& framePool)
        : Closable(runtime.log, "session"), runtime_(runtime), framePool_(framePool)
    {
    }
    HRESULT STDMETHODCALLTYPE StartCapture() override;
    FakeCaptureRuntime& runtime() override { return runtime_; }

private:
    FakeCaptureRuntime& runtime_;
    FakeFramePool& framePool_; // the pool outlives its session in every call
};

// Keeps the device, format and size it was created with and makes a new texture for every frame it
// gives out. It holds a single handler, so a second registration takes the place of the first.
class FakeFramePool final : public Closable<FakeObject<abi::IDirect3D11CaptureFramePool, abi::IClosable>> {
public:
    FakeFramePool(FakeCaptureRuntime& runtime, com_ptr<ID3D11Device> device, abi::DirectXPixelFormat format,
                  abi::SizeInt32 size)
        : Closable(runtime.log, "pool"), runtime_(runtime), device_(std::move(device)), format_(format), size_(size)
    {
    }
    HRESULT STDMETHODCALLTYPE Recreate(abi::IDirect3DDevice*, abi::DirectXPixelFormat, INT32, abi::SizeInt32) override
    {
        return E_NOTIMPL;
    }
    // Three outcomes leave the result null: an injected error, an injected success without an
    // object, and a pool told to deliver nothing. The last returns S_OK because an empty pool is
    // not an error on the platform.
    HRESULT STDMETHODCALLTYPE TryGetNextFrame(abi::IDirect3D11CaptureFrame** result) override
    {
        *result = nullptr;
        if (auto fault = runtime_.log.Fault("TryGetNextFrame")) {
            return fault == FaultKind::FailingResult ? FakeCaptureRuntime::kFault : S_OK;
        }
        if (!runtime_.deliverFrame) {
            return S_OK;
        }
        // Frames come at the pool's size and in its format, as the platform
        // makes them, unless the test says otherwise.
        const abi::SizeInt32 content = runtime_.contentSize.value_or(size_);
        // The texture follows the content size unless it has a size of its own. With a pool of
        // 100x50 and contentSize 80x40, both are 80x40; adding textureSize 64x64 changes the
        // texture alone, and the frame still reports 80x40.
        const abi::SizeInt32 extent = runtime_.textureSize.value_or(content);
        // The cast holds because DirectXPixelFormat uses the same numeric values as DXGI_FORMAT.
        auto texture =
            MakePatternTexture(device_.get(), static_cast<UINT>(extent.Width), static_cast<UINT>(extent.Height),
                               runtime_.textureFormat.value_or(static_cast<DXGI_FORMAT>(format_)));
        *result = MakeFake<FakeFrame>(runtime_, content, std::move(texture)).detach();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE add_FrameArrived(abi::IFrameArrivedHandler* handler,
                                               EventRegistrationToken* token) override
    {
        if (runtime_.log.Fails("add_FrameArrived")) {
            return FakeCaptureRuntime::kFault;
        }
        // Logged before the configured result is looked at, so a refused registration still shows
        // in the log, though its handler is not kept.
        runtime_.log.Add("add FrameArrived");
        if (FAILED(runtime_.addFrameArrivedResult)) {
            return runtime_.addFrameArrivedResult;
        }
        {
            std::lock_guard lock(mutex_);
            // attach takes over a reference without adding one, so the pool's own has to be added
            // first; otherwise dropping the handler later would release the caller's reference.
            handler->AddRef();
            handler_.attach(handler);
        }
        // A fixed value, which remove_FrameArrived compares with the token it is given.
        token->value = 0x1234;
        // Runs after the lock is let go, so the test's callback can cause calls that take mutex_
        // again, such as remove_FrameArrived.
        if (runtime_.onRegistered) {
            runtime_.onRegistered(handler);
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE remove_FrameArrived(EventRegistrationToken token) override
    {
        if (runtime_.log.Fails("remove_FrameArrived")) {
            return FakeCaptureRuntime::kFault; // and the handler stays with the pool
        }
        // A wrong token shows up in the log text alone: the handler is dropped all the same.
        runtime_.log.Add(token.value == 0x1234 ? "remove FrameArrived" : "remove FrameArrived (wrong token)");
        // Declared outside the locked block so that the pool's reference is released after mutex_
        // is free. If it is the last one, the handler's destructor runs here and must not run
        // under the lock.
        com_ptr<abi::IFrameArrivedHandler> removed;
        {
            std::lock_guard lock(mutex_);
            removed = std::move(handler_);
        }
        // A configured failure is returned although the handler is already gone, unlike the
        // injected fault above, which keeps it.
        return runtime_.removeFrameArrivedResult;
    }
    HRESULT STDMETHODCALLTYPE CreateCaptureSession(abi::IGraphicsCaptureItem*,
                                                   abi::IGraphicsCaptureSession** result) override
    {
        *result = nullptr;
        // The item argument is not looked at; the session is tied to this pool and not to what is
        // captured.
        if (auto fault = runtime_.log.Fault("CreateCaptureSession")) {
            return fault == FaultKind::FailingResult ? FakeCaptureRuntime::kFault : S_OK;
        }
        if (FAILED(runtime_.createSessionResult)) {
            return runtime_.createSessionResult;
        }
        *result = MakeFake<FakeSession>(runtime_, *this).detach();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_DispatcherQueue(IInspectable**) override { return E_NOTIMPL; }
    FakeCaptureRuntime& runtime() override { return runtime_; }

    // Returns a copy with a reference of its own, taken under the lock, so a removal on another
    // thread cannot free the handler while the copy is in use. Null when nothing is registered.
    com_ptr<abi::IFrameArrivedHandler> Handler()
    {
        std::lock_guard lock(mutex_);
        return handler_;
    }

private:
    FakeCaptureRuntime& runtime_;
    com_ptr<ID3D11Device> device_;
    abi::DirectXPixelFormat format_;
    abi::SizeInt32 size_;
    // Guards handler_, which registration, removal and the start of the session all touch.
    std::mutex mutex_;
    com_ptr<abi::IFrameArrivedHandler> handler_;
};

HRESULT STDMETHODCALLTYPE FakeSession::StartCapture()
{
    if (runtime_.log.Fails("StartCapture")) {
        return FakeCaptureRuntime::kFault;
    }
    // Entered before the configured result is checked, so the log shows a start that was tried and
    // refused. An injected fault leaves no entry.
    runtime_.log.Add("start");
    if (FAILED(runtime_.startCaptureResult)) {
        return runtime_.startCaptureResult;
    }
    // The handler is read once, here. One that is registered later gets no deliveries from this
    // start, and with none registered nothing is delivered.
    runtime_.StartDeliveries(framePool_.Handler());
    return S_OK;
}

class FakeItem final : public FakeObject<abi::IGraphicsCaptureItem> {
public:
    explicit FakeItem(FakeCaptureRuntime& runtime) : FakeObject(runtime.log, "item"), runtime_(runtime) {}
    HRESULT STDMETHODCALLTYPE get_DisplayName(HSTRING*) override { return E_NOTIMPL; }
    // When sizeResult is a failure the size is still written, so a caller that ignores the HRESULT
    // gets a believable value.
    HRESULT STDMETHODCALLTYPE get_Size(abi::SizeInt32* value) override
    {
        if (runtime_.log.Fails("get_Size")) {
            return FakeCaptureRuntime::kFault;
        }
        *value = runtime_.itemSize;
        return runtime_.sizeResult;
    }
    HRESULT STDMETHODCALLTYPE add_Closed(abi::IGraphicsCaptureItemClosedHandler*, EventRegistrationToken*) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE remove_Closed(EventRegistrationToken) override { return E_NOTIMPL; }

private:
    FakeCaptureRuntime& runtime_;
};

class FakeSessionStatics final : public FakeObject<abi::IGraphicsCaptureSessionStatics> {
public:
    explicit FakeSessionStatics(FakeCaptureRuntime& runtime)
        : FakeObject(runtime.log, "session factory", runtime.agileFactories), runtime_(runtime)
    {
    }
    // As with the item's size, the answer is written even when isSupportedResult is a failure, so
    // the two can contradict each other.
    HRESULT STDMETHODCALLTYPE IsSupported(boolean* result) override
    {
        if (runtime_.log.Fails("IsSupported")) {
            return FakeCaptureRuntime::kFault;
        }
        *result = runtime_.supported;
        return runtime_.isSupportedResult;
    }

private:
    FakeCaptureRuntime& runtime_;
};

// Makes a new item for each request and records which window and interface were asked for.
class FakeItemInterop final : public FakeObject<abi::IGraphicsCaptureItemInterop> {
public:
    explicit FakeItemInterop(FakeCaptureRuntime& runtime)
        : FakeObject(runtime.log, "interop", runtime.agileFactories), runtime_(runtime)
    {
    }
    HRESULT STDMETHODCALLTYPE CreateForWindow(HWND window, REFIID iid, void** result) override
    {
        *result = nullptr;
        if (auto fault = runtime_.log.Fault("CreateForWindow")) {
            return fault == FaultKind::FailingResult ? FakeCaptureRuntime::kFault : S_OK;
        }
        // Recorded before the configured failure is returned, so refused requests are in both
        // lists, at matching positions. Requests stopped by an injected fault are in neither.
        runtime_.itemWindows.push_back(window);
        runtime_.itemIids.push_back(iid);
        if (FAILED(runtime_.createForWindowResult)) {
            return runtime_.createForWindowResult;
        }
        // Answered as the platform answers: through the item's own QueryInterface.
        return MakeFake<FakeItem>(runtime_)->QueryUncounted(iid, result);
    }
    HRESULT STDMETHODCALLTYPE CreateForMonitor(HMONITOR, REFIID, void**) override { return E_NOTIMPL; }

private:
    FakeCaptureRuntime& runtime_;
};

// The Windows Runtime form of a D3D11 device: it answers its DXGI device.
class FakeDirect3DDevice final : public FakeObject<abi::IDirect3DDevice, abi::IDirect3DDxgiInterfaceAccess> {
public:
    FakeDirect3DDevice(EventLog& log, com_ptr<IDXGIDevice> dxgiDevice)
        : FakeObject(log, "runtime device"), dxgiDevice_(std::move(dxgiDevice))
    {
    }
    HRESULT STDMETHODCALLTYPE Trim() override { return S_OK; }
    // The DXGI device and the D3D11 device are interfaces of one COM object, so a query here can
    // reach ID3D11Device, which is what CreateFreeThreaded relies on.
    HRESULT STDMETHODCALLTYPE GetInterface(REFIID iid, void** object) override
    {
        return dxgiDevice_->QueryInterface(iid, object);
    }

private:
    com_ptr<IDXGIDevice> dxgiDevice_;
};

class FakeFramePoolStatics final : public FakeObject<abi::IDirect3D11CaptureFramePoolStatics2> {
public:
    explicit FakeFramePoolStatics(FakeCaptureRuntime& runtime)
        : FakeObject(runtime.log, "pool factory", runtime.agileFactories), runtime_(runtime)
    {
    }
    // Turns the runtime device back into the D3D11 device beneath it and builds the pool on that,
    // so that frame textures are made on the same device the call uses.
    HRESULT STDMETHODCALLTYPE CreateFreeThreaded(abi::IDirect3DDevice* device, abi::DirectXPixelFormat format,
                                                 INT32 buffers, abi::SizeInt32 size,
                                                 abi::IDirect3D11CaptureFramePool** result) override
    {
        *result = nullptr;
        if (auto fault = runtime_.log.Fault("CreateFreeThreaded")) {
            return fault == FaultKind::FailingResult ? FakeCaptureRuntime::kFault : S_OK;
        }
        // Kept before any configured failure or argument check, so a test can see what was asked
        // for even when no pool came of it. The device is noted as present or absent, not held.
        runtime_.poolRequest = {true, device != nullptr, format, buffers, size};
        if (FAILED(runtime_.createFreeThreadedResult)) {
            return runtime_.createFreeThreadedResult;
        }
        if (!device) {
            return E_INVALIDARG; // what these doubles make of a pool without a device
        }
        // The cast gives null for any device that CreateDirect3D11DeviceFromDXGIDevice did not
        // make here, and such a device is refused with E_INVALIDARG.
        auto* runtimeDevice = dynamic_cast<FakeDirect3DDevice*>(device);
        com_ptr<ID3D11Device> d3dDevice;
        if (!runtimeDevice || FAILED(runtimeDevice->GetInterface(__uuidof(ID3D11Device), d3dDevice.put_void()))) {
            return E_INVALIDARG;
        }
        *result = MakeFake<FakeFramePool>(runtime_, std::move(d3dDevice), format, size).detach();
        return S_OK;
    }

private:
    FakeCaptureRuntime& runtime_;
};

// Copies by length and not up to a terminator. A null HSTRING is a valid empty string to the
// Windows Runtime, so it gives an empty name.
std::wstring ClassName(HSTRING classId)
{
    UINT32 length = 0;
    const wchar_t* text = WindowsGetStringRawBuffer(classId, &length);
    return std::wstring(text, length);
}

} // namespace

// Fills a texture with PatternValue of each position and channel, so a test can work out what any
// copied texel should be.
com_ptr<ID3D11Texture2D> MakePatternTexture(ID3D11Device* device, UINT width, UINT height, DXGI_FORMAT format)
{
    // Four 16-bit channels a texel, in rows without padding. The multiplication is done in size_t,
    // so large sizes do not wrap in 32 bits. A 4x3 texture takes 48 values.
    std::vector<UINT16> texels(static_cast<size_t>(width) * height * 4);
    for (UINT y = 0; y < height; ++y) {
        for (UINT x = 0; x < width; ++x) {
            for (UINT c = 0; c < 4; ++c) {
                // For width 4, channel 3 of the texel at x 1, y 2 is at (2 * 4 + 1) * 4 + 3 = 39.
                texels[(static_cast<size_t>(y) * width + x) * 4 + c] = PatternValue(x, y, c);
            }
        }
    }
    D3D11_TEXTURE2D_DESC description{};
    description.Width = width;
    description.Height = height;
    // One mip level and one array slice make a single subresource, so one block of initial data is
    // enough.
    description.MipLevels = 1;
    description.ArraySize = 1;
    description.Format = format;
    description.SampleDesc.Count = 1;
    description.Usage = D3D11_USAGE_DEFAULT;
    description.BindFlags = D3D11_BIND_SHADER_RESOURCE;
    // A misc flag of its own, so that a staging texture that took the frame
    // texture's flags over would show it in its description.
    description.MiscFlags = D3D11_RESOURCE_MISC_SHARED;
    // 8 bytes a texel for the FP16 format; any other format gets the same bytes.
    D3D11_SUBRESOURCE_DATA initial{texels.data(), width * 8u, 0};
    com_ptr<ID3D11Texture2D> texture;
    // The watcher sees this request too, as one with initial data; that tells it from a staging
    // texture, which is made without any.
    if (FAILED(device->CreateTexture2D(&description, &initial, texture.put()))) {
        throw std::runtime_error("the test texture could not be made");
    }
    return texture;
}

FakeCaptureRuntime::FakeCaptureRuntime()
{
    // These callbacks capture this, so the runtime has to stay at its address for as long as a
    // device is watched.
    d3d11Watch_.fault = [this](const char* call) { return log.Fails(call) ? kFault : S_OK; };
    d3d11Watch_.log = [this](const char* entry) { log.Add(entry); };
    d3d11Watch_.texture = [this](const D3D11_TEXTURE2D_DESC& description, const D3D11_SUBRESOURCE_DATA* initial) {
        textureRequests.push_back({description, initial != nullptr});
    };
}

FakeCaptureRuntime::~FakeCaptureRuntime()
{
    // The order matters. A late delivery thread waits for its signal, so joining first would stall
    // for up to 30 seconds. Devices go last, when the threads have ended and dropped their
    // references to the handlers.
    DeliverLateFrame();
    JoinDeliveries();
    ReleaseDevices();
}

// Returns the largest count left on any device, so one leak is enough to show: counts of 0 and 2
// give 2. The list is emptied, so a second call with no new device in between returns 0.
ULONG FakeCaptureRuntime::ReleaseDevices()
{
    std::lock_guard lock(devicesMutex_);
    ULONG highest = 0;
    for (auto& device : devices_) {
        highest = std::max(highest, device->Release());
    }
    devices_.clear();
    return highest;
}

DWORD FakeCaptureRuntime::GetWindowThreadProcessId(HWND window, DWORD* processId)
{
    // Counted by its place: before the process is open, or in the re-check.
    const char* point = processOpen_ ? "GetWindowThreadProcessId(re-check)" : "GetWindowThreadProcessId(first checks)";
    // A failure returns 0 and leaves *processId as the caller set it.
    return log.Fails(point) ? 0 : TestPlatform::GetWindowThreadProcessId(window, processId);
}

BOOL FakeCaptureRuntime::IsWindow(HWND window) { return !log.Fails("IsWindow") && TestPlatform::IsWindow(window); }

BOOL FakeCaptureRuntime::IsWindowVisible(HWND window)
{
    return !log.Fails("IsWindowVisible") && TestPlatform::IsWindowVisible(window);
}

BOOL FakeCaptureRuntime::IsIconic(HWND window) { return !log.Fails("IsIconic") && TestPlatform::IsIconic(window); }

// A displayAffinity of WDA_NONE means no override, and the window's own value goes through; any
// other setting replaces it. The query itself has to succeed in both cases.
BOOL FakeCaptureRuntime::GetWindowDisplayAffinity(HWND window, DWORD* affinity)
{
    if (log.Fails("GetWindowDisplayAffinity") || !TestPlatform::GetWindowDisplayAffinity(window, affinity)) {
        return FALSE;
    }
    *affinity = displayAffinity == WDA_NONE ? *affinity : displayAffinity;
    return TRUE;
}

HMONITOR FakeCaptureRuntime::MonitorFromWindow(HWND window, DWORD flags)
{
    return log.Fails("MonitorFromWindow") ? nullptr : TestPlatform::MonitorFromWindow(window, flags);
}

BOOL FakeCaptureRuntime::GetMonitorInfoW(HMONITOR monitor, MONITORINFO* info)
{
    // The real function reports its reason through the last error, so the injected failure sets
    // one too.
    if (log.Fails("GetMonitorInfoW")) {
        ::SetLastError(ERROR_INVALID_STATE);
        return FALSE;
    }
    return TestPlatform::GetMonitorInfoW(monitor, info);
}

LONG FakeCaptureRuntime::GetDisplayConfigBufferSizes(UINT32 flags, UINT32* pathCount, UINT32* modeCount)
{
    // The display configuration functions return their error code directly, so no last error is
    // set here.
    return log.Fails("GetDisplayConfigBufferSizes")
               ? ERROR_INVALID_STATE
               : TestPlatform::GetDisplayConfigBufferSizes(flags, pathCount, modeCount);
}

LONG FakeCaptureRuntime::QueryDisplayConfig(UINT32 flags, UINT32* pathCount, DISPLAYCONFIG_PATH_INFO* paths,
                                            UINT32* modeCount, DISPLAYCONFIG_MODE_INFO* modes,
                                            DISPLAYCONFIG_TOPOLOGY_ID* topology)
{
    return log.Fails("QueryDisplayConfig")
               ? ERROR_INVALID_STATE
               : TestPlatform::QueryDisplayConfig(flags, pathCount, paths, modeCount, modes, topology);
}

HANDLE FakeCaptureRuntime::OpenProcess(DWORD access, BOOL inheritHandle, DWORD processId)
{
    if (log.Fails("OpenProcess")) {
        ::SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    HANDLE process = TestPlatform::OpenProcess(access, inheritHandle, processId);
    // Decides under which name later GetWindowThreadProcessId calls are counted, until CloseHandle
    // clears it again.
    processOpen_ = process != nullptr;
    return process;
}

HRESULT FakeCaptureRuntime::CoInitializeEx(void* reserved, DWORD coInit)
{
    if (log.Fails("CoInitializeEx")) {
        return kFault;
    }
    HRESULT hr = TestPlatform::CoInitializeEx(reserved, coInit);
    // S_FALSE, for a thread already initialised, counts as a join as well, because COM wants it
    // balanced by CoUninitialize too. A refusal such as RPC_E_CHANGED_MODE is not counted.
    if (SUCCEEDED(hr)) {
        ++apartmentJoins;
    }
    return hr;
}

HRESULT FakeCaptureRuntime::WindowsCreateStringReference(PCWSTR text, UINT32 length, HSTRING_HEADER* header,
                                                         HSTRING* string)
{
    return log.Fails("WindowsCreateStringReference")
               ? kFault
               : TestPlatform::WindowsCreateStringReference(text, length, header, string);
}

// Each late delivery waits on a signal of its own, given once: a later call's
// late frame is late again.
void FakeCaptureRuntime::DeliverLateFrame()
{
    std::lock_guard lock(eventsMutex_);
    for (HANDLE late : lateFrames_) {
        ::SetEvent(late);
    }
    // Each thread closes its signal once woken, so the handles have to be forgotten here; setting
    // one again could hit a closed or reused handle.
    lateFrames_.clear();
}

// Blocks until every delivery thread has ended. A thread with a late frame ends soon only if
// DeliverLateFrame has been called first.
void FakeCaptureRuntime::JoinDeliveries()
{
    for (auto& delivery : deliveries_) {
        delivery.join();
    }
    deliveries_.clear();
}

LONG FakeCaptureRuntime::DisplayConfigGetDeviceInfo(DISPLAYCONFIG_DEVICE_INFO_HEADER* request)
{
    // Counted by the request: each has an outcome of its own.
    const char* point = request->type == DISPLAYCONFIG_DEVICE_INFO_GET_SOURCE_NAME
                            ? "DisplayConfigGetDeviceInfo(source name)"
                        : request->type == DISPLAYCONFIG_DEVICE_INFO_GET_ADVANCED_COLOR_INFO
                            ? "DisplayConfigGetDeviceInfo(advanced colour)"
                            : "DisplayConfigGetDeviceInfo(another request)";
    if (log.Fails(point)) {
        return ERROR_INVALID_STATE;
    }
    if (request->type == DISPLAYCONFIG_DEVICE_INFO_GET_ADVANCED_COLOR_INFO) {
        if (advancedColourResult != ERROR_SUCCESS) {
            return advancedColourResult;
        }
        // Bit 0 says that advanced colour is supported and bit 1 that it is enabled, so 0x1
        // describes a display that could use it but has it switched off.
        reinterpret_cast<DISPLAYCONFIG_GET_ADVANCED_COLOR_INFO*>(request)->value = advancedColourEnabled ? 0x3 : 0x1;
        return ERROR_SUCCESS;
    }
    // Always answered from the test's setting, in the API's thousandths of 80 nits: 2500 would
    // mean 200 nits. For faults it is counted as another request.
    if (request->type == DISPLAYCONFIG_DEVICE_INFO_GET_SDR_WHITE_LEVEL) {
        reinterpret_cast<DISPLAYCONFIG_SDR_WHITE_LEVEL*>(request)->SDRWhiteLevel = sdrWhiteLevel;
        return ERROR_SUCCESS;
    }
    return TestPlatform::DisplayConfigGetDeviceInfo(request);
}

HRESULT FakeCaptureRuntime::RoGetActivationFactory(HSTRING classId, REFIID iid, void** factory)
{
    *factory = nullptr;
    if (auto fault = log.Fault("RoGetActivationFactory")) {
        return fault == FaultKind::FailingResult ? kFault : S_OK;
    }
    const std::wstring name = ClassName(classId);
    {
        // Counted before the configured failures are looked up, so refused activations are
        // included, while those stopped by an injected fault are not.
        std::lock_guard lock(activationMutex);
        ++activations[name];
    }
    if (auto failure = activationFailures.find(name); failure != activationFailures.end()) {
        return failure->second;
    }
    // Each activation makes a new factory. The temporary lets go of its reference at the end of
    // the statement, so the one given out by the query is what keeps the factory alive.
    if (name == abi::kGraphicsCaptureSessionClass) {
        return MakeFake<FakeSessionStatics>(*this)->QueryUncounted(iid, factory);
    }
    if (name == abi::kGraphicsCaptureItemClass) {
        return MakeFake<FakeItemInterop>(*this)->QueryUncounted(iid, factory);
    }
    if (name == abi::kDirect3D11CaptureFramePoolClass) {
        return MakeFake<FakeFramePoolStatics>(*this)->QueryUncounted(iid, factory);
    }
    return REGDB_E_CLASSNOTREG;
}

HRESULT FakeCaptureRuntime::D3D11CreateDevice(IDXGIAdapter* adapter, D3D_DRIVER_TYPE driverType, HMODULE software,
                                              UINT flags, const D3D_FEATURE_LEVEL* featureLevels,
                                              UINT featureLevelCount, UINT sdkVersion, ID3D11Device** device,
                                              D3D_FEATURE_LEVEL* featureLevel, ID3D11DeviceContext** immediateContext)
{
    // Noted before anything can fail, so a test can check the arguments of a refused creation as
    // well.
    deviceRequest = {true, adapter == nullptr, driverType, flags, featureLevels == nullptr && featureLevelCount == 0};
    *device = nullptr;
    *immediateContext = nullptr;
    if (auto fault = log.Fault("D3D11CreateDevice")) {
        return fault == FaultKind::FailingResult ? kFault : S_OK;
    }
    if (FAILED(createDeviceResult)) {
        return createDeviceResult;
    }
    HRESULT hr = TestPlatform::D3D11CreateDevice(adapter, driverType, software, flags, featureLevels, featureLevelCount,
                                                 sdkVersion, device, featureLevel, immediateContext);
    // Watched from the moment it exists, before the caller has it, so everything the call makes on
    // the device is seen. The list is locked because ReleaseDevices walks and empties it.
    if (SUCCEEDED(hr) && *device && *immediateContext) {
        std::lock_guard lock(devicesMutex_);
        devices_.push_back(std::make_unique<WatchedDevice>(*device, *immediateContext, d3d11Watch_));
    }
    return hr;
}

HRESULT FakeCaptureRuntime::CreateDirect3D11DeviceFromDXGIDevice(IDXGIDevice* dxgiDevice, IInspectable** graphicsDevice)
{
    *graphicsDevice = nullptr;
    if (auto fault = log.Fault("CreateDirect3D11DeviceFromDXGIDevice")) {
        return fault == FaultKind::FailingResult ? kFault : S_OK;
    }
    dxgiDeviceQueried = dxgiDevice != nullptr;
    // With deliverDeviceObject off and a successful result, the caller gets success together with
    // a null object.
    if (FAILED(deviceFromDxgiResult) || !deliverDeviceObject) {
        return deviceFromDxgiResult;
    }
    // The caller keeps its own reference, so the fake device needs one more for attach to take
    // over.
    dxgiDevice->AddRef();
    com_ptr<IDXGIDevice> held;
    held.attach(dxgiDevice);
    *graphicsDevice = static_cast<abi::IDirect3DDevice*>(MakeFake<FakeDirect3DDevice>(log, std::move(held)).detach());
    return S_OK;
}

HANDLE FakeCaptureRuntime::CreateEventW(SECURITY_ATTRIBUTES* attributes, BOOL manualReset, BOOL initialState,
                                        LPCWSTR name)
{
    eventRequest = {true, attributes == nullptr, manualReset, initialState, name == nullptr};
    if (log.Fails("CreateEventW")) {
        ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // Lets a test choose the exact last error, where the injected fault above has a fixed one.
    if (eventCreationError) {
        ::SetLastError(*eventCreationError);
        return nullptr;
    }
    HANDLE event = TestPlatform::CreateEventW(attributes, manualReset, initialState, name);
    std::lock_guard lock(eventsMutex_);
    frameEvent = event;
    // Membership in this set is how WaitForSingleObject and CloseHandle tell a frame event from a
    // process handle.
    openFrameEvents_.insert(event);
    return event;
}

bool FakeCaptureRuntime::IsOpenFrameEvent(HANDLE handle)
{
    // Takes eventsMutex_ itself, so CloseHandle asks first and locks afterwards. Null is turned
    // away even if a failed creation has put it in the set.
    std::lock_guard lock(eventsMutex_);
    return handle && openFrameEvents_.contains(handle);
}

DWORD FakeCaptureRuntime::WaitForSingleObject(HANDLE handle, DWORD milliseconds)
{
    const bool frameWait = IsOpenFrameEvent(handle);
    if (log.Fails(frameWait ? "WaitForSingleObject(frame event)" : "WaitForSingleObject(process)")) {
        return WAIT_FAILED;
    }
    if (!frameWait) {
        return TestPlatform::WaitForSingleObject(handle, milliseconds);
    }
    log.Add("wait");
    // Holds the limit the call asked for, whatever wait is really done below. With delivery Never
    // and a limit of 2000, this is 2000 while the real wait is 0; an event that is already set
    // still satisfies a wait of 0.
    frameWaitMilliseconds = milliseconds;
    if (frameWaitResult) {
        return *frameWaitResult;
    }
    // A delivery before the wait has set the event by now, or never will: the
    // limit is recorded, and the wait itself need not be long.
    const bool noFrameToCome = delivery == FrameDelivery::BeforeTheWait || delivery == FrameDelivery::Never;
    return TestPlatform::WaitForSingleObject(handle, noFrameToCome ? 0 : milliseconds);
}

BOOL FakeCaptureRuntime::CloseHandle(HANDLE handle)
{
    // A failing close still closes: the call cannot act on the answer, and
    // the sweep is after what the call does, not a leak of its own making.
    const bool fails = log.Fails("CloseHandle");
    if (handle && handle == openedProcess()) {
        log.Add("close process handle");
        processOpen_ = false;
    } else if (IsOpenFrameEvent(handle)) {
        log.Add("close event");
        std::lock_guard lock(eventsMutex_);
        openFrameEvents_.erase(handle); // its value may be another handle's next
    }
    // The bookkeeping comes before the real close. Afterwards another thread's CreateEventW could
    // get the same value, and a late erase would remove that new event from the set.
    const BOOL closed = TestPlatform::CloseHandle(handle);
    return fails ? FALSE : closed;
}

BOOL FakeCaptureRuntime::SetEvent(HANDLE event)
{
    BOOL set = !log.Fails("SetEvent") && TestPlatform::SetEvent(event);
    // Counts attempts, failed ones included: 3 here with 1 in failedEventSets means that two
    // events were really set.
    ++eventsSet;
    if (!set) {
        ++failedEventSets;
    }
    return set;
}

void FakeCaptureRuntime::CoUninitialize()
{
    log.Add("CoUninitialize");
    // Compared with apartmentJoins, this shows whether each successful CoInitializeEx was
    // balanced.
    ++apartmentLeaves;
    TestPlatform::CoUninitialize();
}

void* FakeCaptureRuntime::CoTaskMemAlloc(SIZE_T size)
{
    if (failTaskMemAlloc || log.Fails("CoTaskMemAlloc")) {
        return nullptr;
    }
    void* memory = TestPlatform::CoTaskMemAlloc(size);
    // The size is kept even if the real allocation fails, but an allocation the test made fail
    // leaves the earlier value in place.
    lastAllocationSize = size;
    if (memory) {
        ++taskMemAllocs;
    }
    return memory;
}

void FakeCaptureRuntime::CoTaskMemFree(void* memory)
{
    // Freeing null is allowed and does nothing, so it is neither logged nor counted, and
    // taskMemFrees can be matched against taskMemAllocs.
    if (memory) {
        log.Add("free pixels");
        ++taskMemFrees;
    }
    TestPlatform::CoTaskMemFree(memory);
}

HRESULT FakeCaptureRuntime::CoIncrementMTAUsage(CO_MTA_USAGE_COOKIE* cookie)
{
    if (log.Fails("CoIncrementMTAUsage")) {
        return kFault;
    }
    if (FAILED(apartmentHoldResult)) {
        return apartmentHoldResult;
    }
    const HRESULT hr = TestPlatform::CoIncrementMTAUsage(cookie);
    // A balance and not a total: CoDecrementMTAUsage takes one off, so a value above 0 means the
    // apartment is still being held.
    if (SUCCEEDED(hr)) {
        ++apartmentHolds;
    }
    return hr;
}

HRESULT FakeCaptureRuntime::CoDecrementMTAUsage(CO_MTA_USAGE_COOKIE cookie)
{
    --apartmentHolds;
    return TestPlatform::CoDecrementMTAUsage(cookie);
}

BOOL FakeCaptureRuntime::GetModuleHandleExW(DWORD flags, LPCWSTR name, HMODULE* module)
{
    if (log.Fails("GetModuleHandleExW")) {
        return FALSE;
    }
    const BOOL pinned = TestPlatform::GetModuleHandleExW(flags, name, module);
    // Other lookups are not counted. A pinned module stays loaded until the process ends, so there
    // is no matching release to track.
    if (pinned && (flags & GET_MODULE_HANDLE_EX_FLAG_PIN) != 0) {
        ++modulePins;
    }
    return pinned;
}

// Looked up by the double's name, which is "frame", "session" or "pool"; a name without an entry
// closes with S_OK.
HRESULT FakeCaptureRuntime::CloseResult(const std::string& object)
{
    auto failure = closeFailures.find(object);
    return failure == closeFailures.end() ? S_OK : failure->second;
}

void FakeCaptureRuntime::StartDeliveries(com_ptr<abi::IFrameArrivedHandler> handler)
{
    if (!handler || delivery == FrameDelivery::Never) {
        return;
    }
    // Invoked on the caller's thread, inside StartCapture, so the handler has finished before the
    // call gets as far as waiting.
    if (delivery == FrameDelivery::BeforeTheWait) {
        handler->Invoke(nullptr, nullptr);
        return;
    }
    // Five frames for Repeatedly and one for the other threaded modes; AlsoAfterReturn adds its
    // late one after that.
    const int frames = delivery == FrameDelivery::Repeatedly ? 5 : 1;
    // The thread owns its late signal and closes it; the runtime only sets it.
    HANDLE late = nullptr;
    if (delivery == FrameDelivery::AlsoAfterReturn) {
        // The global function is used and not the member of the same name, which would record this
        // signal as the call's frame event and could fail by injection.
        late = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        std::lock_guard lock(eventsMutex_);
        lateFrames_.push_back(late);
    }
    // Like the platform, the delivering thread holds its own reference to the
    // handler while it invokes it, and lets go of it on that thread.
    deliveries_.emplace_back([handler = std::move(handler), frames, late]() mutable {
        for (int i = 0; i < frames; ++i) {
            // The pause comes before each frame, so StartCapture can return first and five frames
            // are spread over some 50 milliseconds.
            Sleep(10);
            handler->Invoke(nullptr, nullptr);
        }
        // Waits for DeliverLateFrame, or 30 seconds at most, and then invokes the handler either
        // way. The handler must therefore cope with a frame that arrives after the call has
        // returned.
        if (late) {
            ::WaitForSingleObject(late, 30000);
            ::CloseHandle(late);
            handler->Invoke(nullptr, nullptr);
        }
    });
}

} // namespace kestrin::test
