// Helper process for the logger tests: runs one named scenario in a fresh
// process (the initialised logger is process-wide and cannot be undone) in
// the working directory that the test chose. Log output goes to this
// process's stdout/stderr, which the test captures; other observations are
// written as key=value lines to facts.txt.
#include <nanomsg/nn.h>
#include <nanomsg/pubsub.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "KelErrorHandler.h"
#include "KelLogger.h"
#include "Singleton.h"

// nanomsg 1.1 leaks its endpoint object when an ipc bind fails with "address
// in use"; that failure is what one scenario provokes on purpose.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:nn_bipc_create\n";
}
// The tests compare stderr exactly, so the suppression is not reported.
extern "C" const char* __lsan_default_options() {
    return "print_suppressions=0";
}
extern "C" const char* __asan_default_options() {
    return "print_suppressions=0";
}

namespace {

kel::KelLogger& logger() {
    return *kel::Singleton<kel::KelLogger>::instance();
}

void fact(const std::string& key, long long value) {
    std::ofstream("facts.txt", std::ios::app) << key << '=' << value << '\n';
}

long long epochSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The seconds from the start of the file scenario for which it prepares a log file.
constexpr int k_preparedSeconds = 4;

std::string timestampName(const std::string& logName, std::time_t when) {
    std::tm local{};
    localtime_r(&when, &local);
    return fmt::format("log/{}_{:04d}-{:02d}-{:02d}_{:02d}-{:02d}-{:02d}.log", logName,
                       local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                       local.tm_min, local.tm_sec);
}

std::string optional(const char* arg) {
    return std::string(arg) == "-" ? "" : arg;
}

int consoleRoad() {
    logger().log(KELLOG_INFO, "plain info line");
    logger().log(KELLOG_DEBUG, "hidden debug line");
    _KelLogSetLevel(KELLOG_CONSOLE, KELLOG_TRACE);
    logger().log(KELLOG_DEBUG, "still hidden debug line");
    KEL_WARN("a warning {}", 1);
    fact("line", __LINE__ + 1);
    KEL_REFUSE("refused {}", 5);
    return 0;
}

// args: logName maxSize maxFiles lineCount lineLength prefill(0|1)
int fileRoad(char** args) {
    const std::string name = args[0];
    const unsigned long maxSize = std::stoul(args[1]);
    const unsigned long maxFiles = std::stoul(args[2]);
    const int lineCount = std::stoi(args[3]);
    const std::size_t lineLength = std::stoul(args[4]);
    if (std::string(args[5]) == "1") {
        // Unless the process is held up for longer, the second init falls into already has
        // its file.
        std::filesystem::create_directory("log");
        const std::time_t now = std::time(nullptr);
        for (int ahead = 0; ahead < k_preparedSeconds; ++ahead) {
            std::ofstream(timestampName(name, now + ahead)) << "previous content\n";
        }
        fact("preparedFirst", now);
        fact("preparedLast", now + k_preparedSeconds - 1);
    }
    // time() lags the system clock by up to a tick: whichever of the two init reads, its
    // second lies between the earlier of both before it and the later of both after it.
    const long long before = std::min<long long>(std::time(nullptr), epochSeconds());
    const int init = _KelLogInit(name, "", maxSize, maxFiles);
    const long long after = std::max<long long>(std::time(nullptr), epochSeconds());
    fact("before", before);
    fact("init", init);
    fact("after", after);
    fact("initAgain", _KelLogInit(name, "", maxSize, maxFiles));
    fact("facadeInitAgain", logger().init(name, "", maxSize, maxFiles, 16));
    logger().log(KELLOG_DEBUG, "debug never written");
    for (int i = 0; i < lineCount; ++i) {
        std::string text = fmt::format("line {:04d} ", i);
        text.resize(std::max(lineLength, text.size()), 'x');
        logger().log(KELLOG_INFO, std::move(text));
    }
    // No shutdown: what is still queued must reach the file at normal exit.
    return 0;
}

// An output's threshold is checked when the worker writes the line, so the
// scenario lets the queue drain (the file shows the last line) before it
// changes thresholds again.
bool waitForLogFile(const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        for (const auto& e : std::filesystem::directory_iterator("log")) {
            std::ifstream in(e.path());
            const std::string content{std::istreambuf_iterator<char>(in), {}};
            if (content.find(text) != std::string::npos) {
                return true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

int thresholds() {
    fact("init", _KelLogInit("lv", "", 1 << 20, 3));
    _KelLogSetLevel(KELLOG_CONSOLE, KELLOG_ERROR);
    logger().log(KELLOG_INFO, "A-info");
    logger().log(KELLOG_WARN, "B-warn");
    logger().log(KELLOG_ERROR, "C-error");
    if (!waitForLogFile("C-error")) {
        return 5;
    }
    _KelLogSetLevel(KELLOG_CONSOLE, KELLOG_DEBUG);
    logger().log(KELLOG_DEBUG, "D-debug");
    _KelLogSetLevel(KELLOG_FILE, KELLOG_OFF);
    logger().log(KELLOG_INFO, "E-info");
    logger().shutdown();
    return 0;
}

// args: logName|- nngAddr|- index...
int missingOutput(int argc, char** args) {
    fact("init", _KelLogInit(optional(args[0]), optional(args[1]), 1 << 20, 3));
    for (int i = 2; i < argc; ++i) {
        logger().setLevel(static_cast<unsigned int>(std::stoul(args[i])), KELLOG_WARN);
    }
    logger().shutdown();
    return 0;
}

// Subscribes to the publisher in this same process, waits until the
// subscription carries messages, then records what arrives for a few lines.
int publish(const std::string& addr) {
    fact("init", _KelLogInit("", addr, 1 << 20, 3));
    const int sub = nn_socket(AF_SP, NN_SUB);
    nn_setsockopt(sub, NN_SUB, NN_SUB_SUBSCRIBE, "", 0);
    const int timeoutMs = 100;
    nn_setsockopt(sub, NN_SOL_SOCKET, NN_RCVTIMEO, &timeoutMs, sizeof(timeoutMs));
    if (sub < 0 || nn_connect(sub, addr.c_str()) < 0) {
        return 3;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool joined = false;
    while (!joined && std::chrono::steady_clock::now() < deadline) {
        logger().log(KELLOG_INFO, "probe");
        char* buf = nullptr;
        const int n = nn_recv(sub, &buf, NN_MSG, 0);
        if (n >= 0) {
            joined = true;
            nn_freemsg(buf);
        }
    }
    if (!joined) {
        return 4;
    }
    logger().log(KELLOG_INFO, "mark");
    logger().log(KELLOG_DEBUG, "debug never published");
    logger().log(KELLOG_WARN, "braces {kept} as they are");
    KEL_REFUSE("refused over the wire {}", 42);
    logger().log(KELLOG_INFO, std::string(1000, 'L'));

    std::ofstream received("received.bin", std::ios::binary);
    bool marked = false;
    int kept = 0;
    while (kept < 4 && std::chrono::steady_clock::now() < deadline) {
        char* buf = nullptr;
        const int n = nn_recv(sub, &buf, NN_MSG, 0);
        if (n < 0) {
            continue;
        }
        const std::string message(buf, static_cast<std::size_t>(n));
        nn_freemsg(buf);
        marked = marked || message.find("] mark\n") != std::string::npos;
        if (marked) {
            received << message.size() << '\n' << message;
            ++kept;
        }
    }
    nn_close(sub);
    fact("kept", kept);
    logger().shutdown();
    return 0;
}

// args: nngAddr occupy(0|1)
int badBind(const std::string& addr, bool occupy) {
    int blocker = -1;
    if (occupy) {
        blocker = nn_socket(AF_SP, NN_PUB);
        fact("blockerBind", nn_bind(blocker, addr.c_str()) >= 0 ? 1 : 0);
    }
    fact("init", _KelLogInit("", addr, 1 << 20, 3));
    logger().log(KELLOG_INFO, "still on the console road");
    if (blocker >= 0) {
        nn_close(blocker);
        fact("retry", _KelLogInit("", addr, 1 << 20, 3));
        logger().log(KELLOG_INFO, "after the retry");
        logger().shutdown();
    }
    return 0;
}

// args: case (folder-is-file | zero-size)
int badFile(const std::string& which) {
    unsigned long maxSize = 1 << 20;
    if (which == "folder-is-file") {
        std::ofstream("log") << "not a folder\n";
    } else {
        maxSize = 0;
    }
    fact("init", _KelLogInit("robot", "", maxSize, 3));
    logger().log(KELLOG_INFO, "still on the console road");
    return 0;
}

// args: queueSize
int manyThreads(unsigned long queueSize) {
    fact("init", logger().init("mt", "", 64UL << 20, 1, queueSize));
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([t] {
            for (int i = 0; i < 2000; ++i) {
                logger().log(KELLOG_INFO, fmt::format("t{} n{}", t, i));
            }
        });
    }
    for (auto& w : writers) {
        w.join();
    }
    logger().shutdown();
    return 0;
}

// args: init(0|1)
int afterShutdown(bool initialise) {
    if (initialise) {
        fact("init", _KelLogInit("sd", "", 1 << 20, 3));
    }
    logger().log(KELLOG_INFO, "before shutdown");
    logger().shutdown();
    logger().log(KELLOG_INFO, "after shutdown");
    KEL_REFUSE("refused after shutdown");
    return 0;
}

int colour() {
    fact("init", _KelLogInit("", "", 1 << 20, 3));
    logger().log(KELLOG_ERROR, "red line");
    logger().log(KELLOG_INFO, "plain line");
    logger().shutdown();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // A hang must end as a failure, not block the suite.
    alarm(60);
    if (argc < 2) {
        return 2;
    }
    const std::string scenario = argv[1];
    char** args = argv + 2;
    const int argCount = argc - 2;
    if (scenario == "console") {
        return consoleRoad();
    }
    if (scenario == "file" && argCount == 6) {
        return fileRoad(args);
    }
    if (scenario == "thresholds") {
        return thresholds();
    }
    if (scenario == "missing" && argCount >= 2) {
        return missingOutput(argCount, args);
    }
    if (scenario == "publish" && argCount == 1) {
        return publish(args[0]);
    }
    if (scenario == "badbind" && argCount == 2) {
        return badBind(args[0], std::string(args[1]) == "1");
    }
    if (scenario == "badfile" && argCount == 1) {
        return badFile(args[0]);
    }
    if (scenario == "threads" && argCount == 1) {
        return manyThreads(std::stoul(args[0]));
    }
    if (scenario == "shutdown" && argCount == 1) {
        return afterShutdown(std::string(args[0]) == "1");
    }
    if (scenario == "colour") {
        return colour();
    }
    return 2;
}
