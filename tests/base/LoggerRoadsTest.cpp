// The logger's two roads, its outputs and its failure messages. Every case
// runs the helper kel_logger_scenarios in a fresh process and a fresh temp
// working directory, because initialisation is process-wide and for good.
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Paths relative to the source root. sourceLine reads these files, and the expected error messages
// print the paths exactly as written here.
const std::string k_coreSource = "lib/KelBase/Src/KelLoggerCore.cpp";
const std::string k_sinkHeader = "lib/KelBase/Inc/KelLogSink.h";
// spdlog's default line: "[2024-05-01 09:05:07.123] [info] text"
const std::string k_defaultPrefix = R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] )";
// The core's line: "[2024-05-01 09:05:07.123456][info] text"
const std::string k_corePrefix = R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{6}\])";

// Reads the whole file in binary mode, so bytes such as escape codes compare unchanged. A file
// that cannot be opened yields an empty string.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// getline drops each '\n'. A last line without a newline still counts, and empty text gives no
// lines.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Resumes searching one byte after each hit, so overlapping hits all count: "aaa" holds "aa"
// twice.
size_t occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

// The line of `file` (relative to the repository root) that holds `needle`;
// the error messages must quote the real line of their reporting statement.
int sourceLine(const std::string& file, const std::string& needle) {
    // Returns the 1-based line number. A needle found on two lines fails the test and the later
    // line wins. A needle not found returns 0 and fails.
    const auto lines = splitLines(readFile(fs::path(KEL_SOURCE_ROOT) / file));
    int found = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].find(needle) != std::string::npos) {
            EXPECT_EQ(found, 0) << "needle not unique: " << needle;
            found = static_cast<int>(i) + 1;
        }
    }
    EXPECT_NE(found, 0) << "needle not found: " << needle;
    return found;
}

// The epoch second of a log file's local time stamp, from its six matched fields.
long long localStamp(const std::smatch& m) {
    // tm counts years from 1900 and months from 0. tm_isdst -1 lets mktime work out daylight
    // saving, so the local file name turns back into epoch seconds that can be compared with the
    // scenario's facts.
    std::tm local{};
    local.tm_year = std::stoi(m[1]) - 1900;
    local.tm_mon = std::stoi(m[2]) - 1;
    local.tm_mday = std::stoi(m[3]);
    local.tm_hour = std::stoi(m[4]);
    local.tm_min = std::stoi(m[5]);
    local.tm_sec = std::stoi(m[6]);
    local.tm_isdst = -1;
    return std::mktime(&local);
}

// exitCode stays -1 until the child is reaped. facts holds the key=value integers the scenario
// wrote to facts.txt.
struct ScenarioRun {
    int exitCode{-1};
    std::string out;
    std::string err;
    std::map<std::string, long long> facts;
};

// Each test gets its own directory made by mkdtemp, which TearDown removes with everything in it.
// The child runs inside this directory, so log/, facts.txt, sockets and received.bin all land
// there.
class LoggerRoad : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "kelbase-XXXXXX").string();
        // mkdtemp rewrites the X's in pattern's own buffer, so pattern afterwards holds the name
        // of the directory it created.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(m_dir, ignored);
    }

    // Runs one scenario with stdout and stderr redirected to files, or stdout
    // on a pseudo terminal that claims colours.
    ScenarioRun run(const std::vector<std::string>& args, bool onTerminal = false) {
        // execv needs a null-terminated array of char*. These pointers point into argv's strings,
        // which must outlive the exec.
        std::vector<std::string> argv{KEL_SCENARIOS_EXE};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> cargv;
        for (auto& a : argv) {
            cargv.push_back(a.data());
        }
        cargv.push_back(nullptr);
        const std::string outPath = (m_dir / "stdout.txt").string();
        const std::string errPath = (m_dir / "stderr.txt").string();
        int master = -1;
        int slave = -1;
        if (onTerminal) {
            // The child writes to the slave end as its stdout, and the parent reads what it wrote
            // from the master end.
            EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        }
        // Flushes stdio before fork; otherwise anything still buffered in this process would be
        // written a second time by the child.
        std::fflush(nullptr);
        const pid_t pid = fork();
        if (pid == 0) {
            if (chdir(m_dir.c_str()) != 0) {
                // The codes 120 and 121 report a failed chdir or execv through exitCode, and the
                // tests' checks for 0 then fail.
                _exit(120);
            }
            const int out =
                onTerminal ? slave : open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(out, STDOUT_FILENO);
            dup2(err, STDERR_FILENO);
            if (onTerminal) {
                // Only the terminal run gets a TERM value that claims colour support.
                setenv("TERM", "xterm-256color", 1);
                close(master);
            }
            execv(cargv[0], cargv.data());
            _exit(121);
        }
        ScenarioRun result;
        if (onTerminal) {
            // The parent closes its copy of the slave end. Once the child exits, no slave end is
            // left open, so reading the master stops with EIO instead of blocking.
            close(slave);
            char buf[4096];
            for (;;) {
                const ssize_t n = read(master, buf, sizeof(buf));
                if (n > 0) {
                    result.out.append(buf, static_cast<size_t>(n));
                } else if (n < 0 && errno == EINTR) {
                    continue;
                } else {
                    break;  // EIO once the child's side is closed
                }
            }
            close(master);
        }
        int status = 0;
        // The parent reaps the child only after draining the terminal, because a child blocked on
        // a full pseudo-terminal buffer could never exit.
        EXPECT_EQ(waitpid(pid, &status, 0), pid);
        // A child killed by a signal reports 128 plus the signal number; for example, signal 11
        // gives 139.
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (!onTerminal) {
            result.out = readFile(outPath);
        }
        result.err = readFile(errPath);
        // Each line is key=value with an integer value, such as "init=1". If facts.txt is missing
        // the map stays empty, and facts.at then throws inside the test.
        for (const auto& line : splitLines(readFile(m_dir / "facts.txt"))) {
            const auto eq = line.find('=');
            result.facts[line.substr(0, eq)] = std::stoll(line.substr(eq + 1));
        }
        return result;
    }

    // A fresh working directory for another run of a scenario.
    void emptyDir() {
        // Clears the directory's contents but keeps m_dir itself, which TearDown removes.
        for (const auto& e : fs::directory_iterator(m_dir)) {
            fs::remove_all(e.path());
        }
    }

    std::vector<fs::path> logFiles() const {
        std::vector<fs::path> files;
        if (fs::is_directory(m_dir / "log")) {
            for (const auto& e : fs::directory_iterator(m_dir / "log")) {
                files.push_back(e.path());
            }
        }
        // Sorting by name puts stem.1.log and stem.2.log before stem.log, because '1' and '2' sort
        // before 'l'.
        std::sort(files.begin(), files.end());
        return files;
    }

    fs::path m_dir;
};

// Before init, lines carry spdlog's default prefix with milliseconds, and debug lines are filtered
// out. Nothing goes to stderr and no log folder is made. The expected line of the refusal comes
// from the scenario's "line" fact.
TEST_F(LoggerRoad, BeforeInitLinesGoToStdoutInSpdlogDefaultFormat) {
    const ScenarioRun r = run({"console"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string expected =
        "^" + k_defaultPrefix + R"(\[info\] plain info line\n)" + k_defaultPrefix +
        R"(\[warning\] a warning 1\n)" + k_defaultPrefix + R"(\[error\] ={43}\n)" +
        R"(File Name \(Line\) : tests/base/LoggerScenarios\.cpp \()" +
        std::to_string(r.facts.at("line")) + R"(\)\n)" + "Function         : consoleRoad\n" +
        "Description      : refused 5\n\n$";
    EXPECT_TRUE(std::regex_search(r.out, std::regex(expected))) << r.out;
    EXPECT_EQ(r.out.find("debug"), std::string::npos);
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(fs::exists(m_dir / "log"));
}

TEST_F(LoggerRoad, FileIsNamedAfterInitTimeAndAppendedTo) {
    // The scenario prepares files for the seconds just ahead of init. A process held up for
    // longer between the two opens a file of its own, which shows the name but not the
    // appending: the scenario then runs again.
    constexpr int k_attempts = 3;
    bool appended = false;
    for (int attempt = 0; attempt < k_attempts && !appended; ++attempt) {
        SCOPED_TRACE(attempt);
        emptyDir();
        const ScenarioRun r = run({"file", "robot", "1048576", "3", "3", "0", "1"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.facts.at("init"), 1);
        EXPECT_EQ(r.facts.at("initAgain"), 1);
        EXPECT_EQ(r.facts.at("facadeInitAgain"), 0);
        EXPECT_EQ(r.err, "");
        // The console receives the same three lines as the file, without colour codes.
        EXPECT_EQ(occurrences(r.out, "[info] line 000"), 3u);
        EXPECT_EQ(r.out.find('\033'), std::string::npos) << "no colour codes into a file";

        // Exactly one file, the one named after init's second, received the new lines, after
        // the old ones when it was prepared.
        const std::regex name(R"(robot_(\d{4})-(\d\d)-(\d\d)_(\d\d)-(\d\d)-(\d\d)\.log)");
        const std::string lines = k_corePrefix + R"(\[info\] line 0000 \n)" + k_corePrefix +
                                  R"(\[info\] line 0001 \n)" + k_corePrefix +
                                  R"(\[info\] line 0002 \n)";
        int written = 0;
        // A prepared file that still holds only its old content is skipped. Any other file counts
        // as written, and its name must fall between the "before" and "after" seconds.
        for (const auto& file : logFiles()) {
            std::smatch m;
            const std::string base = file.filename().string();
            ASSERT_TRUE(std::regex_match(base, m, name)) << base;
            const long long stamp = localStamp(m);
            const bool prepared =
                stamp >= r.facts.at("preparedFirst") && stamp <= r.facts.at("preparedLast");
            const std::string content = readFile(file);
            if (prepared && content == "previous content\n") {
                continue;
            }
            ++written;
            EXPECT_GE(stamp, r.facts.at("before")) << base;
            EXPECT_LE(stamp, r.facts.at("after")) << base;
            const std::string old = prepared ? "previous content\n" : "";
            EXPECT_TRUE(std::regex_match(content, std::regex(old + lines))) << base << content;
            // The retry loop ends only when the single written file was one of the prepared ones.
            appended = prepared;
        }
        EXPECT_EQ(written, 1);
    }
    EXPECT_TRUE(appended) << "init never fell into a second with a prepared file";
}

// A line rendered with the core prefix takes 28 bytes of time stamp, 7 bytes of "[info] ", 100
// bytes of text and a newline. Two lines (272 bytes) fit under the limit; a third (408) does not.
TEST_F(LoggerRoad, FileRotatesAtSizeLimitAndKeepsMaxFiles) {
    // Lines of 100 text bytes render to 136 bytes: two fit into 300 bytes.
    const ScenarioRun r = run({"file", "rot", "300", "2", "9", "100", "0"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ASSERT_EQ(r.facts.at("init"), 1);
    const auto files = logFiles();
    ASSERT_EQ(files.size(), 3u);  // current file and two rotated ones
    // Sorted by name the rotated files come first: rot_<time>.1.log, .2.log, .log
    const std::string current = files[2].filename().string();
    ASSERT_TRUE(std::regex_match(current, std::regex(R"(rot_[\d_-]+\.log)"))) << current;
    // Cutting the four characters of ".log" leaves the stem that the rotated names share.
    const std::string stem = current.substr(0, current.size() - 4);
    EXPECT_EQ(files[0].filename().string(), stem + ".1.log");
    EXPECT_EQ(files[1].filename().string(), stem + ".2.log");
    // Newest lines in the current file, older ones in .1, then .2; the
    // oldest lines went with the file rotated out.
    const std::vector<std::pair<fs::path, std::vector<int>>> expected{
        {files[2], {8}}, {files[0], {6, 7}}, {files[1], {4, 5}}};
    for (const auto& [file, numbers] : expected) {
        const auto lines = splitLines(readFile(file));
        ASSERT_EQ(lines.size(), numbers.size()) << file;
        EXPECT_LE(readFile(file).size(), 300u);
        for (size_t i = 0; i < numbers.size(); ++i) {
            EXPECT_NE(lines[i].find(fmt::format("line {:04d} ", numbers[i])), std::string::npos)
                << file;
        }
    }
}

TEST_F(LoggerRoad, EachOutputHasItsOwnThreshold) {
    const ScenarioRun r = run({"thresholds"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ASSERT_EQ(r.facts.at("init"), 1);
    EXPECT_EQ(r.err, "");
    const auto files = logFiles();
    ASSERT_EQ(files.size(), 1u);
    const std::string file = readFile(files[0]);
    // Console raised to error, later lowered to debug; file switched off last.
    // Debug never passes the logger's own threshold (info).
    const std::vector<std::tuple<std::string, bool, bool>> rows{{"A-info", false, true},
                                                                {"B-warn", false, true},
                                                                {"C-error", true, true},
                                                                {"D-debug", false, false},
                                                                {"E-info", true, false}};
    for (const auto& [text, onConsole, inFile] : rows) {
        EXPECT_EQ(r.out.find(text) != std::string::npos, onConsole) << text;
        EXPECT_EQ(file.find(text) != std::string::npos, inFile) << text;
    }
    EXPECT_TRUE(std::regex_search(r.out, std::regex(k_corePrefix + R"(\[error\] C-error\n)")));
}

TEST_F(LoggerRoad, SettingTheLevelOfAMissingOutputIsReported) {
    // The message must quote the line in the core source that holds this text.
    const int line = sourceLine(k_coreSource, "is not created");
    auto message = [&](int index) {
        return fmt::format("[ERROR]{}({}): The sink with index {} is not created.\n", k_coreSource,
                           line, index);
    };
    struct Case {
        std::vector<std::string> args;
        std::string expected;
    };
    const Case cases[] = {
        {{"missing", "m", "-", "1"}, message(1)},
        {{"missing", "-", "-", "1", "2"}, message(1) + message(2)},
        {{"missing", "m", "-", "0", "2", "7"}, message(7)},
        // The index prints as a signed number, as a caller's KELLOG_TYPE of -1 reads.
        {{"missing", "-", "-", "4294967295"}, message(-1)},
    };
    for (const Case& c : cases) {
        const ScenarioRun r = run(c.args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.facts.at("init"), 1);
        EXPECT_EQ(r.err, c.expected);
        // Removes facts.txt so that a run which fails to write it cannot reuse the previous case's
        // facts.
        fs::remove(m_dir / "facts.txt");
    }
}

TEST_F(LoggerRoad, PublisherSendsEveryLineByteForByte) {
    // An ipc address inside the test directory, so parallel tests never share a socket.
    const std::string addr = "ipc://" + (m_dir / "pub.ipc").string();
    const ScenarioRun r = run({"publish", addr});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.facts.at("init"), 1);
    ASSERT_EQ(r.facts.at("kept"), 4);
    EXPECT_EQ(r.err, "");

    std::vector<std::string> messages;
    std::istringstream in(readFile(m_dir / "received.bin"));
    // received.bin holds each message as a decimal size, one separator character, then exactly
    // that many bytes.
    for (size_t size = 0; in >> size;) {
        in.get();
        std::string m(size, '\0');
        in.read(m.data(), static_cast<std::streamsize>(size));
        messages.push_back(m);
    }
    ASSERT_EQ(messages.size(), 4u);
    const std::vector<std::string> bodies{
        R"(\[info\] mark\n)", R"(\[warning\] braces \{kept\} as they are\n)",
        R"(\[error\] ={43}\nFile Name \(Line\) : tests/base/LoggerScenarios\.cpp \(\d+\)\n)"
        R"(Function         : publish\nDescription      : refused over the wire 42\n\n)",
        R"(\[info\] L{1000}\n)"};
    for (size_t i = 0; i < messages.size(); ++i) {
        EXPECT_TRUE(std::regex_match(messages[i], std::regex(k_corePrefix + bodies[i])))
            << messages[i];
        // The console rendered the very same bytes.
        EXPECT_NE(r.out.find(messages[i]), std::string::npos) << messages[i];
        // No terminating null byte travels with a message.
        EXPECT_EQ(messages[i].find('\0'), std::string::npos);
    }
    // Debug lines never reach the console, so they cannot have been published either.
    EXPECT_EQ(r.out.find("debug never published"), std::string::npos);
}

TEST_F(LoggerRoad, FailedBindLeavesLoggingOnTheConsoleRoad) {
    // The sink's message quotes its own header line, then the failure text and the address.
    const std::string sinkPrefix =
        fmt::format("[ERROR]{}({}): ", k_sinkHeader, sourceLine(k_sinkHeader, "nngAddr: %s"));
    const std::string coreLine =
        fmt::format("[ERROR]{}({}): failed to create KelNngSinkSt\n", k_coreSource,
                    sourceLine(k_coreSource, "failed to create KelNngSinkSt"));
    const std::string inUse = "ipc://" + (m_dir / "taken.ipc").string();
    struct Case {
        std::string addr;
        bool occupy;
        std::string error;
    };
    const Case cases[] = {{"nosuchscheme://x", false, "Protocol not supported"},
                          {inUse, true, "Address already in use"}};
    for (const Case& c : cases) {
        const ScenarioRun r = run({"badbind", c.addr, c.occupy ? "1" : "0"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.facts.at("init"), 0);
        // stderr holds the sink's error line followed by the core's line, and nothing else.
        EXPECT_EQ(r.err, sinkPrefix + c.error + ". nngAddr: " + c.addr + "\n" + coreLine);
        std::string expectedOut = "^failed to init KelLoggerCore\n" + k_defaultPrefix +
                                  R"(\[info\] still on the console road\n)";
        if (c.occupy) {
            // Once the address is free again a retry succeeds and starts from
            // fresh outputs: the line appears once, not once per attempt.
            EXPECT_EQ(r.facts.at("blockerBind"), 1);
            // After the retry, init succeeds and a single line uses the core's prefix.
            EXPECT_EQ(r.facts.at("retry"), 1);
            expectedOut += k_corePrefix + R"(\[info\] after the retry\n)";
        }
        EXPECT_TRUE(std::regex_match(r.out, std::regex(expectedOut + "$"))) << r.out;
        fs::remove(m_dir / "facts.txt");
    }
}

TEST_F(LoggerRoad, FileThatCannotBeCreatedFailsInit) {
    const std::string coreLine =
        fmt::format("[ERROR]{}({}): failed to create KelFileSinkSt\n", k_coreSource,
                    sourceLine(k_coreSource, "failed to create KelFileSinkSt"));
    // Both variants must fail init with only the core's message on stderr and leave logging on the
    // console road.
    for (const char* which : {"folder-is-file", "zero-size"}) {
        const ScenarioRun r = run({"badfile", which});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.facts.at("init"), 0) << which;
        EXPECT_EQ(r.err, coreLine) << which;
        EXPECT_TRUE(
            std::regex_match(r.out, std::regex("^failed to init KelLoggerCore\n" + k_defaultPrefix +
                                               R"(\[info\] still on the console road\n$)")))
            << which << ": " << r.out;
        // Clears the outputs and facts so the next variant starts from an empty directory.
        fs::remove_all(m_dir / "log");
        fs::remove(m_dir / "facts.txt");
    }
}

TEST_F(LoggerRoad, ConcurrentWritersLoseNothingEvenWithATinyQueue) {
    // A queue size of 0 must not make the callers wait for ever.
    for (const char* queue : {"4", "0"}) {
        // A queue size of 4 and of 0 must both deliver all 8000 lines without hanging.
        const ScenarioRun r = run({"threads", queue});
        ASSERT_EQ(r.exitCode, 0) << "queue " << queue << ": " << r.err;
        ASSERT_EQ(r.facts.at("init"), 1);
        const auto files = logFiles();
        ASSERT_EQ(files.size(), 1u);
        const auto lines = splitLines(readFile(files[0]));
        ASSERT_EQ(lines.size(), 8000u);
        // Counts the lines seen from each of the four threads. Threads may interleave, but each
        // thread's numbers must come in order from 0 up.
        int next[4] = {0, 0, 0, 0};
        const std::regex line(k_corePrefix + R"(\[info\] t(\d) n(\d+))");
        for (const auto& l : lines) {
            std::smatch m;
            ASSERT_TRUE(std::regex_match(l, m, line)) << l;
            const int t = std::stoi(m[1]);
            EXPECT_EQ(std::stoi(m[2]), next[t]++) << "order of thread " << t;
        }
        fs::remove_all(m_dir / "log");
        fs::remove(m_dir / "facts.txt");
    }
}

TEST_F(LoggerRoad, NothingIsWrittenAfterShutdown) {
    // The check runs both without and with init. The line before shutdown must appear exactly
    // once, and nothing from after shutdown may appear.
    for (const char* initialise : {"0", "1"}) {
        const ScenarioRun r = run({"shutdown", initialise});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(occurrences(r.out, "before shutdown"), 1u) << initialise;
        EXPECT_EQ(r.out.find("after shutdown"), std::string::npos) << initialise;
        EXPECT_EQ(r.err, "") << initialise;
        fs::remove_all(m_dir / "log");
        fs::remove(m_dir / "facts.txt");
    }
}

TEST_F(LoggerRoad, ErrorLevelNameIsColouredOnAColourTerminal) {
    // This run uses the pseudo terminal and TERM set above. The level name "error" must be wrapped
    // in bold 256-colour code 196 and "info" in green, each closed by ESC [ m.
    const ScenarioRun r = run({"colour"}, true);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("[\033[1;38;5;196merror\033[m] red line"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("[\033[32minfo\033[m] plain line"), std::string::npos) << r.out;
}

}  // namespace
