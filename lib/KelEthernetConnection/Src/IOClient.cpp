#include "IOClient.h"

#include <fmt/format.h>

#include "KelErrorHandler.h"
#include "KelTypes.h"

namespace kel {

IOClient::IOClient() {
    m_clientType = ClientType::IO;
    m_serverPort = 19801;
}

IOClient::~IOClient() = default;

KelSt IOClient::init(std::shared_ptr<asio::io_context> ioContext, const std::string& serverAddr,
                     const std::string& localAddr) {
    KEL_TRY(ClientBase::init(ioContext, serverAddr, localAddr));
    return KEL_SUCCESS;
}

KelSt IOClient::getDigitalInput(IOData& data) {
    const OpLock op(*this);
    bool answered = false;
    // Only a ReadIO reply for the requested port answers it.
    KEL_TRY(request(data, MsgType::ReadIO, &m_txBytes, MsgType::ReadIO, data.m_port, answered, op));
    if (!answered) {
        return KEL_REFUSE("read digital input port failed");
    }
    data.m_value = m_ioData.m_value;
    return KEL_SUCCESS;
}

KelSt IOClient::setDigitalOutput(IOData& data) {
    KEL_TRY(sendData(data, MsgType::WriteIO, &m_txBytes));
    return KEL_SUCCESS;
}

KelSt IOClient::process() {
    KEL_TRY(ClientBase::process());
    if (m_msgType != static_cast<int>(MsgType::ReadIO)) {
        return KEL_REFUSE("unknown message type:{:d}", m_msgType);
    }
    if (m_payloadBytes.m_length != static_cast<unsigned int>(m_ioData.size())) {
        // Not a record: no port to match and no value to hand back.
        closeForReply(fmt::format("ReadIO reply of {:d} bytes instead of {:d}",
                                  m_payloadBytes.m_length, m_ioData.size()));
        return KEL_SUCCESS;
    }
    IOData reply;
    KEL_TRY(reply.unload(m_payloadBytes));
    // Only the request for the reply's port takes it: nobody reads the record meanwhile.
    const std::uint64_t ticket = replyWanted(m_msgType, reply.m_port);
    if (ticket == 0) {
        dropUnwantedReply(m_msgType);
        return KEL_SUCCESS;
    }
    m_ioData = reply;
    fulfilReply(ticket);
    return KEL_SUCCESS;
}

}  // namespace kel
