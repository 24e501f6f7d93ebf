/*
 * Reports whether asio picks aligned_alloc when <asio.hpp> precedes every standard header.
 */
#include <asio.hpp>

#include "AsioFirstSource.h"

namespace kel::test {

bool asioFirstSourceUsesAlignedAlloc() {
#if defined(ASIO_HAS_STD_ALIGNED_ALLOC)
    return true;
#else
    return false;
#endif
}

}  // namespace kel::test
