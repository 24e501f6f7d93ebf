#pragma once

#include "KelErrorHandler.h"
#include "KelSt.h"
#include "KelTypes.h"
#include "RawBytes.h"

namespace kel {

// A message that travels between client and robot server. On the wire it is a
// frame: big-endian length L (4 + payload size), big-endian type, payload.
class DataBase {
public:
    virtual ~DataBase() = default;

    // Appends the payload to buffer, first field first.
    virtual KelSt load(RawBytes* buffer) = 0;
    // Takes the payload from the end of buffer, last field first. Decoding from
    // the end ignores surplus leading bytes and leaves leading fields unfilled
    // when the payload is short.
    virtual KelSt unload(RawBytes& buffer) = 0;
    // Payload bytes that load writes.
    virtual int size() const = 0;

    // Replaces the content of message with the complete frame of this object.
    KelSt toMessage(MsgType msgType, RawBytes* message) {
        if (message == nullptr) {
            return KEL_REFUSE("message pointer did not initialize!");
        }
        message->m_length = 0;
        KEL_TRY(message->load<int>(size() + 4));
        KEL_TRY(message->load<int>(static_cast<int>(msgType)));
        KEL_TRY(load(message));
        return KEL_SUCCESS;
    }
};

}  // namespace kel
