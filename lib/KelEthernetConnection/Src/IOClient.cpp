#include "IOClient.h"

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
    std::lock_guard<std::mutex> operation(m_opMutex);
    KEL_TRY(data.toMessage(MsgType::ReadIO, &m_txBytes));
    // The wait is in place before the request leaves, so the reply finds it however soon it
    // comes; a ReadIO frame that arrives while no request waits answers nobody.
    std::future<bool> reply = beginReply(MsgType::ReadIO);
    const KelSt status = sendMessage(&m_txBytes, k_opHeld);
    if (status != KEL_SUCCESS) {
        cancelReply();
        return KEL_PASS_UP(status);
    }
    if (!waitReply(reply)) {
        return KEL_REFUSE("read digital input port failed");
    }
    // The reply's port is not compared with the request's: the caller keeps its own.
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
    // Decoded only for the request that waits for it: nobody reads the record meanwhile.
    const std::uint64_t ticket = replyWanted(m_msgType);
    if (ticket == 0) {
        dropUnwantedReply(m_msgType);
    } else {
        KEL_TRY(m_ioData.unload(m_payloadBytes));
        fulfilReply(ticket);
    }
    KEL_TRY(readPacketHeader());
    return KEL_SUCCESS;
}

}  // namespace kel
