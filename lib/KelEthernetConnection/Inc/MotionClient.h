#pragma once

#include <asio.hpp>
#include <memory>
#include <string>

#include "ClientBase.h"
#include "KelSt.h"
#include "KelTypes.h"
#include "RawBytes.h"

namespace kel {

class CartesianPose;
class CartesianWaypoint;
class JointPVAT;
class JointTorque;

// Motion channel (port 19802): sends motion messages and never reads. Every send blocks until
// its write has completed (at most k_sendTimeout), so a periodic caller is paced by the writes.
class MotionClient : public ClientBase {
public:
    MotionClient();
    ~MotionClient() override;

    KelSt init(std::shared_ptr<asio::io_context> ioContext, const std::string& serverAddr,
               const std::string& localAddr);
    // One joint point under the caller's type (4 "JointPvatDownload" or 5 "JointPvatStreaming").
    KelSt sendJointPVAT(JointPVAT& data, MsgType msgType);
    // One waypoint as type 8.
    KelSt sendWaypoint(CartesianWaypoint& data);
    // One torque target as type 6.
    KelSt sendJointTorque(JointTorque& data);
    // One TCP pose as type 7.
    KelSt sendTcpPose(CartesianPose& data);
    KelSt process() override;

protected:
    RawBytes m_txBytes;
};

}  // namespace kel
