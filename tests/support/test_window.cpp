/*
 * Creates a real window for a test and changes its visibility, draining the message queue after
 * each change so that messages already posted are handled before the caller goes on. Windows and
 * their queues belong to a thread, so a TestWindow must be constructed, used and destroyed on the
 * same one.
 */
#include "support/test_window.h"

#include <stdexcept>

namespace kestrin::test {
namespace {

constexpr wchar_t kClassName[] = L"KestrinTestWindow";

void RegisterWindowClass()
{
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = DefWindowProcW;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = kClassName;
    windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    // A second registration fails with ERROR_CLASS_ALREADY_EXISTS: harmless.
    RegisterClassExW(&windowClass);
}

} // namespace

TestWindow::TestWindow(int width, int height)
{
    RegisterWindowClass();
    hwnd_ = CreateWindowExW(0, kClassName, L"Kestrin test window", WS_OVERLAPPEDWINDOW, 40, 40, width, height, nullptr,
                            nullptr, GetModuleHandleW(nullptr), nullptr);
    // A throw here skips the destructor, which is right: there is no window to destroy.
    if (!hwnd_) {
        throw std::runtime_error("CreateWindowExW failed: is a display set?");
    }
    ShowWindow(hwnd_, SW_SHOWNORMAL);
    UpdateWindow(hwnd_);
    PumpMessages();
}

TestWindow::~TestWindow()
{
    DestroyWindow(hwnd_);
    PumpMessages();
}

void TestWindow::Hide()
{
    ShowWindow(hwnd_, SW_HIDE);
    PumpMessages();
}

void TestWindow::Minimise()
{
    ShowWindow(hwnd_, SW_MINIMIZE);
    PumpMessages();
}

void PumpMessages()
{
    MSG message;
    // PeekMessageW returns at once on an empty queue, where GetMessageW would block.
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

} // namespace kestrin::test
