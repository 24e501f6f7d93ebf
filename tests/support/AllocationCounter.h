// Counts the heap allocations (operator new in every form) that one thread makes, for tests that
// prove a path allocates nothing. Link kel_test_alloc_counting: it replaces the global allocation
// functions, so it goes only into a binary of its own.
//
//   kel::test::startCountingAllocations();       // on the thread to watch
//   ... work on this thread ...
//   const std::size_t n = kel::test::stopCountingAllocations();
//   EXPECT_EQ(kel::test::allocationsDuring([&] { decode(); }), 0U);
#pragma once

#include <cstddef>
#include <utility>

namespace kel {
namespace test {

// Starts counting the calling thread's allocations from zero.
void startCountingAllocations();
// Stops counting on the calling thread and returns the count since the start.
std::size_t stopCountingAllocations();

// Allocations the calling thread makes while `work` runs.
template <typename Work>
std::size_t allocationsDuring(Work&& work) {
    startCountingAllocations();
    std::forward<Work>(work)();
    return stopCountingAllocations();
}

}  // namespace test
}  // namespace kel
