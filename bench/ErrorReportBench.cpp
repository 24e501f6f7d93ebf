// Cost of one framed error report, before and after _KelLogInit. Before it the report goes
// synchronously through spdlog's default logger to standard output; after it the report is
// queued to the logger core's worker, which writes the console and the log file. Standard
// output is sent to /dev/null while the benchmarks run; the log file lives in a temporary
// directory that is removed at the end.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "KelErrorHandler.h"
#include "KelLogger.h"
#include "Singleton.h"

namespace {

std::string g_logDirectory;

KelSt refuse(int value) {
    return KEL_REFUSE("joint {:d} position out of range", value);
}

void BM_ErrorReportBeforeInit(benchmark::State& state) {
    int value = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(refuse(++value));
    }
}
BENCHMARK(BM_ErrorReportBeforeInit);

void BM_ErrorReportAfterInit(benchmark::State& state) {
    static const bool initialised = [] {
        const unsigned long maxSize = 8UL << 20;
        return _KelLogInit(g_logDirectory + "/bench", "", maxSize, 2) == 1;
    }();
    if (!initialised) {
        state.SkipWithError("_KelLogInit failed");
        return;
    }
    int value = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(refuse(++value));
    }
}
BENCHMARK(BM_ErrorReportAfterInit);

// Keeps each run's time per report, for the table printed after standard output is back.
class Collector : public benchmark::BenchmarkReporter {
public:
    struct Row {
        std::string name;
        double nanoseconds;
        long long iterations;
    };
    bool ReportContext(const Context&) override { return true; }
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            m_rows.push_back({run.benchmark_name(),
                              run.GetAdjustedRealTime() * multiplier(run.time_unit),
                              static_cast<long long>(run.iterations)});
        }
    }
    const std::vector<Row>& rows() const { return m_rows; }

private:
    static double multiplier(benchmark::TimeUnit unit) {
        switch (unit) {
            case benchmark::kNanosecond:
                return 1.0;
            case benchmark::kMicrosecond:
                return 1e3;
            case benchmark::kMillisecond:
                return 1e6;
            default:
                return 1e9;
        }
    }
    std::vector<Row> m_rows;
};

}  // namespace

int main(int argc, char** argv) {
    bool smoke = false;
    std::vector<char*> arguments;
    for (int i = 0; i < argc; ++i) {
        if (std::string(argv[i]) == "--smoke") {
            smoke = true;
        } else {
            arguments.push_back(argv[i]);
        }
    }
    static char shortRun[] = "--benchmark_min_time=0.05";
    if (smoke) {
        arguments.push_back(shortRun);
    }
    int count = static_cast<int>(arguments.size());
    benchmark::Initialize(&count, arguments.data());

    char pattern[] = "/tmp/kel_error_report_bench_XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    g_logDirectory = pattern;

    std::fflush(stdout);
    const int savedStdout = dup(STDOUT_FILENO);
    const int devNull = open("/dev/null", O_WRONLY);
    dup2(devNull, STDOUT_FILENO);
    close(devNull);

    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    kel::Singleton<kel::KelLogger>::instance()->shutdown();

    std::fflush(stdout);
    dup2(savedStdout, STDOUT_FILENO);
    close(savedStdout);
    std::error_code ignored;
    std::filesystem::remove_all(g_logDirectory, ignored);

    for (const auto& row : collector.rows()) {
        const bool before = row.name.find("Before") != std::string::npos;
        std::printf("FIGURE\t4 error report\t%s (ns/report)\t%.0f\t-\t-\n",
                    before ? "before _KelLogInit" : "after _KelLogInit", row.nanoseconds);
        std::printf("FIGURE\t4 error report\t%s (iterations)\t%lld\t-\t-\n",
                    before ? "before _KelLogInit" : "after _KelLogInit", row.iterations);
    }
    benchmark::Shutdown();
    return collector.rows().size() == 2 ? 0 : 1;
}
