#pragma once

#include <cmath>
#include <cstddef>
#include <limits>
#include <string>
#include <vector>

namespace kel {

// Looks through the values a caller hands a motion operation for the first one that cannot go
// out as a number: NaN, an infinity, or a value beyond the 32-bit float range, which would
// travel as an infinity. The checks chain; once a value is found the later ones are skipped.
//
//     FiniteCheck check;
//     check.values("position", position).value("time", time);
//     if (!check.passed()) { refuse with check.place() and check.found() }
class FiniteCheck {
public:
    // The names that follow belong to entry `index` of a list, called `label` ("point").
    FiniteCheck& point(const char* label, std::size_t index) {
        if (passed()) {
            m_label = label;
            m_point = index;
        }
        return *this;
    }

    FiniteCheck& values(const char* name, const std::vector<double>& values) {
        for (std::size_t i = 0; i < values.size() && passed(); ++i) {
            if (!fits(values[i])) {
                found(name, i, values[i]);
            }
        }
        return *this;
    }

    FiniteCheck& value(const char* name, double value) {
        if (passed() && !fits(value)) {
            found(name, k_single, value);
        }
        return *this;
    }

    bool passed() const { return m_name == nullptr; }
    // Where the value was found: "point 2 velocity value 3", "waypoint value 0", "time".
    std::string place() const;
    double found() const { return m_value; }

private:
    static constexpr std::size_t k_single = std::numeric_limits<std::size_t>::max();

    // NaN fails the comparison as well.
    static bool fits(double value) {
        return std::fabs(value) <= static_cast<double>(std::numeric_limits<float>::max());
    }

    void found(const char* name, std::size_t index, double value) {
        m_name = name;
        m_index = index;
        m_value = value;
    }

    const char* m_label = nullptr;
    std::size_t m_point = 0;
    const char* m_name = nullptr;
    std::size_t m_index = k_single;
    double m_value = 0.0;
};

}  // namespace kel
