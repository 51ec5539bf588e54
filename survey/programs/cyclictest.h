// SPDX-License-Identifier: MIT
// cyclictest (rt-tests), the field's wake-up latency test, as a program of the survey:
// the command line of its runs, and the reading of the JSON file each run writes into
// the run's metrics, histogram and per-CPU figures (with each CPU's own histogram where
// the run has several).
//
// What the figures are worth: they are cyclictest's own, in whole microseconds (it
// truncates each wake-up's lateness). The minimum, mean and maximum are its own for
// each thread; the percentiles come from the histogram, so a percentile that falls
// among the overflows (the samples at or beyond the histogram's limit) is unknown.
// The file is input from outside: it is read with the library and every figure it
// repeats is checked against the others; a file that fails names the field.
#ifndef RTC_SURVEY_CYCLICTEST_H
#define RTC_SURVEY_CYCLICTEST_H

#include "interruption.h"
#include "model.h"
#include "report.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rtsurvey {

inline constexpr std::string_view kCyclictest = "cyclictest";
// The Debian package that brings it.
inline constexpr std::string_view kCyclictestPackage = "rt-tests";

// How each cyclictest run measures.
struct LatencySettings {
    int durationSeconds = 10;
    int intervalUs = 1000;
    int histogramUs = 10000;     // the largest latency counted in buckets, plus one
    int priority = 99;           // its threads' real-time priority
    std::string policy = "fifo"; // their policy, as its --policy names it: fifo or rr
};

// The policies a survey may give its threads.
inline constexpr std::array<std::string_view, 2> kLatencyPolicies{"fifo", "rr"};

// Where the threads run: one on the pinned CPU, otherwise one on each CPU of the list
// (its text in the kernel's syntax, "0-3,8") of the given count.
struct LatencyCpus {
    std::optional<int> pinned;
    int count = 1;
    std::string list;
};

// The whole command line of a run writing its JSON to jsonPath. cyclictest's own
// histogram text goes to /dev/null: the JSON holds the same counts, and the text is
// a line per bucket (a megabyte for 10000 buckets on 16 CPUs).
std::vector<std::string> cyclictestCommand(const std::string &executable,
                                           const LatencySettings &settings, const LatencyCpus &cpus,
                                           const std::string &jsonPath);

// The time a run may take: its duration, and the survey's time limit for start-up,
// locking memory and writing the file on top.
double cyclictestTimeLimit(const LatencySettings &settings, double timeoutSeconds);

// Where cyclictest is: the path given (which must be an executable file), else the
// first on the PATH given; null when it is not there.
std::optional<std::string> findCyclictest(const std::optional<std::string> &given,
                                          std::string_view path);

// The file every run of a survey writes its JSON to: made for the survey alone, with
// no name (in $TMPDIR or /tmp, mode 0600), so that nothing is left of it however the
// survey ends; cyclictest reaches it through the survey's descriptor in /proc, which
// path() names. Emptied before each run. Throws std::runtime_error naming the call
// when it cannot be made.
class LatencyRunFile {
public:
    LatencyRunFile();
    ~LatencyRunFile();
    LatencyRunFile(const LatencyRunFile &) = delete;
    LatencyRunFile &operator=(const LatencyRunFile &) = delete;
    LatencyRunFile(LatencyRunFile &&) = delete;
    LatencyRunFile &operator=(LatencyRunFile &&) = delete;

    const std::string &path() const { return path_; }

private:
    int fd_ = -1;
    std::string path_;
};

// How the survey runs cyclictest.
struct LatencyPlan {
    std::string executable;
    LatencySettings settings;
    LatencyCpus cpus;
    std::string jsonPath;
};

// The run's command line, with the file emptied of the last run's figures.
std::vector<std::string> prepareLatencyRun(const LatencyPlan &plan);

// The run's figures from its file, once it ended ok: its metrics, histogram, per-CPU
// figures and version, or the error naming the file and the field.
ReportReading readLatencyRun(const LatencyPlan &plan);

struct CyclictestReading {
    MetricValues metrics; // every cyclictest metric; all null when the file does not read
    std::optional<RunLatency> latency;  // set when it reads
    std::optional<std::string> version; // "2.40", where the file says
    // Set when the file does not read: "FILE: thread.1.cycles: missing".
    std::optional<std::string> error;
};

// One run's JSON text; fileName names it in errors. histogramUs is the limit the run
// was given (the file does not repeat it).
CyclictestReading readCyclictestJson(const std::string &text, const std::string &fileName,
                                     std::int64_t histogramUs);
// The same, read from the file; a file that is missing or unreadable is an error.
CyclictestReading readCyclictestFile(const std::string &path, std::int64_t histogramUs);

// The wake-ups a run of that many seconds missed: the ones its threads' interval
// makes in that time (rounded down) less the samples they took, never below 0; null
// for a run of no time or no interval.
std::optional<double> missedWakeUps(double seconds, int intervalUs, int threads,
                                    std::uint64_t samples);
// Its threads: one when pinned, else one a CPU of the list.
int latencyThreads(const LatencyCpus &cpus);

// The run's metrics from its histogram and per-CPU figures ("missed" left null: the
// file does not say how long the run was).
MetricValues latencyMetrics(const RunLatency &latency);

} // namespace rtsurvey

#endif
