#pragma once

// A source file that includes <asio.hpp> before any standard header, as every source does whose
// first header starts with it (clang-format sorts <asio.hpp> first). Nothing asio is declared
// here: the other test source must not see this one's asio configuration.

namespace kel::test {

// Whether asio's handler memory comes from aligned_alloc (freed with free) in that source.
bool asioFirstSourceUsesAlignedAlloc();

// Runs io_context::run() (created and owned by the caller, passed as void*) on a thread whose
// code was compiled in that source, and joins it.
void runOnAsioFirstThread(void* ioContext);

}  // namespace kel::test
