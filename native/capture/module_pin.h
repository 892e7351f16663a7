// Keeps this module mapped once a call has made a frame handler. The handler's
// Invoke and Release, its destructor and the frame event's closer are code of
// this module, and the platform may run them on its own threads after the call
// has returned, after the host has freed the library too.
#pragma once

#include <atomic>

#include "platform.h"

namespace kestrin {

class ModulePin {
public:
    constexpr ModulePin() noexcept = default;
    ModulePin(const ModulePin&) = delete;
    ModulePin& operator=(const ModulePin&) = delete;

    // Pins the module for the life of the process, once; a pin that fails is
    // no failure of the call, and a later call tries again.
    void PinOnce(Platform& platform) noexcept;

private:
    std::atomic<bool> pinned_{false};
};

} // namespace kestrin
