// The few command-line options of the benchmark programs: "--smoke" and "--name=value".
#pragma once

#include <cstdlib>
#include <cstring>
#include <string>

namespace kel {
namespace bench {

class BenchArgs {
public:
    BenchArgs(int argc, char** argv) : m_argc(argc), m_argv(argv) {}

    bool smoke() const { return has("--smoke"); }

    bool has(const char* flag) const {
        for (int i = 1; i < m_argc; ++i) {
            if (std::strcmp(m_argv[i], flag) == 0) {
                return true;
            }
        }
        return false;
    }

    // The value of "--name=value", or `fallback`.
    double number(const char* name, double fallback) const {
        const std::string prefix = std::string("--") + name + "=";
        for (int i = 1; i < m_argc; ++i) {
            if (std::strncmp(m_argv[i], prefix.c_str(), prefix.size()) == 0) {
                return std::strtod(m_argv[i] + prefix.size(), nullptr);
            }
        }
        return fallback;
    }

private:
    int m_argc;
    char** m_argv;
};

}  // namespace bench
}  // namespace kel
