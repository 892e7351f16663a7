// A host that frees the library after a capture while the platform still
// holds the capture's frame handler, whose code is the library's: the module
// must stay mapped. Each load here is the DLL itself, with the capture-runtime
// doubles put behind its own imports of what Wine lacks.
#include <windows.h>
#include <roapi.h>

#include <cstring>
#include <map>
#include <mutex>

#include <gtest/gtest.h>

#include "KestrinCapture.h"
#include "support/fake_capture_runtime.h"
#include "support/test_window.h"

namespace kestrin::test {
namespace {

using CaptureWindowFn = HRESULT(WINAPI*)(HWND, DWORD, BYTE**, int*, int*, float*);

// Points the loaded module's import of `function`, from whichever DLL, at
// `replacement`. False when the module imports no such function.
bool ReplaceImport(HMODULE module, const char* function, void* replacement)
{
    auto* base = reinterpret_cast<BYTE*>(module);
    const auto* nt =
        reinterpret_cast<const IMAGE_NT_HEADERS64*>(base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew);
    const IMAGE_DATA_DIRECTORY& directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    for (auto* dll = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + directory.VirtualAddress); dll->Name;
         ++dll) {
        const auto* names = reinterpret_cast<const IMAGE_THUNK_DATA64*>(
            base + (dll->OriginalFirstThunk ? dll->OriginalFirstThunk : dll->FirstThunk));
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA64*>(base + dll->FirstThunk);
        for (; names->u1.AddressOfData; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL64(names->u1.Ordinal) ||
                std::strcmp(reinterpret_cast<const char*>(
                                reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData)->Name),
                            function) != 0) {
                continue;
            }
            DWORD protection = 0;
            VirtualProtect(&slots->u1.Function, sizeof(slots->u1.Function), PAGE_READWRITE, &protection);
            slots->u1.Function = reinterpret_cast<ULONGLONG>(replacement);
            VirtualProtect(&slots->u1.Function, sizeof(slots->u1.Function), protection, &protection);
            return true;
        }
    }
    return false;
}

// What the DLL's imports reach instead of Wine's, and the handles they saw.
FakeCaptureRuntime* runtime = nullptr;
std::mutex handlesMutex;
HANDLE frameEvent = nullptr;
std::map<HANDLE, int> closes;

HRESULT WINAPI StandInRoGetActivationFactory(HSTRING classId, REFIID iid, void** factory)
{
    return runtime->RoGetActivationFactory(classId, iid, factory);
}

HRESULT WINAPI StandInDeviceFromDxgi(IDXGIDevice* dxgiDevice, IInspectable** graphicsDevice)
{
    return runtime->CreateDirect3D11DeviceFromDXGIDevice(dxgiDevice, graphicsDevice);
}

FARPROC WINAPI StandInGetProcAddress(HMODULE module, LPCSTR name)
{
    if (!IS_INTRESOURCE(name) && std::strcmp(name, "CreateDirect3D11DeviceFromDXGIDevice") == 0) {
        return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&StandInDeviceFromDxgi));
    }
    return GetProcAddress(module, name);
}

LONG WINAPI StandInDisplayConfigGetDeviceInfo(DISPLAYCONFIG_DEVICE_INFO_HEADER* request)
{
    return runtime->DisplayConfigGetDeviceInfo(request);
}

HANDLE WINAPI WatchedCreateEventW(SECURITY_ATTRIBUTES* attributes, BOOL manualReset, BOOL initialState, LPCWSTR name)
{
    HANDLE event = CreateEventW(attributes, manualReset, initialState, name);
    std::lock_guard lock(handlesMutex);
    frameEvent = event;
    closes.erase(event);
    return event;
}

BOOL WINAPI WatchedCloseHandle(HANDLE handle)
{
    {
        std::lock_guard lock(handlesMutex);
        ++closes[handle];
    }
    return CloseHandle(handle);
}

int ClosesOfTheFrameEvent()
{
    std::lock_guard lock(handlesMutex);
    return frameEvent ? closes[frameEvent] : -1;
}

bool Loaded() { return GetModuleHandleW(L"KestrinCapture.dll") != nullptr; }

CaptureWindowFn CaptureOf(HMODULE module)
{
    return reinterpret_cast<CaptureWindowFn>(reinterpret_cast<void*>(GetProcAddress(module, "KS_CaptureWindow")));
}

// Both in one test, in this order: once a capture has pinned the module, no
// later load of it in the process can show it going away.
TEST(HostUnloadsDll, TheModuleGoesWithFreeLibraryUntilACaptureMakesAHandlerThenStaysForTheHandler)
{
    TestWindow window;
    BYTE* pixels = nullptr;
    int width = 0;
    int height = 0;
    float level = 0.0f;

    // A call that ends in the first checks makes no handler: nothing keeps the module.
    HMODULE module = LoadLibraryW(L"KestrinCapture.dll");
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(CaptureOf(module)(window.hwnd(), 0, &pixels, &width, &height, &level), KS_E_INVALID_WINDOW);
    FreeLibrary(module);
    EXPECT_FALSE(Loaded());

    FakeCaptureRuntime doubles;
    doubles.delivery = FrameDelivery::AlsoAfterReturn; // a platform thread keeps the handler
    runtime = &doubles;
    module = LoadLibraryW(L"KestrinCapture.dll");
    ASSERT_NE(module, nullptr);
    for (const auto& [function, replacement] : std::initializer_list<std::pair<const char*, void*>>{
             {"RoGetActivationFactory", reinterpret_cast<void*>(&StandInRoGetActivationFactory)},
             {"GetProcAddress", reinterpret_cast<void*>(&StandInGetProcAddress)},
             {"DisplayConfigGetDeviceInfo", reinterpret_cast<void*>(&StandInDisplayConfigGetDeviceInfo)},
             {"CreateEventW", reinterpret_cast<void*>(&WatchedCreateEventW)},
             {"CloseHandle", reinterpret_cast<void*>(&WatchedCloseHandle)}}) {
        ASSERT_TRUE(ReplaceImport(module, function, replacement)) << function;
    }

    ASSERT_EQ(CaptureOf(module)(window.hwnd(), GetCurrentProcessId(), &pixels, &width, &height, &level), S_OK);
    CoTaskMemFree(pixels);
    EXPECT_EQ(ClosesOfTheFrameEvent(), 0); // the handler still holds the event
    FreeLibrary(module);
    EXPECT_TRUE(Loaded());

    // The platform's thread invokes the handler once more and lets go of it:
    // code of the freed library, which must still be there.
    doubles.DeliverLateFrame();
    doubles.JoinDeliveries();
    EXPECT_EQ(ClosesOfTheFrameEvent(), 1);
    EXPECT_TRUE(Loaded());
}

} // namespace
} // namespace kestrin::test
