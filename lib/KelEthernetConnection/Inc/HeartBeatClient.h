#pragma once

#include <asio.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <system_error>

#include "ClientBase.h"
#include "KelSt.h"
#include "RawBytes.h"

namespace kel {

// HeartBeat channel (port 19804): answers every heartbeat of the server with the 8-byte frame
// 00 00 00 04 00 00 00 03 and raises the time-out flag when no heartbeat has arrived for 1 s.
// It never disconnects or reconnects because of a time-out; whoever supervises the connection
// does (the console application's ConnectionManager).
class HeartBeatClient : public ClientBase {
public:
    static constexpr std::chrono::milliseconds k_heartBeatTimeout{1000};

    HeartBeatClient();
    ~HeartBeatClient() override;

    // The base init (connect started), then the watchdog timer on the same context.
    KelSt init(std::shared_ptr<asio::io_context> ioContext, const std::string& serverAddr,
               const std::string& localAddr);
    // The base completion, then the watchdog armed (failed connects included).
    KelSt connectHandler(const std::error_code& ec) override;
    // Clears the flag, answers a heartbeat, moves the deadline and reads the next frame.
    KelSt process() override;
    // The base release, and the watchdog timer with it.
    void release() override;

    // The time-out flag: raised by the watchdog, cleared by the next frame on this channel.
    bool timeout() const { return m_timeout.load(); }

protected:
    KelSt checkAlive();
    KelSt sendHeartBeatMsg();
    KelSt sendHandler(const std::error_code& ec) override;

    RawBytes m_txBytes;
    std::shared_ptr<asio::steady_timer> m_timer;
    std::atomic<bool> m_timeout;

private:
    void startWait();  // network thread

    // Network thread only, and init while no thread runs the loop.
    bool m_waitPending{false};
    std::uint64_t m_timerGeneration{0};
    unsigned int m_answersOwed{0};
};

}  // namespace kel
