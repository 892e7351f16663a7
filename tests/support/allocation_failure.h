// Makes one allocation of the calling thread fail, for the tests that show
// what the library does when its own working storage cannot be allocated.
// The program that links allocation_failure.cpp gets an operator new that
// counts down; no other program's heap changes.
#pragma once

namespace kestrin::test {

// The `nth` allocation from now on this thread (1: the next one) throws
// std::bad_alloc; 0 cancels.
void FailAllocation(int nth);

} // namespace kestrin::test
