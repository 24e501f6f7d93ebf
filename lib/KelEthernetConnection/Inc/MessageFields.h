#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "DataBase.h"
#include "KelSt.h"
#include "RawBytes.h"

// The one pattern every message class shares: its fields are listed once, in
// wire order, as a std::tie; they are written first to last and read back last
// to first (the buffer is a stack). A field is a scalar the buffer carries
// (bool, int, float, unsigned long), an array of such scalars, or another
// message. A field that does not fit or is missing is reported by RawBytes and
// the next field is still handled, so one bad field never hides the others.
namespace kel::wire {

template <typename F>
void loadField(RawBytes& buffer, F& field) {
    if constexpr (std::is_base_of_v<DataBase, F>) {
        field.load(&buffer);
    } else if constexpr (std::is_array_v<F>) {
        for (std::size_t i = 0; i < std::extent_v<F>; ++i) {
            buffer.load<std::remove_cv_t<std::remove_extent_t<F>>>(field[i]);
        }
    } else {
        buffer.load<std::remove_cv_t<F>>(field);
    }
}

template <typename F>
void unloadField(RawBytes& buffer, F& field) {
    if constexpr (std::is_base_of_v<DataBase, F>) {
        field.unload(buffer);
    } else if constexpr (std::is_array_v<F>) {
        for (std::size_t i = std::extent_v<F>; i-- > 0;) {
            buffer.unload(&field[i]);
        }
    } else {
        buffer.unload(&field);
    }
}

template <typename F>
int fieldSize(const F& field) {
    if constexpr (std::is_base_of_v<DataBase, F>) {
        return field.size();
    } else {
        return static_cast<int>(sizeof(F));
    }
}

// Writes the fields first to last.
template <typename... F>
void loadFields(RawBytes& buffer, const std::tuple<F&...>& fields) {
    std::apply([&buffer](F&... field) { (loadField(buffer, field), ...); }, fields);
}

template <typename Tuple, std::size_t... I>
void unloadReversed(RawBytes& buffer, const Tuple& fields, std::index_sequence<I...>) {
    constexpr std::size_t n = sizeof...(I);
    (unloadField(buffer, std::get<n - 1 - I>(fields)), ...);
}

// Reads the fields back last to first.
template <typename... F>
void unloadFields(RawBytes& buffer, const std::tuple<F&...>& fields) {
    unloadReversed(buffer, fields, std::index_sequence_for<F...>{});
}

// Payload bytes of the fields.
template <typename... F>
int fieldsSize(const std::tuple<F&...>& fields) {
    return std::apply([](const F&... field) { return (0 + ... + fieldSize(field)); }, fields);
}

// A text travels in a zero-padded field of N bytes: its bytes up to the first
// zero, at most N - 1 of them, so the last byte is always zero.
template <unsigned int N>
KelSt loadText(RawBytes& buffer, const std::string& text) {
    unsigned char field[N] = {};
    const std::size_t length = std::min<std::size_t>(std::strlen(text.c_str()), N - 1);
    std::memcpy(field, text.data(), length);
    return buffer.load(field, N);
}

// Reads an N-byte text field; a field that is not all there empties the text.
// Assigning into the existing string never allocates once its capacity suffices.
template <unsigned int N>
KelSt unloadText(RawBytes& buffer, std::string& text) {
    unsigned char field[N];
    const KelSt status = buffer.unload(field, N);
    if (status != KEL_SUCCESS) {
        text.clear();
        return status;
    }
    const void* zero = std::memchr(field, 0, N - 1);
    const std::size_t length =
        zero != nullptr ? static_cast<std::size_t>(static_cast<const unsigned char*>(zero) - field)
                        : N - 1;
    text.assign(reinterpret_cast<const char*>(field), length);
    return KEL_SUCCESS;
}

// Seven floats from up to seven doubles; the caller has refused longer vectors.
template <std::size_t N>
void assignValues(float (&values)[N], const std::vector<double>& rhs) {
    for (std::size_t i = 0; i < rhs.size() && i < N; ++i) {
        values[i] = static_cast<float>(rhs[i]);
    }
}

template <std::size_t N>
void copyValues(const float (&values)[N], std::vector<double>& dst) {
    dst.resize(N);
    for (std::size_t i = 0; i < N; ++i) {
        dst[i] = values[i];
    }
}

}  // namespace kel::wire
