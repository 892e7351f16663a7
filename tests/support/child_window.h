// A window shown by another process (window_host.exe, beside the test program).
#pragma once

#include <windows.h>

namespace kestrin::test {

class ChildWindowProcess {
public:
    ChildWindowProcess();
    ~ChildWindowProcess();
    ChildWindowProcess(const ChildWindowProcess&) = delete;
    ChildWindowProcess& operator=(const ChildWindowProcess&) = delete;

    HWND hwnd() const { return hwnd_; }
    DWORD processId() const { return process_.dwProcessId; }
    // Ends the process and waits until it has exited.
    void Terminate();

private:
    PROCESS_INFORMATION process_{};
    HWND hwnd_ = nullptr;
};

} // namespace kestrin::test
