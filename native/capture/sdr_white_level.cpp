#include "sdr_white_level.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "win32_error.h"

namespace kestrin {
namespace {

// The platform's record sizes; the requests tell the platform theirs.
static_assert(sizeof(MONITORINFOEXW) == 104);
static_assert(sizeof(DISPLAYCONFIG_SOURCE_DEVICE_NAME) == 84);
static_assert(sizeof(DISPLAYCONFIG_GET_ADVANCED_COLOR_INFO) == 32);
static_assert(sizeof(DISPLAYCONFIG_SDR_WHITE_LEVEL) == 24);

// GDI device names: NUL-terminated within a field of 32 units.
constexpr std::size_t kDeviceNameUnits = 32;
using DeviceName = std::span<const WCHAR, kDeviceNameUnits>;
static_assert(std::size(MONITORINFOEXW{}.szDevice) == kDeviceNameUnits);
static_assert(std::size(DISPLAYCONFIG_SOURCE_DEVICE_NAME{}.viewGdiDeviceName) == kDeviceNameUnits);

// What SDR white is without advanced colour, and the unit of SDRWhiteLevel
// (thousandths of 80 nits), both in single precision.
constexpr float kNitsWithoutAdvancedColour = 80.0f;
constexpr float kNitsPerWhiteLevelUnit = 0.08f;
static_assert(std::bit_cast<std::uint32_t>(kNitsWithoutAdvancedColour) == 0x42A00000u);
static_assert(std::bit_cast<std::uint32_t>(kNitsPerWhiteLevelUnit) == 0x3DA3D70Au);

constexpr UINT32 kAdvancedColourEnabled = 0x2; // bit 1 of the advanced-colour word
constexpr HRESULT kNoPathOfMonitor = HResultFromWin32(ERROR_NOT_FOUND);

// `monitor` comes zero-filled; the platform learns its extended size from cbSize.
HRESULT ReadMonitor(Platform& platform, HWND window, MONITORINFOEXW& monitor)
{
    monitor.cbSize = sizeof(monitor);
    HMONITOR handle = platform.MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST);
    if (!platform.GetMonitorInfoW(handle, &monitor)) {
        return FailureFromWin32Error(platform.GetLastError());
    }
    return S_OK;
}

// The storage handed to the platform for a list: none for an empty one.
template <typename Entry>
Entry* StorageOf(std::vector<Entry>& list) noexcept
{
    return list.empty() ? nullptr : list.data();
}

template <typename Request>
Request RequestFor(DISPLAYCONFIG_DEVICE_INFO_TYPE type, const LUID& adapterId, UINT32 id) noexcept
{
    Request request{};
    request.header.type = type;
    request.header.size = sizeof(Request);
    request.header.adapterId = adapterId;
    request.header.id = id;
    return request;
}

constexpr WCHAR FoldLatinCapital(WCHAR unit) noexcept
{
    return unit >= L'A' && unit <= L'Z' ? static_cast<WCHAR>(unit + 0x20) : unit;
}

// A name that fills its field without a NUL is taken as all 32 units.
std::size_t LengthOf(DeviceName name) noexcept
{
    return static_cast<std::size_t>(std::find(name.begin(), name.end(), L'\0') - name.begin());
}

// Device names compare with A-Z folded to a-z and nothing else: GDI names are
// ASCII, and a locale must not decide which monitor is meant.
bool SameDeviceName(DeviceName left, DeviceName right) noexcept
{
    const std::size_t length = LengthOf(left);
    return length == LengthOf(right) &&
           std::ranges::equal(left.first(length), right.first(length),
                              [](WCHAR a, WCHAR b) { return FoldLatinCapital(a) == FoldLatinCapital(b); });
}

bool SourceIsDevice(Platform& platform, const DISPLAYCONFIG_PATH_SOURCE_INFO& source, DeviceName device)
{
    auto request = RequestFor<DISPLAYCONFIG_SOURCE_DEVICE_NAME>(DISPLAYCONFIG_DEVICE_INFO_GET_SOURCE_NAME,
                                                                source.adapterId, source.id);
    // A source whose name cannot be read is not the monitor's.
    return platform.DisplayConfigGetDeviceInfo(&request.header) == ERROR_SUCCESS &&
           SameDeviceName(request.viewGdiDeviceName, device);
}

// The first path whose source is the device; a clone's later paths never decide.
const DISPLAYCONFIG_PATH_INFO* FindPathOfDevice(Platform& platform, std::span<const DISPLAYCONFIG_PATH_INFO> paths,
                                                DeviceName device)
{
    const auto found = std::ranges::find_if(
        paths, [&](const DISPLAYCONFIG_PATH_INFO& path) { return SourceIsDevice(platform, path.sourceInfo, device); });
    return found == paths.end() ? nullptr : &*found;
}

HRESULT ReadTargetWhiteLevel(Platform& platform, const DISPLAYCONFIG_PATH_TARGET_INFO& target, float* nits)
{
    auto colour = RequestFor<DISPLAYCONFIG_GET_ADVANCED_COLOR_INFO>(DISPLAYCONFIG_DEVICE_INFO_GET_ADVANCED_COLOR_INFO,
                                                                    target.adapterId, target.id);
    if (LONG error = platform.DisplayConfigGetDeviceInfo(&colour.header); error != ERROR_SUCCESS) {
        return HResultFromWin32(static_cast<DWORD>(error));
    }
    if ((colour.value & kAdvancedColourEnabled) == 0) {
        *nits = kNitsWithoutAdvancedColour;
        return S_OK;
    }

    auto white = RequestFor<DISPLAYCONFIG_SDR_WHITE_LEVEL>(DISPLAYCONFIG_DEVICE_INFO_GET_SDR_WHITE_LEVEL,
                                                           target.adapterId, target.id);
    // With advanced colour on there is no level to assume: one that cannot be
    // read, or reads as 0, makes the monitor's white unknown.
    if (platform.DisplayConfigGetDeviceInfo(&white.header) != ERROR_SUCCESS || white.SDRWhiteLevel == 0) {
        return E_UNEXPECTED;
    }
    *nits = static_cast<float>(static_cast<std::uint32_t>(white.SDRWhiteLevel)) * kNitsPerWhiteLevelUnit;
    return S_OK;
}

} // namespace

HRESULT QuerySdrWhiteLevel(Platform& platform, HWND window, float* nits)
{
    MONITORINFOEXW monitor{};
    if (HRESULT hr = ReadMonitor(platform, window, monitor); FAILED(hr)) {
        return hr;
    }

    UINT32 pathCount = 0;
    UINT32 modeCount = 0;
    if (LONG error = platform.GetDisplayConfigBufferSizes(QDC_ONLY_ACTIVE_PATHS, &pathCount, &modeCount);
        error != ERROR_SUCCESS) {
        return HResultFromWin32(static_cast<DWORD>(error));
    }

    // Declared path list first, so every return releases the mode list first.
    std::vector<DISPLAYCONFIG_PATH_INFO> paths(pathCount);
    std::vector<DISPLAYCONFIG_MODE_INFO> modes(modeCount);
    if (LONG error = platform.QueryDisplayConfig(QDC_ONLY_ACTIVE_PATHS, &pathCount, StorageOf(paths), &modeCount,
                                                 StorageOf(modes), nullptr);
        error != ERROR_SUCCESS) {
        return HResultFromWin32(static_cast<DWORD>(error));
    }

    // The count left bounds the search, but never past the entries that exist.
    const std::span filled(paths.data(), std::min<std::size_t>(pathCount, paths.size()));
    const DISPLAYCONFIG_PATH_INFO* path = FindPathOfDevice(platform, filled, monitor.szDevice);
    if (!path) {
        return kNoPathOfMonitor;
    }
    return ReadTargetWhiteLevel(platform, path->targetInfo, nits);
}

} // namespace kestrin
