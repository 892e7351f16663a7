// The real platform with a record of what the capture call did through it.
// Tests derive from it and replace single calls to steer the call.
#pragma once

#include <map>
#include <mutex>

#include "platform.h"

namespace kestrin::test {

class TestPlatform : public SystemPlatform {
public:
    HANDLE OpenProcess(DWORD access, BOOL inheritHandle, DWORD processId) override
    {
        HANDLE process = SystemPlatform::OpenProcess(access, inheritHandle, processId);
        std::lock_guard lock(mutex_);
        ++openProcessCalls_;
        openedProcess_ = process;
        if (process) {
            ++openProcesses_[process];
        }
        return process;
    }

    // The system reuses the value of a closed handle: once an event has it, a
    // close of it is that event's, not a second close of the process handle.
    HANDLE CreateEventW(SECURITY_ATTRIBUTES* attributes, BOOL manualReset, BOOL initialState, LPCWSTR name) override
    {
        HANDLE event = SystemPlatform::CreateEventW(attributes, manualReset, initialState, name);
        std::lock_guard lock(mutex_);
        if (auto closed = openProcesses_.find(event); closed != openProcesses_.end() && closed->second == 0) {
            openProcesses_.erase(closed);
        }
        return event;
    }

    BOOL CloseHandle(HANDLE handle) override
    {
        {
            std::lock_guard lock(mutex_);
            ++closes_[handle];
            if (auto open = openProcesses_.find(handle); open != openProcesses_.end()) {
                --open->second;
            }
        }
        return SystemPlatform::CloseHandle(handle);
    }

    int openProcessCalls() const
    {
        std::lock_guard lock(mutex_);
        return openProcessCalls_;
    }

    HANDLE openedProcess() const
    {
        std::lock_guard lock(mutex_);
        return openedProcess_;
    }

    int closesOf(HANDLE handle) const
    {
        std::lock_guard lock(mutex_);
        auto found = closes_.find(handle);
        return found == closes_.end() ? 0 : found->second;
    }

    // Process handles opened and not closed; a second close of one counts -1.
    int processHandlesLeftOpen() const
    {
        std::lock_guard lock(mutex_);
        int open = 0;
        for (const auto& [handle, count] : openProcesses_) {
            open += count;
        }
        return open;
    }

    bool anyProcessHandleClosedTwice() const
    {
        std::lock_guard lock(mutex_);
        for (const auto& [handle, count] : openProcesses_) {
            if (count < 0) {
                return true;
            }
        }
        return false;
    }

    int totalCloses() const
    {
        std::lock_guard lock(mutex_);
        int total = 0;
        for (const auto& [handle, count] : closes_) {
            total += count;
        }
        return total;
    }

private:
    mutable std::mutex mutex_;
    int openProcessCalls_ = 0;
    HANDLE openedProcess_ = nullptr;
    std::map<HANDLE, int> closes_;
    std::map<HANDLE, int> openProcesses_;
};

} // namespace kestrin::test
