// SPDX-License-Identifier: MIT
// cyclictest (rt-tests), the field's wake-up latency test, as a program of the survey:
// the command line of its runs, and the reading of the JSON file each run writes into
// the run's metrics, histogram and per-CPU figures.
//
// What the figures are worth: they are cyclictest's own, in whole microseconds (it
// truncates each wake-up's lateness). The minimum, mean and maximum are its own for
// each thread; the percentiles come from the histogram, so a percentile that falls
// among the overflows (the samples at or beyond the histogram's limit) is unknown.
// The file is input from outside: it is read with the library and every figure it
// repeats is checked against the others; a file that fails names the field.
#ifndef RTC_SURVEY_CYCLICTEST_H
#define RTC_SURVEY_CYCLICTEST_H

#include "model.h"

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
    int histogramUs = 10000; // the largest latency counted in buckets, plus one
};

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

// True when the run is cyclictest refused its real-time policy: exit status 1 with
// "Unable to change scheduling policy!" on standard error.
bool latencyPolicyRefused(int exitStatus, std::string_view standardError);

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

// The run's metrics from its histogram and per-CPU figures.
MetricValues latencyMetrics(const RunLatency &latency);

} // namespace rtsurvey

#endif
