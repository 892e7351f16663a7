// What every stage of the call reaches the platform through, and what the
// process keeps from one call to the next.
#pragma once

#include "factory_cache.h"
#include "module_pin.h"
#include "platform.h"

namespace kestrin {

struct CaptureServices {
    Platform& platform;
    FactoryCache& factories;
    ModulePin& pin;
};

} // namespace kestrin
