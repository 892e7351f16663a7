// The owners of what one call acquires besides COM references (those are
// com_ptr's): standard smart pointers with small deleters that undo through
// the platform seam, so that the seam stays the only way out.
#pragma once

#include <memory>

#include "platform.h"

namespace kestrin {

// The open target process. Never null once it exists: the handle is tested
// before it is handed over.
struct ProcessHandleCloser {
    Platform* platform = nullptr;
    void operator()(HANDLE process) const noexcept { platform->CloseHandle(process); }
};
using ProcessHandleGuard = std::unique_ptr<void, ProcessHandleCloser>;

// The calling thread's membership in the multithreaded apartment. It has no
// handle of its own, so the guard holds the platform it was joined through.
struct ApartmentLeaver {
    void operator()(Platform* platform) const noexcept { platform->CoUninitialize(); }
};
using ApartmentGuard = std::unique_ptr<Platform, ApartmentLeaver>;

// The pixel buffer, task memory that the caller frees once it is handed over.
struct TaskMemFreer {
    Platform* platform = nullptr;
    void operator()(BYTE* memory) const noexcept { platform->CoTaskMemFree(memory); }
};
using PixelBuffer = std::unique_ptr<BYTE, TaskMemFreer>;

// The frame event, shared by the call and the frame handler: the last owner to
// let go closes it, on whichever thread that is. shared_ptr also runs its
// deleter for a null handle (the event could not be created), which is never
// passed to CloseHandle.
struct FrameEventCloser {
    Platform* platform = nullptr;
    void operator()(HANDLE event) const noexcept
    {
        if (event) {
            platform->CloseHandle(event);
        }
    }
};
using FrameEvent = std::shared_ptr<void>;

} // namespace kestrin
