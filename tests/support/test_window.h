// A real top-level window of this process, shown on the (virtual) display.
#pragma once

#include <windows.h>

namespace kestrin::test {

class TestWindow {
public:
    explicit TestWindow(int width = 160, int height = 120);
    ~TestWindow();
    TestWindow(const TestWindow&) = delete;
    TestWindow& operator=(const TestWindow&) = delete;

    HWND hwnd() const { return hwnd_; }
    void Hide();
    void Minimise();

private:
    HWND hwnd_ = nullptr;
};

// Runs the messages already queued for this thread's windows.
void PumpMessages();

} // namespace kestrin::test
