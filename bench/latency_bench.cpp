// SPDX-License-Identifier: MIT
// What the survey costs a wake-up latency measurement: its own CPU time during a
// cyclictest survey against the wall time, and the all-samples maximum through the
// survey against cyclictest run directly with the same options, in turn five times so
// that a noisy stretch of the machine falls on both alike (the ratio of the medians).
// Needs the privilege to select SCHED_FIFO and cyclictest on PATH. Exits 1 when the
// CPU-time target is missed.

#include "benchmain.h"
#include "process.h"
#include "wholefile.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr int kRounds = 5;
constexpr int kRoundSeconds = 5;
constexpr int kCpuSurveySeconds = 20;
constexpr double kCpuShareTarget = 0.001; // 0.1 % of the wall time

const std::string kSurvey = RTSURVEY_PATH;

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

// What a survey process cost: wall time and its own CPU time (its children not
// included), read from /proc once it has ended but is not yet reaped.
struct SurveyCost {
    double wallSeconds = 0;
    double cpuSeconds = 0; // its main thread's, to the nanosecond
    int exitStatus = -1;
};

SurveyCost surveyCost(const std::vector<std::string> &args)
{
    // Its table and warnings are not this benchmark's output.
    const Descriptor devNull(open("/dev/null", O_WRONLY | O_CLOEXEC));
    StartOptions options;
    options.searchPath = false;
    options.streams = {-1, devNull.get(), devNull.get()};
    const auto started = std::chrono::steady_clock::now();
    ChildProcess child = startChild(args, options);
    pollfd ended{child.pidFd(), POLLIN, 0};
    while (poll(&ended, 1, -1) < 0 && errno == EINTR) {
    }
    SurveyCost cost;
    cost.wallSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // The run time of its main thread in ns (schedstat, kept while it is a zombie;
    // stat's times are not, and count whole clock ticks).
    std::istringstream schedstat(
        rtsurvey::readWholeFile("/proc/" + std::to_string(child.pid()) + "/schedstat"));
    double runNs = 0;
    if (schedstat >> runNs) {
        cost.cpuSeconds = runNs * 1e-9;
    }
    const int status = child.reap();
    cost.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return cost;
}

// The all-samples maximum of a survey file's cyclictest runs, in µs.
double surveyMaxUs(const std::string &path)
{
    double max = 0;
    const nlohmann::json survey = nlohmann::json::parse(rtsurvey::readWholeFile(path));
    for (const nlohmann::json &program : survey.at("programs")) {
        if (program.at("name") != "cyclictest") {
            continue;
        }
        for (const nlohmann::json &run : program.at("runs")) {
            max = std::max(max, run.at("metrics").at("latency_max_s").get<double>() * 1e6);
        }
    }
    return max;
}

// The maximum over the threads of cyclictest's own JSON file, in µs.
double directMaxUs(const std::string &path)
{
    double max = 0;
    const nlohmann::json report = nlohmann::json::parse(rtsurvey::readWholeFile(path));
    for (const auto &thread : report.at("thread").items()) {
        max = std::max(max, thread.value().at("max").get<double>());
    }
    return max;
}

int runBench()
{
    char folder[] = "/tmp/rtsurvey-latency-bench-XXXXXX";
    if (mkdtemp(folder) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    const std::string dir = folder;
    const std::string surveyJson = dir + "/survey.json";
    const std::string directJson = dir + "/direct.json";
    const std::string seconds = std::to_string(kRoundSeconds);

    // The survey's own CPU time while cyclictest measures on CPU 0.
    const SurveyCost cost = surveyCost(
        {kSurvey, "--programs", "cyclictest", "-n", "1", "--cpu", "0", "--latency-duration",
         std::to_string(kCpuSurveySeconds), "--json", surveyJson, "-q"});
    const double share = cost.cpuSeconds / cost.wallSeconds;
    std::printf("survey of one %d s cyclictest run: wall %.2f s, the survey's own CPU %.2f ms, "
                "%.4f %% of the wall time (target under %.1f %%), exit status %d\n",
                kCpuSurveySeconds, cost.wallSeconds, cost.cpuSeconds * 1e3, share * 100,
                kCpuShareTarget * 100, cost.exitStatus);

    // The maximum through the survey and directly, the same options, in turn.
    std::vector<double> through;
    std::vector<double> direct;
    for (int round = 0; round < kRounds; ++round) {
        const ProcessResult s =
            runProcess({kSurvey, "--programs", "cyclictest", "-n", "1", "--cpu", "0",
                        "--latency-duration", seconds, "--json", surveyJson, "-q"},
                       timeLimited(kRoundSeconds * 10.0));
        if (s.exitStatus != 0) {
            std::fprintf(stderr, "latency_bench: the survey exited with %d: %s\n", s.exitStatus,
                         s.err.c_str());
            return 1;
        }
        through.push_back(surveyMaxUs(surveyJson));
        const ProcessResult d = runProcess(
            {"cyclictest", "--mlockall", "--priority=99", "--policy=fifo", "--interval=1000",
             "--distance=0", "--duration=" + seconds, "--histogram=10000", "--json=" + directJson,
             "--quiet", "-t", "1", "-a", "0"},
            timeLimited(kRoundSeconds * 10.0));
        if (d.exitStatus != 0) {
            std::fprintf(stderr, "latency_bench: cyclictest exited with %d: %s\n", d.exitStatus,
                         d.err.c_str());
            return 1;
        }
        direct.push_back(directMaxUs(directJson));
        std::printf("round %d: maximum %.0f µs through the survey, %.0f µs directly\n", round + 1,
                    through.back(), direct.back());
    }
    std::printf("all-samples maximum, median of %d rounds of %d s on CPU 0: %.0f µs through "
                "the survey, %.0f µs directly, ratio %.2f\n",
                kRounds, kRoundSeconds, median(through), median(direct),
                median(through) / median(direct));
    std::remove(surveyJson.c_str());
    std::remove(directJson.c_str());
    rmdir(dir.c_str());
    return share < kCpuShareTarget && cost.exitStatus == 0 ? 0 : 1;
}

} // namespace

int main()
{
    return benchmarkMain("latency_bench", runBench);
}
