// Shows one window in a process of its own and writes its handle to standard
// output as a hexadecimal number, then keeps it up until it is ended (or for
// at most a minute, so that a failed test leaves nothing behind). With
// --exit it returns at once: the test run uses that to start the desktop.
#include <windows.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = DefWindowProcW;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"KestrinHostWindow";
    RegisterClassExW(&windowClass);

    HWND window = CreateWindowExW(0, windowClass.lpszClassName, L"Kestrin host window", WS_OVERLAPPEDWINDOW, 60, 60,
                                  200, 150, nullptr, nullptr, windowClass.hInstance, nullptr);
    if (!window) {
        return 1;
    }
    ShowWindow(window, SW_SHOWNORMAL);
    UpdateWindow(window);
    std::printf("%llx\n", static_cast<unsigned long long>(reinterpret_cast<UINT_PTR>(window)));
    std::fflush(stdout);
    if (argc > 1 && std::strcmp(argv[1], "--exit") == 0) {
        return 0;
    }

    const ULONGLONG deadline = GetTickCount64() + 60000;
    MSG message;
    while (GetTickCount64() < deadline) {
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            DispatchMessageW(&message);
        }
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
    }
    return 0;
}
