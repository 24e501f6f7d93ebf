// A connection event of one channel of the stand-in robot server.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "SimTypes.h"

namespace kel {
namespace sim {

struct ConnectionEvent {
    enum class Kind {
        Connected,     // accepted and now serving this channel
        Disconnected,  // the connection ended (peer closed, read error, or closed by the server)
        Refused,       // accepted and closed at once while connects are refused
    };
    Channel channel = Channel::State;
    Kind kind = Kind::Connected;
    std::uint64_t connection = 0;  // serial number of the accepted connection
    std::string peerAddress;       // the client's local address, e.g. "127.1.3.7"
    std::uint16_t peerPort = 0;    // the client's local port
    std::chrono::steady_clock::time_point time{};
};

}  // namespace sim
}  // namespace kel
