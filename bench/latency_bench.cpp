// What a capture call costs under Wine at three frame sizes, what of it is the
// platform's and how small the library's own share is (target: under 1% of a
// call), with the test doubles as the capture runtime and Wine's window, COM,
// waits and D3D11 device.
//
// The platform's parts are timed alone, in the same rounds as the calls and in
// the call's order: D3D11CreateDevice and Release; the GPU copy (staging
// texture, CopyResource, Map, Unmap) on a new device, as each call makes its
// own and wined3d sets up much on a device's first copy; the row copy
// (CoTaskMemAlloc, CopyPixelRows); the doubles' frame texture (pattern fill,
// CreateTexture2D), test cost, as the real runtime hands the frame over made.
// The call's other platform calls are timed inside it, by the doubles.
//
// The library's share is not the call less those parts: a device's making,
// first copy and release vary by tens of ms from call to call under Wine, far
// more than 1% of one. It is what is left of a call on a warm device lent to
// it, less its platform calls and less the same read-back replayed on that
// device (the doubles' own objects are counted to the library). Wine's copy
// and map now and then take far longer (at 1080p, ~60 ms instead of ~17), in a
// cycle over successive copies, so a round makes three such calls and three
// replays and keeps the fastest of each.
//
// The calling thread holds the multithreaded apartment for the run, as a host
// that captures repeatedly would.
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
#include <cstdio>
#include <cstring>
#include <exception>
#include <iterator>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace {

using kestrin::com_ptr;

struct FrameSize {
    int width, height, rounds; // fewer at 4K: a round makes and reads back eight 66 MB frames
};
constexpr FrameSize kFrameSizes[] = {{64, 48, 25}, {1920, 1080, 25}, {3840, 2160, 15}};
// On the lent device, each round: calls (C) and replays (R), each kind at odd
// and even places, so that no cycle of slow copies falls on one kind only.
constexpr char kLentOrder[] = "CRRCCR";
constexpr double kTargetShare = 0.01;

double NowMs()
{
    LARGE_INTEGER counter, frequency;
    QueryPerformanceCounter(&counter);
    QueryPerformanceFrequency(&frequency);
    return 1000.0 * static_cast<double>(counter.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// Runs `step`, adds the time it took to `total` and returns what it returned.
template <typename Step>
auto Timed(double& total, Step step)
{
    struct Adder {
        double& total;
        double start;
        ~Adder() { total += NowMs() - start; }
    } adder{total, NowMs()};
    return step();
}

struct TaskMemFree {
    void operator()(BYTE* block) const noexcept { ::CoTaskMemFree(block); }
};
using TaskMemBuffer = std::unique_ptr<BYTE, TaskMemFree>;

struct Device {
    com_ptr<ID3D11Device> device;
    com_ptr<ID3D11DeviceContext> context;
};

// As the call makes its device: default adapter and feature levels, BGRA.
Device CreateHardwareDevice()
{
    Device made;
    if (FAILED(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, D3D11_CREATE_DEVICE_BGRA_SUPPORT, nullptr,
                                 0, D3D11_SDK_VERSION, made.device.put(), nullptr, made.context.put()))) {
        made = {};
    }
    return made;
}

// The doubles at one frame size, adding up the time of the platform calls the
// capture call makes, but for the pixel allocation (timed with the row copy)
// and D3D11CreateDevice (timed alone). The device comes from the real
// D3D11CreateDevice, as in the DLL (the doubles' own keeps it after the call,
// which would move its release out of the call), or is the one lent, for a
// few AddRefs left to the library's account.
class TimedRuntime final : public kestrin::test::FakeCaptureRuntime {
    using Base = FakeCaptureRuntime;

public:
    TimedRuntime(int width, int height, const Device* lent) : lent_(lent)
    {
        delivery = kestrin::test::FrameDelivery::BeforeTheWait;
        itemSize = {width, height};
    }

    kestrin::test::TestFactoryCache factories;
    double platformMs = 0;

#define KS_TIMED(Result, Name, Parameters, Arguments)                                                                  \
    Result Name Parameters override                                                                                    \
    {                                                                                                                  \
        return Timed(platformMs, [&] { return Base::Name Arguments; });                                                \
    }
    KS_TIMED(DWORD, GetWindowThreadProcessId, (HWND w, DWORD* p), (w, p))
    KS_TIMED(BOOL, IsWindow, (HWND w), (w))
    KS_TIMED(BOOL, IsWindowVisible, (HWND w), (w))
    KS_TIMED(BOOL, IsIconic, (HWND w), (w))
    KS_TIMED(BOOL, GetWindowDisplayAffinity, (HWND w, DWORD* a), (w, a))
    KS_TIMED(HMONITOR, MonitorFromWindow, (HWND w, DWORD f), (w, f))
    KS_TIMED(BOOL, GetMonitorInfoW, (HMONITOR m, MONITORINFO* i), (m, i))
    KS_TIMED(LONG, GetDisplayConfigBufferSizes, (UINT32 f, UINT32* p, UINT32* m), (f, p, m))
    KS_TIMED(LONG, QueryDisplayConfig,
             (UINT32 f, UINT32* n, DISPLAYCONFIG_PATH_INFO* p, UINT32* k, DISPLAYCONFIG_MODE_INFO* m,
              DISPLAYCONFIG_TOPOLOGY_ID* t),
             (f, n, p, k, m, t))
    KS_TIMED(LONG, DisplayConfigGetDeviceInfo, (DISPLAYCONFIG_DEVICE_INFO_HEADER * r), (r))
    KS_TIMED(HANDLE, OpenProcess, (DWORD a, BOOL i, DWORD p), (a, i, p))
    KS_TIMED(DWORD, WaitForSingleObject, (HANDLE h, DWORD ms), (h, ms))
    KS_TIMED(BOOL, CloseHandle, (HANDLE h), (h))
    KS_TIMED(HANDLE, CreateEventW, (SECURITY_ATTRIBUTES * a, BOOL m, BOOL i, LPCWSTR n), (a, m, i, n))
    KS_TIMED(BOOL, SetEvent, (HANDLE e), (e))
    KS_TIMED(DWORD, GetLastError, (), ())
    KS_TIMED(HRESULT, CoInitializeEx, (void* r, DWORD c), (r, c))
    KS_TIMED(void, CoUninitialize, (), ())
    KS_TIMED(HRESULT, WindowsCreateStringReference, (PCWSTR t, UINT32 l, HSTRING_HEADER* h, HSTRING* s), (t, l, h, s))
    KS_TIMED(HRESULT, RoGetActivationFactory, (HSTRING c, REFIID i, void** f), (c, i, f))
    KS_TIMED(HRESULT, CreateDirect3D11DeviceFromDXGIDevice, (IDXGIDevice * d, IInspectable** g), (d, g))
    KS_TIMED(HRESULT, CoIncrementMTAUsage, (CO_MTA_USAGE_COOKIE * c), (c))
    KS_TIMED(HRESULT, CoDecrementMTAUsage, (CO_MTA_USAGE_COOKIE c), (c))
    KS_TIMED(BOOL, GetModuleHandleExW, (DWORD f, LPCWSTR n, HMODULE* m), (f, n, m))
#undef KS_TIMED

    HRESULT D3D11CreateDevice(IDXGIAdapter* a, D3D_DRIVER_TYPE t, HMODULE s, UINT f, const D3D_FEATURE_LEVEL* l, UINT n,
                              UINT v, ID3D11Device** device, D3D_FEATURE_LEVEL* level,
                              ID3D11DeviceContext** context) override
    {
        if (!lent_) {
            return kestrin::SystemPlatform::D3D11CreateDevice(a, t, s, f, l, n, v, device, level, context);
        }
        *device = com_ptr<ID3D11Device>(lent_->device).detach();
        *context = com_ptr<ID3D11DeviceContext>(lent_->context).detach();
        if (level) {
            *level = lent_->device->GetFeatureLevel();
        }
        return S_OK;
    }

private:
    const Device* lent_;
};

// The last value of the doubles' pattern is in its place: every row came over.
bool HoldsPattern(const BYTE* pixels, int width, int height)
{
    UINT16 last;
    std::memcpy(&last, pixels + kestrin::PixelBufferSize(width, height) - sizeof last, sizeof last);
    return last == kestrin::test::PatternValue(UINT(width - 1), UINT(height - 1), 3);
}

struct Call {
    double ms = 0, platformMs = 0;
    bool correct = false;
};

Call TimeCall(TimedRuntime& runtime, HWND window, int width, int height)
{
    runtime.platformMs = 0;
    BYTE* pixels = nullptr;
    int outWidth = 0, outHeight = 0;
    float sdrWhiteLevel = 0;
    Call call;
    const HRESULT hr = Timed(call.ms, [&] {
        return kestrin::CaptureWindow(kestrin::test::ServicesOf(runtime, runtime.factories), window,
                                      GetCurrentProcessId(), &pixels, &outWidth, &outHeight, &sdrWhiteLevel);
    });
    const TaskMemBuffer owned{pixels}; // the caller's free, untimed
    call.platformMs = runtime.platformMs;
    call.correct =
        SUCCEEDED(hr) && outWidth == width && outHeight == height && pixels && HoldsPattern(pixels, width, height);
    return call;
}

struct ReadBack {
    double deviceMs = 0, copyMs = 0, rowsMs = 0, textureMs = 0; // as the table's columns
    bool correct = false;
    double partsMs() const { return copyMs + rowsMs + textureMs; }
};

// One frame read back as the call does it, each part timed, on `warm` or
// (when it is null) on a new device.
ReadBack TimeReadBack(const Device* warm, int width, int height)
{
    ReadBack time;
    Device made = warm ? Device{} : Timed(time.deviceMs, CreateHardwareDevice);
    const Device& on = warm ? *warm : made;
    if (!on.device) {
        return time;
    }
    com_ptr<ID3D11Texture2D> frame = Timed(time.textureMs, [&] {
        return kestrin::test::MakePatternTexture(on.device.get(), UINT(width), UINT(height),
                                                 DXGI_FORMAT_R16G16B16A16_FLOAT);
    });
    D3D11_TEXTURE2D_DESC description{};
    frame->GetDesc(&description);
    description.Usage = D3D11_USAGE_STAGING;
    description.BindFlags = description.MiscFlags = 0;
    description.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    com_ptr<ID3D11Texture2D> staging;
    D3D11_MAPPED_SUBRESOURCE mapped{};
    const bool isMapped = Timed(time.copyMs, [&] {
        if (FAILED(on.device->CreateTexture2D(&description, nullptr, staging.put()))) {
            return false;
        }
        on.context->CopyResource(staging.get(), frame.get());
        return SUCCEEDED(on.context->Map(staging.get(), 0, D3D11_MAP_READ, 0, &mapped));
    });
    if (!isMapped) {
        return time;
    }
    const TaskMemBuffer pixels = Timed(time.rowsMs, [&] {
        TaskMemBuffer buffer{static_cast<BYTE*>(::CoTaskMemAlloc(SIZE_T(kestrin::PixelBufferSize(width, height))))};
        if (buffer) {
            kestrin::CopyPixelRows(buffer.get(), static_cast<const BYTE*>(mapped.pData), mapped.RowPitch, width,
                                   height);
        }
        return buffer;
    });
    Timed(time.copyMs, [&] {
        on.context->Unmap(staging.get(), 0);
        staging.reset();
    });
    Timed(time.textureMs, [&] { frame.reset(); });
    Timed(time.deviceMs, [&] { made = {}; });
    time.correct = pixels && HoldsPattern(pixels.get(), width, height);
    return time;
}

// Waits, untimed, for the work queued on the device (wined3d runs it on a
// thread of its own), so that no use of the lent device pays for the last.
void Drain(const Device& device)
{
    D3D11_QUERY_DESC description{D3D11_QUERY_EVENT, 0};
    com_ptr<ID3D11Query> done;
    if (SUCCEEDED(device.device->CreateQuery(&description, done.put()))) {
        device.context->End(done.get());
        BOOL finished = FALSE;
        while (device.context->GetData(done.get(), &finished, sizeof finished, 0) == S_FALSE) {
            Sleep(0);
        }
    }
}

// The table's columns, each a time per round, in the order Measure fills them.
constexpr const char* kColumns[] = {"call", "device", "GPU copy", "row copy", "texture", "other", "library"};
using Samples = std::array<std::vector<double>, std::size(kColumns)>;

// A warm-up round, then rounds of: a whole call, its read-back on a new device,
// then the calls and replays on the lent device. Interleaved, so that a slow
// stretch of the machine falls on all alike. Empty if anything failed or gave
// the wrong pixels.
std::optional<Samples> Measure(const FrameSize& size, HWND window)
{
    const int width = size.width, height = size.height;
    const Device lent = CreateHardwareDevice();
    TimedRuntime own(width, height, nullptr), onLent(width, height, &lent);
    Samples samples;
    bool correct = static_cast<bool>(lent.device);
    for (int round = 0; round <= size.rounds && correct; ++round) {
        const Call call = TimeCall(own, window, width, height);
        const ReadBack alone = TimeReadBack(nullptr, width, height);
        correct = call.correct && alone.correct;
        double lentCallMs = INFINITY, replayMs = INFINITY; // the fastest of each
        for (const char kind : std::string_view(kLentOrder)) {
            Drain(lent);
            if (kind == 'C') {
                const Call onLentCall = TimeCall(onLent, window, width, height);
                correct = correct && onLentCall.correct;
                lentCallMs = std::min(lentCallMs, onLentCall.ms - onLentCall.platformMs);
            } else {
                const ReadBack replay = TimeReadBack(&lent, width, height);
                correct = correct && replay.correct;
                replayMs = std::min(replayMs, replay.partsMs());
            }
        }
        const double row[] = {call.ms,         alone.deviceMs,  alone.copyMs,         alone.rowsMs,
                              alone.textureMs, call.platformMs, lentCallMs - replayMs};
        for (std::size_t column = 0; column < samples.size() && round > 0; ++column) {
            samples[column].push_back(row[column]);
        }
    }
    return correct ? std::optional(samples) : std::nullopt;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// About two standard errors of the median, from the median absolute deviation
// (sigma ~ 1.4826 MAD; the median's standard error ~ 1.2533 sigma / sqrt(n)).
double Spread(const std::vector<double>& values)
{
    const double median = Median(values);
    std::vector<double> deviations;
    for (double value : values) {
        deviations.push_back(std::fabs(value - median));
    }
    return 2 * 1.2533 * 1.4826 * Median(deviations) / std::sqrt(double(values.size()));
}

void PrintHeader()
{
    std::printf("Capture call under Wine: medians in ms, and the library's share of a call (target < 1%%)\n"
                "%-11s %6s",
                "frame", "rounds");
    for (const char* column : kColumns) {
        std::printf(" %9s", column);
    }
    std::printf("  %s\n", "library's share");
}

void PrintRow(const FrameSize& size, const Samples& samples)
{
    std::printf("%5dx%-5d %6d", size.width, size.height, size.rounds);
    for (const std::vector<double>& column : samples) {
        std::printf(" %9.3f", Median(column));
    }
    const double call = Median(samples.front());
    const double share = Median(samples.back()) / call, spread = Spread(samples.back()) / call;
    const char* verdict = share + spread < kTargetShare    ? "met"
                          : share - spread >= kTargetShare ? "NOT met"
                                                           : "not resolved";
    std::printf("  %.3f%% +- %.3f%%: %s\n", 100 * share, 100 * spread, verdict);
    std::fflush(stdout);
}

} // namespace

int main()
{
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {
        std::fprintf(stderr, "could not join the multithreaded apartment\n");
        return 1;
    }
    int status = 0;
    try {
        const kestrin::test::TestWindow window;
        PrintHeader();
        for (const FrameSize& size : kFrameSizes) {
            const std::optional<Samples> samples = Measure(size, window.hwnd());
            if (!samples) {
                std::fprintf(stderr, "%dx%d: a device, call or read-back failed or gave the wrong pixels\n", size.width,
                             size.height);
                status = 1;
                break;
            }
            PrintRow(size, *samples);
        }
        std::printf("\ncall: a whole call, making and releasing its own device. Timed alone in the same rounds:\n"
                    "device: D3D11CreateDevice + Release; GPU copy: staging texture, CopyResource, Map, Unmap, on\n"
                    "a new device; row copy: CoTaskMemAlloc + CopyPixelRows; texture: the doubles' frame texture.\n"
                    "other: the call's other platform calls, timed inside it. library: a call on a lent warm device\n"
                    "less its platform calls and its read-back replayed there; share: of the median call, +- about\n"
                    "two standard errors.\n");
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        status = 1;
    }
    CoUninitialize();
    return status;
}
