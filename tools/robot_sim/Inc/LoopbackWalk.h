// Walks the addresses 127.1.0.1 to 127.1.255.254 from a start point that differs between
// processes and between walks of one process, so parallel test processes rarely try the same
// address twice.
#pragma once

#include <cstdint>
#include <string>

namespace kel {
namespace sim {

class LoopbackWalk {
public:
    static constexpr std::uint32_t k_count = 256 * 254;

    LoopbackWalk();
    std::string next();

private:
    std::uint32_t m_next = 0;
};

}  // namespace sim
}  // namespace kel
