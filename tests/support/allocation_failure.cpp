/*
 * Replaces the program's global operator new and delete with malloc and free, and lets a
 * per-thread countdown make one chosen allocation throw.
 */
#include "support/allocation_failure.h"

#include <cstdlib>
#include <new>

namespace kestrin::test {
namespace {

thread_local int allocationsBeforeFailure = 0;

} // namespace

void FailAllocation(int nth) { allocationsBeforeFailure = nth; }

} // namespace kestrin::test

[[gnu::noinline]] void* operator new(std::size_t size)
{
    auto& countdown = kestrin::test::allocationsBeforeFailure;
    // From 2, the first allocation leaves 1 and succeeds; the second reaches 0 and throws, and at
    // 0 later ones pass.
    if (countdown > 0 && --countdown == 0) {
        throw std::bad_alloc();
    }
    // malloc(0) may return null, which would look like exhaustion here.
    if (void* block = std::malloc(size == 0 ? 1 : size)) {
        return block;
    }
    throw std::bad_alloc();
}

[[gnu::noinline]] void operator delete(void* block) noexcept { std::free(block); }
[[gnu::noinline]] void operator delete(void* block, std::size_t) noexcept { std::free(block); }
