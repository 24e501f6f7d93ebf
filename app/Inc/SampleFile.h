#pragma once

#include <fstream>
#include <string>

namespace kel {

// A comma-separated sample file in the working directory: no header, one sample per line, numbers
// in the stream's default notation, every line flushed at once so the file is complete at any time.
class SampleFile {
public:
    // Creates or truncates the file. When it cannot be created, prints one line naming it and
    // returns false.
    bool open(const std::string& name);

    template <typename First, typename... Rest>
    void writeLine(const First& first, const Rest&... rest) {
        m_stream << first;
        ((m_stream << ',' << rest), ...);
        m_stream << '\n';
        m_stream.flush();
    }

private:
    std::ofstream m_stream;
};

}  // namespace kel
