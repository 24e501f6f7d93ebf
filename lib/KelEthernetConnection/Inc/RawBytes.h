#pragma once

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "KelErrorHandler.h"
#include "KelSt.h"

namespace kel {

// Fixed-capacity byte stack through which every robot-server message is built
// and taken apart: load appends at the end, unload takes from the end, so a
// record written first field first is read back last field first. Numbers are
// stored big-endian. The storage lives inside the object: nothing here ever
// allocates, so a buffer can be reused for every message on the network thread.
class RawBytes {
public:
    static constexpr unsigned int k_capacity = 30720;

    RawBytes() = default;
    virtual ~RawBytes() = default;

    // Appends n bytes as they are; a load that does not fit is refused whole.
    KelSt load(const unsigned char* data, unsigned int n) {
        if (n > k_capacity - m_length) {
            return KEL_REFUSE("buffer remaining size is smaller than added data");
        }
        if (n != 0) {
            std::memcpy(m_buffer + m_length, data, n);
            m_length += n;
        }
        return KEL_SUCCESS;
    }

    // Appends one bool, int, float or unsigned long in its wire encoding.
    template <typename T>
    KelSt load(T value) {
        checkScalar<T>();
        unsigned char bytes[sizeof(T)] = {};
        encode(value, bytes);
        KEL_TRY(load(bytes, sizeof(T)));
        return KEL_SUCCESS;
    }

    // Removes the last n bytes into data, in their stored order.
    KelSt unload(unsigned char* data, unsigned int n) {
        if (m_length < n) {
            return KEL_REFUSE("buffer do not have requested length of bytes");
        }
        m_length -= n;
        if (n != 0) {
            std::memcpy(data, m_buffer + m_length, n);
        }
        return KEL_SUCCESS;
    }

    // Moves the last n bytes into dst, replacing whatever dst held.
    KelSt unload(RawBytes* dst, unsigned int n) {
        if (n > m_length) {
            return KEL_REFUSE("buffer size is smaller than requested length");
        }
        m_length -= n;
        dst->m_length = 0;
        if (n != 0) {
            std::memmove(dst->m_buffer, m_buffer + m_length, n);
        }
        dst->m_length = n;
        return KEL_SUCCESS;
    }

    // Takes one bool, int, float or unsigned long from the end. A null value is
    // refused without a report (returns 0); on a short buffer the value keeps its
    // content.
    template <typename T>
    KelSt unload(T* value) {
        checkScalar<T>();
        if (value == nullptr) {
            return KEL_FAILURE;
        }
        unsigned char bytes[sizeof(T)] = {};
        KEL_TRY(unload(bytes, sizeof(T)));
        decode(bytes, value);
        return KEL_SUCCESS;
    }

    // Owners read the data directly and empty a buffer by setting m_length to 0.
    // The storage is deliberately not cleared: only the first m_length bytes count.
    unsigned char m_buffer[k_capacity];
    unsigned int m_length{0};
    bool m_swapBytes{true};

private:
    template <typename T>
    static constexpr void checkScalar() {
        static_assert(std::is_same_v<T, bool> || std::is_same_v<T, int> ||
                          std::is_same_v<T, float> || std::is_same_v<T, unsigned long>,
                      "RawBytes carries bool, int, float and unsigned long only");
        static_assert(sizeof(int) == 4 && sizeof(float) == 4 && sizeof(unsigned long) == 8,
                      "the wire needs 32-bit int and float and 64-bit unsigned long");
    }

    // Bytes must be reversed to reach big-endian order only on a little-endian host.
    bool reverse() const { return m_swapBytes && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__; }

    template <typename T>
    void encode(T value, unsigned char* bytes) const {
        if constexpr (std::is_same_v<T, bool>) {
            bytes[0] = value ? 1 : 0;
        } else {
            std::memcpy(bytes, &value, sizeof(T));
            if (reverse()) {
                std::reverse(bytes, bytes + sizeof(T));
            }
        }
    }

    template <typename T>
    void decode(unsigned char* bytes, T* value) const {
        if constexpr (std::is_same_v<T, bool>) {
            // The server sends flags as 0 or 1; any other byte still means set.
            *value = bytes[0] != 0;
        } else {
            if (reverse()) {
                std::reverse(bytes, bytes + sizeof(T));
            }
            std::memcpy(value, bytes, sizeof(T));
        }
    }
};

}  // namespace kel
