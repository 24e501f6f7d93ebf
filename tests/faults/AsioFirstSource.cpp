#include <asio.hpp>
#include <thread>

#include "AsioFirstSource.h"

namespace kel::test {

bool asioFirstSourceUsesAlignedAlloc() {
#if defined(ASIO_HAS_STD_ALIGNED_ALLOC)
    return true;
#else
    return false;
#endif
}

void runOnAsioFirstThread(void* ioContext) {
    auto* io = static_cast<asio::io_context*>(ioContext);
    std::thread network([io] { io->run(); });
    network.join();
}

}  // namespace kel::test
