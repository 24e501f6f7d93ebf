#pragma once

#include <asio.hpp>
#include <memory>
#include <string>

#include "ClientBase.h"
#include "IOData.h"
#include "KelSt.h"
#include "RawBytes.h"

namespace kel {

// Digital I/O channel (port 19801): "WriteIO" (1) without reply, "ReadIO" (0) request with
// exactly one "ReadIO" (0) reply.
class IOClient : public ClientBase {
public:
    IOClient();
    ~IOClient() override;

    KelSt init(std::shared_ptr<asio::io_context> ioContext, const std::string& serverAddr,
               const std::string& localAddr);
    // Sends a "ReadIO" request for data.m_port and waits for the reply (at most
    // k_sendTimeout + k_replyTimeout); its value is copied into data.m_value.
    KelSt getDigitalInput(IOData& data);
    // Sends one "WriteIO" message; no reply.
    KelSt setDigitalOutput(IOData& data);
    KelSt process() override;

protected:
    IOData m_ioData;
    RawBytes m_txBytes;
};

}  // namespace kel
