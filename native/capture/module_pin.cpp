#include "module_pin.h"

namespace kestrin {
namespace {

// Any address inside the module names it to the loader.
constexpr char kInThisModule = 0;

} // namespace

void ModulePin::PinOnce(Platform& platform) noexcept
{
    if (pinned_.exchange(true, std::memory_order_acq_rel)) {
        return;
    }
    HMODULE module = nullptr;
    if (!platform.GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                                     reinterpret_cast<LPCWSTR>(&kInThisModule), &module)) {
        pinned_.store(false, std::memory_order_release);
    }
}

} // namespace kestrin
