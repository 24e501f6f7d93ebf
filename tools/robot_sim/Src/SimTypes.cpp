/*
 * Maps each Channel enumerator to its display name. Any other value falls through the switch to
 * "Unknown".
 */
#include "SimTypes.h"

namespace kel {
namespace sim {

const char* channelName(Channel channel) {
    switch (channel) {
        case Channel::State:
            return "State";
        case Channel::IO:
            return "IO";
        case Channel::Motion:
            return "Motion";
        case Channel::System:
            return "System";
        case Channel::HeartBeat:
            return "HeartBeat";
    }
    return "Unknown";
}

}  // namespace sim
}  // namespace kel
