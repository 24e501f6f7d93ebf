// Figures of the benchmarks: percentiles of a sample set and one machine-readable line per
// figure, which scripts/bench.sh gathers into a single table.
//
//   FIGURE<TAB>benchmark<TAB>figure<TAB>value<TAB>target<TAB>verdict
//
// The verdict is "met", "MISSED" or "-" (a figure without a target).
#pragma once

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace kel {
namespace bench {

// Nearest-rank percentile of an unsorted copy; 0 for an empty set.
inline double percentile(std::vector<double> values, double fraction) {
    if (values.empty()) {
        return 0.0;
    }
    std::sort(values.begin(), values.end());
    const auto rank = static_cast<std::size_t>(fraction * static_cast<double>(values.size()));
    return values[std::min(rank, values.size() - 1)];
}

inline double maximum(const std::vector<double>& values) {
    return values.empty() ? 0.0 : *std::max_element(values.begin(), values.end());
}

class BenchReport {
public:
    explicit BenchReport(std::string benchmark) : m_benchmark(std::move(benchmark)) {}

    // A figure with no target.
    void figure(const std::string& name, const std::string& value) const {
        print(name, value, "", "-");
    }
    // A figure that must stay at or below `limit`.
    void atMost(const std::string& name, double value, double limit, const char* format,
                const std::string& target) {
        emit(name, value, format, target, value <= limit);
    }
    // A figure that must reach at least `limit`.
    void atLeast(const std::string& name, double value, double limit, const char* format,
                 const std::string& target) {
        emit(name, value, format, target, value >= limit);
    }
    bool allMet() const { return m_allMet; }

    static std::string format(const char* format, double value) {
        char text[64];
        std::snprintf(text, sizeof(text), format, value);
        return text;
    }

private:
    void emit(const std::string& name, double value, const char* format, const std::string& target,
              bool met) {
        m_allMet = m_allMet && met;
        print(name, BenchReport::format(format, value), target, met ? "met" : "MISSED");
    }
    void print(const std::string& name, const std::string& value, const std::string& target,
               const std::string& verdict) const {
        std::printf("FIGURE\t%s\t%s\t%s\t%s\t%s\n", m_benchmark.c_str(), name.c_str(),
                    value.c_str(), target.empty() ? "-" : target.c_str(), verdict.c_str());
        std::fflush(stdout);
    }

    std::string m_benchmark;
    bool m_allMet = true;
};

}  // namespace bench
}  // namespace kel
