// Runs an arbitrary sequence of loads and unloads on RawBytes beside a plain byte vector that
// models it: lengths, contents, decoded values and every refusal must agree after each step.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "FuzzSupport.h"
#include "RawBytes.h"

namespace {

// Reads the operation script; an exhausted script reads zeros.
class Script {
public:
    Script(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}

    bool done() const { return m_pos >= m_size; }
    std::uint8_t byte() { return m_pos < m_size ? m_data[m_pos++] : 0; }
    unsigned int count() {
        // Mostly small counts, sometimes around the capacity.
        const unsigned int high = byte();
        const unsigned int low = byte();
        const unsigned int value = (high << 8) | low;
        return (high & 0x80) != 0 ? value % (kel::RawBytes::k_capacity + 64) : value % 64;
    }
    template <typename T>
    T value() {
        unsigned char bytes[sizeof(T)] = {};
        for (auto& b : bytes) {
            b = byte();
        }
        T out;
        if constexpr (std::is_same_v<T, bool>) {
            out = (bytes[0] & 1) != 0;
        } else {
            std::memcpy(&out, bytes, sizeof(T));
        }
        return out;
    }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_pos{0};
};

using Model = std::vector<unsigned char>;

// Wire bytes of a scalar as the model sees them: big-endian unless swapping is off.
template <typename T>
void encode(T value, bool swap, unsigned char* out) {
    if constexpr (std::is_same_v<T, bool>) {
        out[0] = value ? 1 : 0;
    } else {
        std::memcpy(out, &value, sizeof(T));
        if (swap) {
            std::reverse(out, out + sizeof(T));
        }
    }
}

template <typename T>
bool sameValue(T a, T b) {
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

template <typename T>
void loadScalar(kel::RawBytes& bytes, Model& model, Script& script) {
    const T value = script.value<T>();
    const KelSt status = bytes.load<T>(value);
    if (model.size() + sizeof(T) > kel::RawBytes::k_capacity) {
        KEL_FUZZ_CHECK(status == KEL_FAILURE);
        return;
    }
    KEL_FUZZ_CHECK(status == KEL_SUCCESS);
    unsigned char wire[sizeof(T)];
    encode(value, bytes.m_swapBytes, wire);
    model.insert(model.end(), wire, wire + sizeof(T));
}

template <typename T>
void unloadScalar(kel::RawBytes& bytes, Model& model, Script& script) {
    // The value starts with a known pattern: a short buffer must leave it alone.
    T value = script.value<T>();
    const T before = value;
    const KelSt status = bytes.unload<T>(&value);
    if (model.size() < sizeof(T)) {
        KEL_FUZZ_CHECK(status == KEL_FAILURE);
        KEL_FUZZ_CHECK(sameValue(value, before));
        return;
    }
    KEL_FUZZ_CHECK(status == KEL_SUCCESS);
    const unsigned char* wire = model.data() + model.size() - sizeof(T);
    if constexpr (std::is_same_v<T, bool>) {
        KEL_FUZZ_CHECK(value == (wire[0] != 0));
    } else {
        unsigned char expected[sizeof(T)];
        std::memcpy(expected, wire, sizeof(T));
        if (bytes.m_swapBytes) {
            std::reverse(expected, expected + sizeof(T));
        }
        KEL_FUZZ_CHECK(std::memcmp(&value, expected, sizeof(T)) == 0);
    }
    model.resize(model.size() - sizeof(T));
}

kel::RawBytes g_bytes;
kel::RawBytes g_other;
unsigned char g_scratch[kel::RawBytes::k_capacity + 64];
// Bytes that differ from their neighbours, so a misplaced copy shows.
unsigned char g_pattern[kel::RawBytes::k_capacity + 64 + 256];

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    kel::fuzz::silenceLogging();
    for (std::size_t i = 0; i < sizeof(g_pattern); ++i) {
        g_pattern[i] = static_cast<unsigned char>(i * 31 + i / 251);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Script script(data, size);
    g_bytes.m_length = 0;
    g_bytes.m_swapBytes = true;
    Model model;
    model.reserve(kel::RawBytes::k_capacity);

    for (int step = 0; step < 4096 && !script.done(); ++step) {
        const std::uint8_t op = script.byte();
        switch (op % 12) {
            case 0: {  // raw bytes in, from a place in the pattern
                const unsigned int n = script.count();
                const unsigned char* source = g_pattern + script.byte();
                const KelSt status = g_bytes.load(source, n);
                if (n > kel::RawBytes::k_capacity - model.size()) {
                    KEL_FUZZ_CHECK(status == KEL_FAILURE);
                } else {
                    KEL_FUZZ_CHECK(status == KEL_SUCCESS);
                    model.insert(model.end(), source, source + n);
                }
                break;
            }
            case 1:
                loadScalar<int>(g_bytes, model, script);
                break;
            case 2:
                loadScalar<float>(g_bytes, model, script);
                break;
            case 3:
                loadScalar<bool>(g_bytes, model, script);
                break;
            case 4:
                loadScalar<unsigned long>(g_bytes, model, script);
                break;
            case 5:
                unloadScalar<int>(g_bytes, model, script);
                break;
            case 6:
                unloadScalar<float>(g_bytes, model, script);
                break;
            case 7:
                unloadScalar<bool>(g_bytes, model, script);
                break;
            case 8:
                unloadScalar<unsigned long>(g_bytes, model, script);
                break;
            case 9: {  // raw bytes out
                const unsigned int n = script.count();
                std::memset(g_scratch, 0xA5, sizeof(g_scratch));
                const KelSt status = g_bytes.unload(g_scratch, n);
                if (n > model.size()) {
                    KEL_FUZZ_CHECK(status == KEL_FAILURE);
                    KEL_FUZZ_CHECK(g_scratch[0] == 0xA5);
                } else {
                    KEL_FUZZ_CHECK(status == KEL_SUCCESS);
                    KEL_FUZZ_CHECK(std::memcmp(g_scratch, model.data() + model.size() - n, n) == 0);
                    model.resize(model.size() - n);
                }
                break;
            }
            case 10: {  // the tail moved into another buffer
                const unsigned int n = script.count();
                g_other.m_length = 7;  // stale content must be replaced, not appended to
                const KelSt status = g_bytes.unload(&g_other, n);
                if (n > model.size()) {
                    KEL_FUZZ_CHECK(status == KEL_FAILURE);
                    KEL_FUZZ_CHECK(g_other.m_length == 7);
                } else {
                    KEL_FUZZ_CHECK(status == KEL_SUCCESS);
                    KEL_FUZZ_CHECK(g_other.m_length == n);
                    KEL_FUZZ_CHECK(
                        std::memcmp(g_other.m_buffer, model.data() + model.size() - n, n) == 0);
                    model.resize(model.size() - n);
                }
                break;
            }
            case 11:  // byte order switched (native order when off)
                g_bytes.m_swapBytes = !g_bytes.m_swapBytes;
                break;
        }
        // The length after every step; the bytes in the last few places, where every step
        // works (the whole content once at the end keeps long scripts fast).
        KEL_FUZZ_CHECK(g_bytes.m_length == model.size());
        const std::size_t tail = std::min<std::size_t>(model.size(), 64);
        KEL_FUZZ_CHECK(std::memcmp(g_bytes.m_buffer + model.size() - tail,
                                   model.data() + model.size() - tail, tail) == 0);
    }
    KEL_FUZZ_CHECK(std::memcmp(g_bytes.m_buffer, model.data(), model.size()) == 0);
    return 0;
}
