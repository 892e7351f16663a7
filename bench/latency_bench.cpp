// Times whole capture calls, from the argument checks to the returned pixels,
// at three frame sizes, through the capture-runtime doubles with the real
// D3D11 device under Wine, and sets against them the parts of a call that are
// not the library's own, each timed alone in the same run:
//   - D3D11CreateDevice (hardware, BGRA support) and its Release;
//   - the GPU copy into a staging texture, Map and Unmap, on a new device as
//     in the call (wined3d does much setting up on a device's first copy);
//   - the row copy into a fresh CoTaskMemAlloc buffer;
//   - the doubles' frame texture (a CPU pattern fill, then CreateTexture2D
//     with it as initial data): the real runtime hands the frame over made,
//     so this is test cost, not library cost.
// What the call costs beyond them is the residual. Under Wine the device's
// making, first use and Release vary by tens of milliseconds from one call to
// the next, far more than 1% of a call, so two things narrow it down: the
// platform calls are timed inside the calls, to show how much of the residual
// is Wine's; and the same call is made on a device lent to it that has read
// back before, where what is left after its parts is small enough to measure.
//
// The calling thread holds the multithreaded apartment for the whole run, as
// a host that captures repeatedly would; the call's own join is then only a
// reference on it.
#include <windows.h>
#include <objbase.h>
#include <d3d11.h>

#include "capture_call.h"
#include "com_ptr.h"
#include "pixel_rows.h"
#include "support/capture_outputs.h"
#include "support/fake_capture_runtime.h"
#include "support/test_window.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <type_traits>
#include <exception>
#include <vector>

namespace {

using kestrin::com_ptr;
using kestrin::test::FakeCaptureRuntime;

struct FrameSize {
    int width, height;
    int rounds;
};
// Fewer rounds at 4K: each one makes and reads back four 66 MB frames.
constexpr FrameSize kFrameSizes[] = {{64, 48, 25}, {1920, 1080, 25}, {3840, 2160, 11}};
constexpr double kTargetShare = 0.01;

class Clock {
public:
    Clock()
    {
        LARGE_INTEGER frequency;
        QueryPerformanceFrequency(&frequency);
        msPerTick_ = 1000.0 / static_cast<double>(frequency.QuadPart);
    }
    static LONGLONG Now() noexcept
    {
        LARGE_INTEGER counter;
        QueryPerformanceCounter(&counter);
        return counter.QuadPart;
    }
    double Ms(LONGLONG ticks) const noexcept { return static_cast<double>(ticks) * msPerTick_; }

private:
    double msPerTick_;
};

// Runs `step` and adds the time it took to `total`.
template <typename Step>
auto Timed(const Clock& clock, double& total, Step step)
{
    const LONGLONG start = Clock::Now();
    if constexpr (std::is_void_v<decltype(step())>) {
        step();
        total += clock.Ms(Clock::Now() - start);
    } else {
        auto result = step();
        total += clock.Ms(Clock::Now() - start);
        return result;
    }
}

struct Device {
    com_ptr<ID3D11Device> device;
    com_ptr<ID3D11DeviceContext> context;
};

// As the call makes its device: default adapter and feature levels, BGRA.
Device CreateHardwareDevice()
{
    Device made;
    const HRESULT hr = D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, D3D11_CREATE_DEVICE_BGRA_SUPPORT,
                                         nullptr, 0, D3D11_SDK_VERSION, made.device.put(), nullptr,
                                         made.context.put());
    if (FAILED(hr)) {
        made = {};
    }
    return made;
}

// ---------------------------------------------------------------------------
// The platform calls of a capture call, timed where they happen.

enum class PlatformShare { Device, PixelAllocation, Apartment, Checks, EventAndWait, Activation, Count };
constexpr std::size_t kPlatformShares = static_cast<std::size_t>(PlatformShare::Count);
using PlatformTicks = std::array<LONGLONG, kPlatformShares>;

// The doubles, with every platform call the capture call makes timed into one
// of a few shares, by two counter reads around it.
class TimedRuntime final : public FakeCaptureRuntime {
public:
    PlatformTicks ticks{};
    // When set, D3D11CreateDevice hands the call this device (and its
    // context) instead of making one.
    const Device* lentDevice = nullptr;

    DWORD GetWindowThreadProcessId(HWND window, DWORD* processId) override
    {
        const Probe probe{*this, PlatformShare::Checks};
        return FakeCaptureRuntime::GetWindowThreadProcessId(window, processId);
    }
    BOOL IsWindow(HWND window) override
    {
        const Probe probe{*this, PlatformShare::Checks};
        return FakeCaptureRuntime::IsWindow(window);
    }
    BOOL IsWindowVisible(HWND window) override
    {
        const Probe probe{*this, PlatformShare::Checks};
        return FakeCaptureRuntime::IsWindowVisible(window);
    }
    BOOL IsIconic(HWND window) override
    {
        const Probe probe{*this, PlatformShare::Checks};
        return FakeCaptureRuntime::IsIconic(window);
    }
    BOOL GetWindowDisplayAffinity(HWND window, DWORD* affinity) override
    {
        const Probe probe{*this, PlatformShare::Checks};
        return FakeCaptureRuntime::GetWindowDisplayAffinity(window, affinity);
    }
    HMONITOR MonitorFromWindow(HWND window, DWORD flags) override
    {
        const Probe probe{*this, PlatformShare::Checks};
        return FakeCaptureRuntime::MonitorFromWindow(window, flags);
    }
    BOOL GetMonitorInfoW(HMONITOR monitor, MONITORINFO* info) override
    {
        const Probe probe{*this, PlatformShare::Checks};
        return FakeCaptureRuntime::GetMonitorInfoW(monitor, info);
    }
    LONG GetDisplayConfigBufferSizes(UINT32 flags, UINT32* pathCount, UINT32* modeCount) override
    {
        const Probe probe{*this, PlatformShare::Checks};
        return FakeCaptureRuntime::GetDisplayConfigBufferSizes(flags, pathCount, modeCount);
    }
    LONG QueryDisplayConfig(UINT32 flags, UINT32* pathCount, DISPLAYCONFIG_PATH_INFO* paths, UINT32* modeCount,
                            DISPLAYCONFIG_MODE_INFO* modes, DISPLAYCONFIG_TOPOLOGY_ID* topology) override
    {
        const Probe probe{*this, PlatformShare::Checks};
        return FakeCaptureRuntime::QueryDisplayConfig(flags, pathCount, paths, modeCount, modes, topology);
    }
    LONG DisplayConfigGetDeviceInfo(DISPLAYCONFIG_DEVICE_INFO_HEADER* request) override
    {
        const Probe probe{*this, PlatformShare::Checks};
        return FakeCaptureRuntime::DisplayConfigGetDeviceInfo(request);
    }
    HANDLE OpenProcess(DWORD access, BOOL inheritHandle, DWORD processId) override
    {
        const Probe probe{*this, PlatformShare::Checks};
        return FakeCaptureRuntime::OpenProcess(access, inheritHandle, processId);
    }
    DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) override
    {
        const Probe probe{*this, PlatformShare::EventAndWait};
        return FakeCaptureRuntime::WaitForSingleObject(handle, milliseconds);
    }
    BOOL CloseHandle(HANDLE handle) override
    {
        const Probe probe{*this, PlatformShare::EventAndWait};
        return FakeCaptureRuntime::CloseHandle(handle);
    }
    HANDLE CreateEventW(SECURITY_ATTRIBUTES* attributes, BOOL manualReset, BOOL initialState,
                        LPCWSTR name) override
    {
        const Probe probe{*this, PlatformShare::EventAndWait};
        return FakeCaptureRuntime::CreateEventW(attributes, manualReset, initialState, name);
    }
    BOOL SetEvent(HANDLE event) override
    {
        const Probe probe{*this, PlatformShare::EventAndWait};
        return FakeCaptureRuntime::SetEvent(event);
    }
    DWORD GetLastError() override
    {
        const Probe probe{*this, PlatformShare::EventAndWait};
        return FakeCaptureRuntime::GetLastError();
    }
    HRESULT CoInitializeEx(void* reserved, DWORD coInit) override
    {
        const Probe probe{*this, PlatformShare::Apartment};
        return FakeCaptureRuntime::CoInitializeEx(reserved, coInit);
    }
    void CoUninitialize() override
    {
        const Probe probe{*this, PlatformShare::Apartment};
        FakeCaptureRuntime::CoUninitialize();
    }
    void* CoTaskMemAlloc(SIZE_T size) override
    {
        const Probe probe{*this, PlatformShare::PixelAllocation};
        return FakeCaptureRuntime::CoTaskMemAlloc(size);
    }
    void CoTaskMemFree(void* memory) override
    {
        const Probe probe{*this, PlatformShare::PixelAllocation};
        FakeCaptureRuntime::CoTaskMemFree(memory);
    }
    HRESULT WindowsCreateStringReference(PCWSTR text, UINT32 length, HSTRING_HEADER* header,
                                         HSTRING* string) override
    {
        const Probe probe{*this, PlatformShare::Activation};
        return FakeCaptureRuntime::WindowsCreateStringReference(text, length, header, string);
    }
    HRESULT RoGetActivationFactory(HSTRING classId, REFIID iid, void** factory) override
    {
        const Probe probe{*this, PlatformShare::Activation};
        return FakeCaptureRuntime::RoGetActivationFactory(classId, iid, factory);
    }
    HRESULT D3D11CreateDevice(IDXGIAdapter* adapter, D3D_DRIVER_TYPE driverType, HMODULE software, UINT flags,
                              const D3D_FEATURE_LEVEL* featureLevels, UINT featureLevelCount, UINT sdkVersion,
                              ID3D11Device** device, D3D_FEATURE_LEVEL* featureLevel,
                              ID3D11DeviceContext** immediateContext) override
    {
        const Probe probe{*this, PlatformShare::Device};
        if (lentDevice) {
            return LendDevice(device, featureLevel, immediateContext);
        }
        return FakeCaptureRuntime::D3D11CreateDevice(adapter, driverType, software, flags, featureLevels,
                                                     featureLevelCount, sdkVersion, device, featureLevel,
                                                     immediateContext);
    }
    HRESULT CreateDirect3D11DeviceFromDXGIDevice(IDXGIDevice* dxgiDevice, IInspectable** graphicsDevice) override
    {
        const Probe probe{*this, PlatformShare::Device};
        return FakeCaptureRuntime::CreateDirect3D11DeviceFromDXGIDevice(dxgiDevice, graphicsDevice);
    }

private:
    HRESULT LendDevice(ID3D11Device** device, D3D_FEATURE_LEVEL* featureLevel, ID3D11DeviceContext** context)
    {
        if (device) {
            *device = lentDevice->device.get();
            (*device)->AddRef();
        }
        if (featureLevel) {
            *featureLevel = lentDevice->device->GetFeatureLevel();
        }
        if (context) {
            *context = lentDevice->context.get();
            (*context)->AddRef();
        }
        return S_OK;
    }

    // Adds the time from its making to its end to one share.
    class Probe {
    public:
        Probe(TimedRuntime& runtime, PlatformShare share) noexcept
            : ticks_(runtime.ticks[static_cast<std::size_t>(share)]), start_(Clock::Now())
        {
        }
        ~Probe() { ticks_ += Clock::Now() - start_; }
        Probe(const Probe&) = delete;
        Probe& operator=(const Probe&) = delete;

    private:
        LONGLONG& ticks_;
        LONGLONG start_;
    };
};

// ---------------------------------------------------------------------------
// Pixels.

struct TaskMemFree {
    void operator()(BYTE* block) const noexcept { ::CoTaskMemFree(block); }
};
using TaskMemBuffer = std::unique_ptr<BYTE, TaskMemFree>;

// The corners and the middle hold the doubles' pattern: the call (or the
// replay of its read-back) copied the right texels to the right place.
bool HoldsPattern(const BYTE* pixels, int width, int height) noexcept
{
    const UINT right = static_cast<UINT>(width - 1), bottom = static_cast<UINT>(height - 1);
    const std::array<std::array<UINT, 2>, 5> spots{
        {{0, 0}, {right, 0}, {0, bottom}, {right, bottom}, {right / 2, bottom / 2}}};
    return std::all_of(spots.begin(), spots.end(), [&](const std::array<UINT, 2>& spot) {
        const std::size_t offset = (std::size_t{spot[1]} * static_cast<std::size_t>(width) + spot[0]) * 8;
        for (UINT channel = 0; channel < 4; ++channel) {
            UINT16 value;
            std::memcpy(&value, pixels + offset + channel * 2, sizeof value);
            if (value != kestrin::test::PatternValue(spot[0], spot[1], channel)) {
                return false;
            }
        }
        return true;
    });
}

// ---------------------------------------------------------------------------
// The parts, each timed alone.

// Waits, untimed, until the device has done all the work queued on it:
// wined3d runs it on a thread of its own, and what one call or read-back on
// the lent device left queued would otherwise be paid by the next.
void Drain(const Device& device)
{
    D3D11_QUERY_DESC description{D3D11_QUERY_EVENT, 0};
    com_ptr<ID3D11Query> done;
    if (FAILED(device.device->CreateQuery(&description, done.put()))) {
        return;
    }
    device.context->End(done.get());
    BOOL finished = FALSE;
    while (device.context->GetData(done.get(), &finished, sizeof finished, 0) == S_FALSE) {
        Sleep(0);
    }
}

struct DeviceSample {
    double createMs = 0, releaseMs = 0;
    bool made = false;
};

// A device made and let go of, never used.
DeviceSample TimeUnusedDevice(const Clock& clock)
{
    DeviceSample sample;
    Device device = Timed(clock, sample.createMs, CreateHardwareDevice);
    sample.made = static_cast<bool>(device.device);
    Timed(clock, sample.releaseMs, [&] { device = {}; });
    return sample;
}

// The doubles' own frame texture (an empty owner if it cannot be made).
com_ptr<ID3D11Texture2D> MakePatternTexture(ID3D11Device* device, UINT width, UINT height)
{
    try {
        return kestrin::test::MakePatternTexture(device, width, height, DXGI_FORMAT_R16G16B16A16_FLOAT);
    } catch (const std::exception&) {
        return {};
    }
}

// As the call makes it: the frame texture's description, CPU-readable.
com_ptr<ID3D11Texture2D> CreateStagingTexture(ID3D11Device* device, ID3D11Texture2D* frame)
{
    D3D11_TEXTURE2D_DESC description{};
    frame->GetDesc(&description);
    description.Usage = D3D11_USAGE_STAGING;
    description.BindFlags = 0;
    description.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    description.MiscFlags = 0;
    com_ptr<ID3D11Texture2D> staging;
    if (FAILED(device->CreateTexture2D(&description, nullptr, staging.put()))) {
        staging.reset();
    }
    return staging;
}

struct ReadBackSample {
    DeviceSample device;       // on a new device: made before, let go of after
    double frameTextureMs = 0; // the doubles' texture: make and release
    double stagingMs = 0;      // the staging texture: make and release
    double gpuMs = 0;          // CopyResource + Map, then Unmap
    double rowsMs = 0;         // CoTaskMemAlloc + CopyPixelRows
    double freeMs = 0;         // the caller's CoTaskMemFree
    bool correct = false;
};

// The read-back of one frame in the call's order, each part timed on its own.
void ReadBack(const Device& device, int width, int height, const Clock& clock, ReadBackSample& sample)
{
    com_ptr<ID3D11Texture2D> frame = Timed(clock, sample.frameTextureMs, [&] {
        return MakePatternTexture(device.device.get(), static_cast<UINT>(width), static_cast<UINT>(height));
    });
    if (!frame) {
        return;
    }
    com_ptr<ID3D11Texture2D> staging =
        Timed(clock, sample.stagingMs, [&] { return CreateStagingTexture(device.device.get(), frame.get()); });
    if (!staging) {
        return;
    }
    D3D11_MAPPED_SUBRESOURCE mapped{};
    const HRESULT mappedResult = Timed(clock, sample.gpuMs, [&] {
        device.context->CopyResource(staging.get(), frame.get());
        return device.context->Map(staging.get(), 0, D3D11_MAP_READ, 0, &mapped);
    });
    if (FAILED(mappedResult)) {
        return;
    }
    TaskMemBuffer pixels = Timed(clock, sample.rowsMs, [&] {
        const auto size = static_cast<SIZE_T>(kestrin::PixelBufferSize(width, height));
        TaskMemBuffer buffer{static_cast<BYTE*>(::CoTaskMemAlloc(size))};
        if (buffer) {
            kestrin::CopyPixelRows(buffer.get(), static_cast<const BYTE*>(mapped.pData), mapped.RowPitch, width,
                                   height);
        }
        return buffer;
    });
    Timed(clock, sample.gpuMs, [&] { device.context->Unmap(staging.get(), 0); });

    sample.correct = pixels && HoldsPattern(pixels.get(), width, height);
    Timed(clock, sample.freeMs, [&] { pixels.reset(); });
    // The call lets go of the staging texture first, then of the frame's.
    Timed(clock, sample.stagingMs, [&] { staging.reset(); });
    Timed(clock, sample.frameTextureMs, [&] { frame.reset(); });
}

// As in the call, which makes a device of its own every time.
ReadBackSample TimeReadBackOnNewDevice(int width, int height, const Clock& clock)
{
    ReadBackSample sample;
    Device device = Timed(clock, sample.device.createMs, CreateHardwareDevice);
    sample.device.made = static_cast<bool>(device.device);
    if (!sample.device.made) {
        return sample;
    }
    ReadBack(device, width, height, clock, sample);
    Timed(clock, sample.device.releaseMs, [&] { device = {}; });
    return sample;
}

// On a device that has read back frames before.
ReadBackSample TimeReadBackOnWarmDevice(const Device& device, int width, int height, const Clock& clock)
{
    ReadBackSample sample;
    ReadBack(device, width, height, clock, sample);
    return sample;
}

// ---------------------------------------------------------------------------
// The whole call.

struct CallSample {
    double ms = 0;
    std::array<double, kPlatformShares> platformMs{};
    bool correct = false;

    double share(PlatformShare which) const { return platformMs[static_cast<std::size_t>(which)]; }
    // The platform calls other than the device and the pixel allocation, whose
    // counterparts are timed alone.
    double otherPlatformMs() const
    {
        return share(PlatformShare::Apartment) + share(PlatformShare::Checks) + share(PlatformShare::EventAndWait) +
               share(PlatformShare::Activation);
    }
};

CallSample TimeCaptureCall(TimedRuntime& runtime, kestrin::test::TestFactoryCache& factories, HWND window, int width,
                           int height, const Clock& clock)
{
    BYTE* returned = nullptr;
    int returnedWidth = 0, returnedHeight = 0;
    float sdrWhiteLevel = 0;
    runtime.ticks = {};
    const LONGLONG start = Clock::Now();
    const HRESULT hr = kestrin::CaptureWindow(kestrin::test::ServicesOf(runtime, factories), window, GetCurrentProcessId(), &returned,
                                              &returnedWidth, &returnedHeight, &sdrWhiteLevel);
    const LONGLONG end = Clock::Now();
    const TaskMemBuffer pixels{returned};

    CallSample sample;
    sample.ms = clock.Ms(end - start);
    for (std::size_t share = 0; share < kPlatformShares; ++share) {
        sample.platformMs[share] = clock.Ms(runtime.ticks[share]);
    }
    sample.correct = SUCCEEDED(hr) && returnedWidth == width && returnedHeight == height && pixels &&
                     HoldsPattern(pixels.get(), width, height);
    if (!sample.correct) {
        std::fprintf(stderr, "capture at %dx%d: 0x%08lx, %dx%d\n", width, height, static_cast<unsigned long>(hr),
                     returnedWidth, returnedHeight);
    }
    return sample; // the buffer is freed here, after the timed region
}

// ---------------------------------------------------------------------------
// Results.

// A time and its uncertainty (about two standard errors); differences add the
// uncertainties in quadrature.
struct Estimate {
    double ms = 0, error = 0;
};

Estimate operator-(Estimate a, Estimate b) { return {a.ms - b.ms, std::hypot(a.error, b.error)}; }
Estimate operator+(Estimate a, Estimate b) { return {a.ms + b.ms, std::hypot(a.error, b.error)}; }

struct Stat {
    double median = 0, min = 0;
    double error = 0; // two standard errors of the median, from the median absolute deviation
    Estimate estimate() const { return {median, error}; }
    Estimate fastest() const { return {min, 0}; }
};

double MedianOfSorted(const std::vector<double>& sorted)
{
    const std::size_t middle = sorted.size() / 2;
    return sorted.size() % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

Stat Summarise(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const double median = MedianOfSorted(values);
    std::vector<double> deviations;
    for (double value : values) {
        deviations.push_back(std::fabs(value - median));
    }
    std::sort(deviations.begin(), deviations.end());
    // sigma ~ 1.4826 MAD for a normal spread; the median's standard error is
    // ~ 1.2533 sigma / sqrt(n).
    const double sigma = 1.4826 * MedianOfSorted(deviations);
    const double error = 2 * 1.2533 * sigma / std::sqrt(static_cast<double>(values.size()));
    return {median, values.front(), error};
}

template <typename Sample, typename Field>
Stat Summarise(const std::vector<Sample>& samples, Field field)
{
    std::vector<double> values;
    for (const Sample& sample : samples) {
        values.push_back(field(sample));
    }
    return Summarise(std::move(values));
}

struct SizeResult {
    // The call as a host makes it.
    Stat call;
    Stat callDevice;    // its own D3D11CreateDevice, timed inside it
    Stat otherPlatform; // its other platform calls, timed inside it
    Stat apartment, checks, eventAndWait;
    // Timed alone.
    Stat device;        // an unused device, made and let go of
    Stat unusedRelease; // the Release of that device
    Stat usedRelease;   // the Release of a device that has read back a frame
    Stat gpu, rows, frameTexture, staging, free; // the read-back on a new device
    // The call on a lent device, and the read-back alone on that device.
    Stat lentCall, lentOtherPlatform;
    Stat warmGpu, warmRows, warmFrameTexture, warmStaging;
};

void PrintRow(const char* name, const Stat& stat)
{
    std::printf("  %-62s %9.3f %9.3f %8.3f\n", name, stat.median, stat.min, stat.error);
}

void PrintEstimate(const char* name, Estimate estimate)
{
    std::printf("  %-62s %9.3f %9s %8.3f\n", name, estimate.ms, "", estimate.error);
}

// Met only when the whole uncertainty lies under the target, missed only
// when it lies over it. A share wholly under zero says the parts alone took
// longer than inside the call, and so says nothing of the target.
void PrintShare(const char* name, Estimate part, double callMs)
{
    const double share = part.ms / callMs, error = part.error / callMs;
    const char* verdict = share - error >= kTargetShare ? "NOT met"
                          : share + error < 0           ? "not resolved, the parts alone add up to more"
                          : share + error < kTargetShare ? "met"
                                                         : "not resolved, the noise is wider than the target";
    std::printf("  %s = %.2f%%", name, 100.0 * share);
    if (error > 0) {
        std::printf(" +- %.2f%%", 100.0 * error);
    }
    std::printf("; target < %.0f%% of a call: %s\n", 100.0 * kTargetShare, verdict);
}

// The call less the parts of it that are not the library's.
Estimate PrintResidual(const SizeResult& r)
{
    PrintRow("full capture call", r.call);
    std::printf("  timed alone, in the same rounds:\n");
    PrintRow("- D3D11CreateDevice (hardware, BGRA) + Release", r.device);
    PrintRow("- GPU copy: CopyResource + Map + Unmap, on a new device", r.gpu);
    PrintRow("- row copy: CoTaskMemAlloc + CopyPixelRows", r.rows);
    PrintRow("- doubles' frame texture: fill + CreateTexture2D + Release", r.frameTexture);
    const auto residualOf = [&r](Estimate (Stat::*of)() const) {
        return (r.call.*of)() - (r.device.*of)() - (r.gpu.*of)() - (r.rows.*of)() - (r.frameTexture.*of)();
    };
    const Estimate residual = residualOf(&Stat::estimate);
    PrintEstimate("= residual, of the medians", residual);
    PrintShare("library's share = residual / call", residual, r.call.median);
    const Estimate ofMinimums = residualOf(&Stat::fastest);
    PrintEstimate("= residual, of the minimums", ofMinimums);
    PrintShare("library's share = residual / fastest call", ofMinimums, r.call.min);
    return residual;
}

// What of the residual was found in Wine.
void PrintWineShare(const SizeResult& r, Estimate residual)
{
    std::printf("  of the residual, Wine's own:\n");
    PrintRow("- other platform calls, timed inside the calls", r.otherPlatform);
    std::printf("      (COM apartment %.3f, window/process/display checks %.3f, handles/event/wait %.3f)\n",
                r.apartment.median, r.checks.median, r.eventAndWait.median);
    const Estimate usedReleaseExtra = r.usedRelease.estimate() - r.unusedRelease.estimate();
    PrintEstimate("- Release of a device that has read back, beyond an unused one's", usedReleaseExtra);
    PrintRow("- staging texture CreateTexture2D + Release, timed alone", r.staging);
    const Estimate wine = r.otherPlatform.estimate() + usedReleaseExtra + r.staging.estimate();
    PrintEstimate("= Wine's own, together", wine);
    PrintEstimate("residual beyond Wine's own", residual - wine);
    std::printf("  (the call's own D3D11CreateDevice, timed inside it: median %.3f ms, min %.3f)\n",
                r.callDevice.median, r.callDevice.min);
}

// The fixed cost with device creation and wined3d's first-use setup taken
// out: small enough to be measured well, then set against the full call.
void PrintLentDeviceShare(const SizeResult& r)
{
    std::printf("  the same call on a device lent to it that has read back before (no device made,\n"
                "  set up or released in the call), and its parts timed alone on that device:\n");
    PrintRow("call on the lent device", r.lentCall);
    PrintRow("- GPU copy: CopyResource + Map + Unmap", r.warmGpu);
    PrintRow("- row copy: CoTaskMemAlloc + CopyPixelRows", r.warmRows);
    PrintRow("- doubles' frame texture: fill + CreateTexture2D + Release", r.warmFrameTexture);
    PrintRow("- staging texture CreateTexture2D + Release", r.warmStaging);
    PrintRow("- other platform calls, timed inside these calls", r.lentOtherPlatform);
    const auto leftOf = [&r](Estimate (Stat::*of)() const) {
        return (r.lentCall.*of)() - (r.warmGpu.*of)() - (r.warmRows.*of)() - (r.warmFrameTexture.*of)() -
               (r.warmStaging.*of)() - (r.lentOtherPlatform.*of)();
    };
    const Estimate left = leftOf(&Stat::estimate);
    PrintEstimate("= left, of the medians", left);
    PrintShare("against a full call", left, r.call.median);
    const Estimate leftOfMinimums = leftOf(&Stat::fastest);
    PrintEstimate("= left, of the minimums", leftOfMinimums);
    PrintShare("against the fastest full call", leftOfMinimums, r.call.min);
    std::printf("  (what is left is the library's code, the doubles' objects and the COM calls on them)\n");
}

void PrintResult(const FrameSize& size, const SizeResult& r)
{
    std::printf("== %d x %d FP16, %lld bytes of pixels, %d rounds after a warm-up round\n", size.width, size.height,
                static_cast<long long>(kestrin::PixelBufferSize(size.width, size.height)), size.rounds);
    std::printf("  %-62s %9s %9s %8s\n", "", "median ms", "min ms", "+- ms");
    const Estimate residual = PrintResidual(r);
    PrintWineShare(r, residual);
    PrintLentDeviceShare(r);
    PrintRow("not subtracted: the caller's CoTaskMemFree of the pixels", r.free);
    std::printf("\n");
}

struct Rounds {
    std::vector<CallSample> calls, lentCalls;
    std::vector<DeviceSample> devices;
    std::vector<ReadBackSample> newDevice, warm;
};

SizeResult Summarise(const Rounds& rounds)
{
    using Call = const CallSample&;
    using ReadBack = const ReadBackSample&;
    SizeResult r;
    r.call = Summarise(rounds.calls, [](Call s) { return s.ms; });
    r.callDevice = Summarise(rounds.calls, [](Call s) { return s.share(PlatformShare::Device); });
    r.otherPlatform = Summarise(rounds.calls, [](Call s) { return s.otherPlatformMs(); });
    r.apartment = Summarise(rounds.calls, [](Call s) { return s.share(PlatformShare::Apartment); });
    r.checks = Summarise(rounds.calls, [](Call s) { return s.share(PlatformShare::Checks); });
    r.eventAndWait = Summarise(rounds.calls, [](Call s) { return s.share(PlatformShare::EventAndWait); });
    r.device = Summarise(rounds.devices, [](const DeviceSample& s) { return s.createMs + s.releaseMs; });
    r.unusedRelease = Summarise(rounds.devices, [](const DeviceSample& s) { return s.releaseMs; });
    r.usedRelease = Summarise(rounds.newDevice, [](ReadBack s) { return s.device.releaseMs; });
    r.gpu = Summarise(rounds.newDevice, [](ReadBack s) { return s.gpuMs; });
    r.rows = Summarise(rounds.newDevice, [](ReadBack s) { return s.rowsMs; });
    r.frameTexture = Summarise(rounds.newDevice, [](ReadBack s) { return s.frameTextureMs; });
    r.staging = Summarise(rounds.newDevice, [](ReadBack s) { return s.stagingMs; });
    r.free = Summarise(rounds.newDevice, [](ReadBack s) { return s.freeMs; });
    r.lentCall = Summarise(rounds.lentCalls, [](Call s) { return s.ms; });
    r.lentOtherPlatform = Summarise(rounds.lentCalls, [](Call s) { return s.otherPlatformMs(); });
    r.warmGpu = Summarise(rounds.warm, [](ReadBack s) { return s.gpuMs; });
    r.warmRows = Summarise(rounds.warm, [](ReadBack s) { return s.rowsMs; });
    r.warmFrameTexture = Summarise(rounds.warm, [](ReadBack s) { return s.frameTextureMs; });
    r.warmStaging = Summarise(rounds.warm, [](ReadBack s) { return s.stagingMs; });
    return r;
}

// A capture runtime of the doubles at one frame size, with its own cache.
struct Capturer {
    Capturer(int width, int height, const Device* lent)
    {
        runtime.delivery = kestrin::test::FrameDelivery::BeforeTheWait;
        runtime.itemSize = {width, height};
        runtime.lentDevice = lent;
    }
    ~Capturer() { runtime.JoinDeliveries(); }
    Capturer(const Capturer&) = delete;
    Capturer& operator=(const Capturer&) = delete;

    TimedRuntime runtime;
    kestrin::test::TestFactoryCache factories;
};

// One warm-up round, then rounds of: a whole call, an unused device, a
// read-back on a new device, a call on the lent device and a read-back on
// it. Interleaved, so that a slow stretch of the machine falls on all of them
// alike. Empty when a call or a read-back failed or gave the wrong pixels.
std::optional<SizeResult> MeasureSize(const FrameSize& size, HWND window, const Clock& clock)
{
    const int width = size.width, height = size.height;
    // Lent to the calls of the second kind, and warmed up by the first round.
    const Device lent = CreateHardwareDevice();
    if (!lent.device) {
        return std::nullopt;
    }
    Capturer own(width, height, nullptr), onLent(width, height, &lent);
    const auto runRound = [&](Rounds& into) {
        into.calls.push_back(TimeCaptureCall(own.runtime, own.factories, window, width, height, clock));
        into.devices.push_back(TimeUnusedDevice(clock));
        into.newDevice.push_back(TimeReadBackOnNewDevice(width, height, clock));
        Drain(lent);
        into.lentCalls.push_back(TimeCaptureCall(onLent.runtime, onLent.factories, window, width, height, clock));
        Drain(lent);
        into.warm.push_back(TimeReadBackOnWarmDevice(lent, width, height, clock));
        return into.calls.back().correct && into.devices.back().made && into.newDevice.back().correct &&
               into.lentCalls.back().correct && into.warm.back().correct;
    };
    Rounds warmUp, rounds;
    bool correct = runRound(warmUp);
    for (int round = 0; round < size.rounds && correct; ++round) {
        correct = runRound(rounds);
    }
    if (!correct) {
        return std::nullopt;
    }
    return Summarise(rounds);
}

// The calling thread's place in the multithreaded apartment, for the run.
class Apartment {
public:
    Apartment() : joined_(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {}
    ~Apartment()
    {
        if (joined_) {
            CoUninitialize();
        }
    }
    Apartment(const Apartment&) = delete;
    Apartment& operator=(const Apartment&) = delete;
    bool joined() const { return joined_; }

private:
    bool joined_;
};

void PrintPreamble()
{
    std::printf(
        "Capture call latency under Wine: the capture-runtime doubles, a real window and the real D3D11\n"
        "device; the calling thread holds the multithreaded apartment. Every part is timed alone in the\n"
        "same rounds as the calls. Medians, minimums, and +- about two standard errors of the median\n"
        "(added in quadrature through differences). Some of Wine's timings have two modes (a 1080p\n"
        "copy and map on a warm device takes about 16 or about 60 ms), so differences are shown both\n"
        "of the medians and of the minimums; neither is exact.\n"
        "residual = call - device - GPU copy - row copy - doubles' frame texture. The doubles' texture is\n"
        "test cost, not the library's: the real runtime hands the frame over made. The GPU copy is timed\n"
        "on a new device because every call makes its own, and wined3d sets up much on a device's first\n"
        "copy. The caller's CoTaskMemFree is outside the call and is not subtracted.\n\n");
}

} // namespace

int main()
{
    const Apartment apartment;
    if (!apartment.joined()) {
        std::fprintf(stderr, "could not join the multithreaded apartment\n");
        return 1;
    }
    const Clock clock;
    const kestrin::test::TestWindow window;

    PrintPreamble();
    for (const FrameSize& size : kFrameSizes) {
        const std::optional<SizeResult> result = MeasureSize(size, window.hwnd(), clock);
        if (!result) {
            std::fprintf(stderr, "at %dx%d no device was made, or a capture or a read-back failed or returned "
                                 "the wrong pixels\n",
                         size.width, size.height);
            return 1;
        }
        PrintResult(size, *result);
    }
    return 0;
}
