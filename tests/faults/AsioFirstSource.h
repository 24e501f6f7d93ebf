#pragma once

// A source file that includes <asio.hpp> before any standard header, as every source does whose
// first header starts with it (clang-format sorts <asio.hpp> first). Nothing asio is declared
// here: the other test source must not see this one's asio configuration.

namespace kel::test {

// Whether asio's handler memory comes from aligned_alloc (freed with free) in that source.
bool asioFirstSourceUsesAlignedAlloc();

}  // namespace kel::test
