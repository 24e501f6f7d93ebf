// asio picks its handler allocator (aligned_alloc + free, or operator new + delete) from a
// libstdc++ macro that exists only once a standard header was included. Sources that include
// <asio.hpp> first and sources that include it later then disagree, and handler memory
// allocated in one is freed in the other with the wrong function: AddressSanitizer reports an
// alloc-dealloc mismatch when the network thread leaves run() (found by the channel fuzz
// targets). Every source must make the same choice, whatever its include order.

#include <gtest/gtest.h>

#include <asio.hpp>

#include "AsioFirstSource.h"

namespace kel::test {
namespace {

bool thisSourceUsesAlignedAlloc() {
#if defined(ASIO_HAS_STD_ALIGNED_ALLOC)
    return true;
#else
    return false;
#endif
}

TEST(AsioAllocator, EverySourceMakesTheSameChoice) {
    EXPECT_EQ(thisSourceUsesAlignedAlloc(), asioFirstSourceUsesAlignedAlloc())
        << "the asio target must fix the allocator choice for every source";
}

}  // namespace
}  // namespace kel::test
