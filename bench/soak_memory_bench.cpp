// SPDX-License-Identifier: MIT
// A soak's memory: rtsurvey -n 100000 --programs fifoprobe, its resident set sampled
// every second over the survey (its runs are in the journal; in memory stay only the
// tallies, without their values, which are read back at the end) and its peak,
// through the launcher that tells it with none of this program's in it. Flat: the
// largest resident set of the survey's ninth tenth against that of its second, as
// bytes a run (the first tenth holds the start, the last the end's reading back).
// Usage: soak_memory_bench [RUNS] [FOLDER] (default 100000 runs, the current folder).
// Needs the privilege to select SCHED_FIFO. Exits 1 when a target is missed.

#include "benchmain.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr double kRssTargetKilobytes = 20.0 * 1024.0;
// Flat: well below one metric's value (8 bytes) a run.
constexpr double kBytesPerRunTarget = 2.0;

const std::string kSurvey = RTSURVEY_PATH;
const std::string kPeakRss = PEAK_RSS_PATH;

// A field of /proc/PID/status in kB, or -1.
long statusKilobytes(pid_t pid, const std::string &field)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field + ":", 0) == 0) {
            return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
        }
    }
    return -1;
}

// The launcher's one child: the survey.
pid_t childOf(pid_t launcher)
{
    std::ifstream children("/proc/" + std::to_string(launcher) + "/task/" +
                           std::to_string(launcher) + "/children");
    long pid = 0;
    children >> pid;
    return static_cast<pid_t>(pid);
}

struct Sample {
    double seconds;
    long rssKb;
};

} // namespace

namespace {

int measure(int argc, char **argv)
{
    const std::string runs = argc > 1 ? argv[1] : "100000";
    const std::string folder = argc > 2 ? argv[2] : ".";
    const std::string json = folder + "/soak_memory_bench." + std::to_string(getpid()) + ".json";
    const std::string err = json + ".err";
    const auto start = std::chrono::steady_clock::now();
    const pid_t launcher = fork();
    if (launcher == 0) {
        if (std::freopen("/dev/null", "w", stdout) == nullptr ||
            std::freopen(err.c_str(), "w", stderr) == nullptr) {
            _exit(127);
        }
        execl(kPeakRss.c_str(), kPeakRss.c_str(), kSurvey.c_str(), "-n", runs.c_str(), "--programs",
              "fifoprobe", "--json", json.c_str(), "-q", nullptr);
        _exit(127);
    }
    std::vector<Sample> samples;
    int status = 0;
    pid_t survey = 0;
    while (waitpid(launcher, &status, WNOHANG) == 0) {
        if (survey <= 0) {
            survey = childOf(launcher);
        }
        const long rss = survey > 0 ? statusKilobytes(survey, "VmRSS") : -1;
        const double at =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (rss > 0) {
            samples.push_back({at, rss});
        }
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::ifstream errors(err);
    std::stringstream text;
    text << errors.rdbuf();
    const std::string said = text.str();
    const auto at = said.rfind("peak_rss_kb ");
    const long peak =
        at == std::string::npos ? -1 : std::strtol(said.c_str() + at + 12, nullptr, 10);
    std::remove(json.c_str());
    std::remove(err.c_str());
    if (samples.size() < 10) {
        throw std::runtime_error("the survey ended after " + std::to_string(samples.size()) +
                                 " samples of its memory (status " + std::to_string(status) + ")");
    }
    std::printf("rtsurvey -n %s --programs fifoprobe: %.0f s, exit status %d, peak RSS %.1f MB\n",
                runs.c_str(), seconds, WIFEXITED(status) ? WEXITSTATUS(status) : -1,
                static_cast<double>(peak) / 1024);
    std::printf("resident set over the survey (s: MB):");
    for (int tenth = 0; tenth <= 10; ++tenth) {
        const Sample &s = samples[(samples.size() - 1) * static_cast<std::size_t>(tenth) / 10];
        std::printf(" %.0f: %.1f", s.seconds, static_cast<double>(s.rssKb) / 1024);
    }
    std::printf("\n");
    // The largest resident set in each tenth of the samples.
    std::vector<long> tenths(10, 0);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        long &largest = tenths[std::min<std::size_t>(9, i * 10 / samples.size())];
        largest = std::max(largest, samples[i].rssKb);
    }
    std::printf("largest in each tenth (MB):");
    for (const long kb : tenths) {
        std::printf(" %.2f", static_cast<double>(kb) / 1024);
    }
    std::printf("\n");
    const double perRun = static_cast<double>(tenths[8] - tenths[1]) * 1024.0 /
                          (0.7 * std::strtod(runs.c_str(), nullptr));
    std::printf("largest in the second tenth %.2f MB, in the ninth %.2f MB: %.2f bytes a run "
                "(target under %.0f)\n",
                static_cast<double>(tenths[1]) / 1024, static_cast<double>(tenths[8]) / 1024,
                perRun, kBytesPerRunTarget);
    bool met = true;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::printf("MISSED: the survey ends with 0 (its messages: %s)\n", said.c_str());
        met = false;
    }
    if (!(peak > 0 && static_cast<double>(peak) < kRssTargetKilobytes)) {
        std::printf("MISSED: peak RSS under 20 MB\n");
        met = false;
    }
    if (perRun > kBytesPerRunTarget) {
        std::printf("MISSED: flat over the survey\n");
        met = false;
    }
    return targetsVerdict(met);
}

} // namespace

int main(int argc, char **argv)
{
    return benchmarkMain("soak_memory_bench", [&]() { return measure(argc, argv); });
}
