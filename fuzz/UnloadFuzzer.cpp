// Feeds arbitrary payloads to one message class's unload (the class is chosen at compile time
// through KEL_FUZZ_MESSAGE) and checks what must hold for any payload:
// - unload takes exactly the payload size from the end of a long enough buffer and never more
//   than the buffer holds;
// - load writes size() bytes, and toMessage frames them with the right length field;
// - decode, encode, decode, encode is stable (the second encoding equals the first);
// - for classes made only of numbers the encoding reproduces the payload byte for byte;
// - a record reused across payloads ends up like a fresh one once a whole payload arrived.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "ArrayData.h"
#include "CartesianData.h"
#include "CartesianPose.h"
#include "CartesianWaypoint.h"
#include "DataBase.h"
#include "FuzzSupport.h"
#include "IOData.h"
#include "JointPVAT.h"
#include "JointTorque.h"
#include "KelTypes.h"
#include "PlanInfo.h"
#include "RawBytes.h"
#include "RobotStatus.h"
#include "StringData.h"
#include "StringList.h"
#include "SystemCmd.h"
#include "SystemStatus.h"

namespace kel::fuzz {

template <typename T>
struct Shape {
    // Payload bytes; 0 for a variable size.
    static constexpr int k_size = 0;
    // True when every field is a number, so no byte is normalised on the way through.
    static constexpr bool k_exact = false;
};

#define KEL_FUZZ_SHAPE(type, size, exact)      \
    template <>                                \
    struct Shape<::kel::type> {                \
        static constexpr int k_size = size;    \
        static constexpr bool k_exact = exact; \
    }

KEL_FUZZ_SHAPE(ArrayData, 28, true);
KEL_FUZZ_SHAPE(CartesianData, 28, true);
KEL_FUZZ_SHAPE(StringData, 1024, false);
KEL_FUZZ_SHAPE(StringList, 0, false);
KEL_FUZZ_SHAPE(PlanInfo, 6 * 1024 + 4, false);
KEL_FUZZ_SHAPE(JointPVAT, 92, true);
KEL_FUZZ_SHAPE(JointTorque, 37, false);
KEL_FUZZ_SHAPE(CartesianPose, 64, true);
KEL_FUZZ_SHAPE(CartesianWaypoint, 108, true);
KEL_FUZZ_SHAPE(RobotStatus, 232, true);
KEL_FUZZ_SHAPE(SystemStatus, 1043, false);
KEL_FUZZ_SHAPE(SystemCmd, 1057, false);
KEL_FUZZ_SHAPE(IOData, 8, true);

}  // namespace kel::fuzz

namespace {

using Message = kel::KEL_FUZZ_MESSAGE;
using kel::fuzz::Shape;

constexpr int k_size = Shape<Message>::k_size;
constexpr bool k_fixed = k_size > 0;

// The buffers are 30 KB each: kept out of the stack and reused.
kel::RawBytes g_input;
kel::RawBytes g_first;
kel::RawBytes g_second;
kel::RawBytes g_reencoded;
kel::RawBytes g_frame;

bool sameContent(const kel::RawBytes& a, const kel::RawBytes& b) {
    return a.m_length == b.m_length && std::memcmp(a.m_buffer, b.m_buffer, a.m_length) == 0;
}

int readBigEndian(const unsigned char* bytes) {
    const std::uint32_t value = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
                                (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
    return static_cast<int>(value);
}

template <typename T>
void checkStringListTake(unsigned int n, unsigned int left, const T& message) {
    if constexpr (std::is_same_v<T, kel::StringList>) {
        if (n < 4) {
            KEL_FUZZ_CHECK(left == n);
            KEL_FUZZ_CHECK(message.m_stringList.empty());
            return;
        }
        const std::size_t names = message.m_stringList.size();
        KEL_FUZZ_CHECK(names <= (n - 4) / kel::StringList::k_nameBytes);
        KEL_FUZZ_CHECK(left == n - 4 - names * kel::StringList::k_nameBytes);
    } else {
        (void)n;
        (void)left;
        (void)message;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    kel::fuzz::silenceLogging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > kel::RawBytes::k_capacity) {
        return -1;  // no channel delivers more than a frame body; not worth a corpus entry
    }
    const auto n = static_cast<unsigned int>(size);

    g_input.m_length = 0;
    KEL_FUZZ_CHECK(g_input.load(data, n) == KEL_SUCCESS);

    // Decode into a fresh record.
    Message first;
    first.unload(g_input);
    const unsigned int left = g_input.m_length;
    KEL_FUZZ_CHECK(left <= n);
    if (k_fixed && n >= static_cast<unsigned int>(k_size)) {
        KEL_FUZZ_CHECK(left == n - static_cast<unsigned int>(k_size));
    }
    checkStringListTake(n, left, first);
    // Whatever was not taken is untouched.
    KEL_FUZZ_CHECK(left == 0 || std::memcmp(g_input.m_buffer, data, left) == 0);

    // Encode: size() bytes, and the same as the fixed layout says.
    g_first.m_length = 0;
    first.load(&g_first);
    KEL_FUZZ_CHECK(g_first.m_length == static_cast<unsigned int>(first.size()));
    if (k_fixed) {
        KEL_FUZZ_CHECK(first.size() == k_size);
    }
    if (Shape<Message>::k_exact && n >= static_cast<unsigned int>(k_size)) {
        KEL_FUZZ_CHECK(std::memcmp(g_first.m_buffer, data + (n - k_size), k_size) == 0);
    }

    // Decoding that encoding gives a record that encodes the same again.
    Message second;
    g_reencoded = g_first;
    second.unload(g_reencoded);
    KEL_FUZZ_CHECK(g_reencoded.m_length == 0);
    g_second.m_length = 0;
    second.load(&g_second);
    if (!sameContent(g_first, g_second)) {
        kel::fuzz::dumpHex("first encoding", g_first.m_buffer, g_first.m_length);
        kel::fuzz::dumpHex("second encoding", g_second.m_buffer, g_second.m_length);
        KEL_FUZZ_CHECK(sameContent(g_first, g_second));
    }

    // The frame: length field 4 + payload, the type, then the payload.
    KEL_FUZZ_CHECK(first.toMessage(kel::MsgType::RobotStatus, &g_frame) == KEL_SUCCESS);
    KEL_FUZZ_CHECK(g_frame.m_length == g_first.m_length + 8);
    KEL_FUZZ_CHECK(readBigEndian(g_frame.m_buffer) == first.size() + 4);
    KEL_FUZZ_CHECK(readBigEndian(g_frame.m_buffer + 4) ==
                   static_cast<int>(kel::MsgType::RobotStatus));
    KEL_FUZZ_CHECK(std::memcmp(g_frame.m_buffer + 8, g_first.m_buffer, g_first.m_length) == 0);

    // A record that decoded other payloads before, as the channels keep theirs: a whole
    // payload overwrites every field (a list replaces all of its names).
    static Message reused;
    g_input.m_length = 0;
    g_input.load(data, n);
    reused.unload(g_input);
    KEL_FUZZ_CHECK(g_input.m_length == left);
    if (!k_fixed || n >= static_cast<unsigned int>(k_size)) {
        g_second.m_length = 0;
        reused.load(&g_second);
        KEL_FUZZ_CHECK(sameContent(g_first, g_second));
    }
    return 0;
}
