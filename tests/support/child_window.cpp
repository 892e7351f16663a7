/*
 * Starts window_host.exe from the folder of the running program and learns its window handle from
 * the first line the child writes to standard output, which is a pipe. The constructor blocks
 * until that line or the end of the pipe arrives, so a constructed object has a non-null handle.
 */
#include "support/child_window.h"

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace kestrin::test {
namespace {

std::wstring HostProgramPath()
{
    wchar_t path[MAX_PATH];
    DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path, length);
    return folder.substr(0, folder.find_last_of(L"\\/") + 1) + L"window_host.exe";
}

std::string ReadLine(HANDLE pipe)
{
    std::string line;
    char c;
    DWORD read = 0;
    while (ReadFile(pipe, &c, 1, &read, nullptr) && read == 1 && c != '\n') {
        line += c;
    }
    return line;
}

} // namespace

ChildWindowProcess::ChildWindowProcess()
{
    SECURITY_ATTRIBUTES inheritable{sizeof(inheritable), nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inheritable, 0)) {
        throw std::runtime_error("CreatePipe failed");
    }
    // Only the write end is for the child; both ends were created inheritable.
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = writeEnd;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    std::wstring program = HostProgramPath();
    BOOL started =
        CreateProcessW(program.c_str(), nullptr, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process_);
    // The parent's copy must go before reading: while it is open, a child that exits without
    // writing would leave ReadFile waiting for ever.
    CloseHandle(writeEnd);
    if (!started) {
        CloseHandle(readEnd);
        throw std::runtime_error("window_host.exe did not start");
    }
    std::string line = ReadLine(readEnd);
    CloseHandle(readEnd);
    // The line is hexadecimal, so "1A2B" gives handle 0x1A2B; an empty or unparsable line gives 0,
    // treated below as no window.
    hwnd_ = reinterpret_cast<HWND>(static_cast<UINT_PTR>(std::strtoull(line.c_str(), nullptr, 16)));
    if (!hwnd_) {
        Terminate();
        throw std::runtime_error("window_host.exe showed no window");
    }
}

ChildWindowProcess::~ChildWindowProcess()
{
    Terminate();
    CloseHandle(process_.hThread);
    CloseHandle(process_.hProcess);
}

void ChildWindowProcess::Terminate()
{
    TerminateProcess(process_.hProcess, 0);
    // TerminateProcess only starts the exit, so this waits for it, for at most ten seconds.
    WaitForSingleObject(process_.hProcess, 10000);
}

} // namespace kestrin::test
