// SPDX-License-Identifier: MIT
// The survey's value types: what one run of a measurement program gave, the
// summary of a metric over the runs, the machine context, and a whole survey.
// Every unit of the survey (running, reading reports, statistics, output, reading
// survey files back, comparing, plotting, tabulating a fleet) speaks these types.
#ifndef RTC_SURVEY_MODEL_H
#define RTC_SURVEY_MODEL_H

#include "interval.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace rtsurvey {

// The version written into every file the survey makes and shown by --version.
std::string_view toolVersion();

// How one run of a program ended.
enum class RunStatus {
    Ok,           // exit status 0 and a report that reads as the program's report
    Failed,       // another exit status, or a report that does not read
    TimedOut,     // still running after the time limit, so killed
    Killed,       // ended by a signal the survey did not send, or stopped with the survey
    NotPermitted, // SCHED_FIFO refused (fifoprobe, cyclictest); later runs of it are not made
};

// "ok", "failed", "timed-out", "killed", "not-permitted".
std::string_view toString(RunStatus status);
std::optional<RunStatus> runStatusFromString(std::string_view text);

// Which way a metric improves, for comparisons.
enum class Better {
    Lower,            // cycles, CPI, the two fifoprobe phases
    SmallerMagnitude, // the calibration's error in ppm
    None,             // no better direction (the calibrated rate itself, counts)
};

// One metric of one program: its name in the JSON and CSV, its unit there, and how
// every table and picture shows it to a person: the unit's label, the factor from
// the file's unit to it, and the decimals that tell values apart in it.
struct MetricInfo {
    std::string_view name;
    std::string_view unit;        // "Hz", "ppm", "ticks", "ticks/instruction", "s", "count"
    std::string_view displayUnit; // "MHz", "ppm", "ticks", "ticks/instr", "µs", "count"
    double displayFactor;         // value in unit * displayFactor = value in displayUnit
    int decimals;                 // shown with this many decimals
    Better better;
    std::string_view words; // what it is, for titles: "wake-up latency, maximum per run"
};

// A surveyed program as the values and the files know it: its name and its metrics in
// report order. How it is run and its report read is its adapter's, in the layer of
// the programs (survey/programs/adapters.h), one for each entry here.
struct ProgramInfo {
    std::string_view name;
    const std::vector<MetricInfo> &metrics;
};
// Every program the survey knows, in the default order.
const std::vector<ProgramInfo> &programInfos();

// Their names, in that order.
const std::vector<std::string_view> &knownPrograms();
// The metrics of a program in report order; empty for a program the survey does not know.
const std::vector<MetricInfo> &metricsOf(std::string_view program);
// The metric of that name, or nullptr.
const MetricInfo *findMetric(std::string_view program, std::string_view metric);
// A value of the metric in its display unit; null stays null.
std::optional<double> inDisplayUnit(const std::optional<double> &value, const MetricInfo &info);

// A metric's value in one run: nullopt where the run gave none (a failed run, or
// calibration_ppm where the kernel's counter rate is unknown).
using MetricValues = std::map<std::string, std::optional<double>>;
// Every metric of the program, each null: a run's values before its report is read.
MetricValues unknownMetrics(std::string_view program);

// Wake-up latencies counted by whole microseconds: the samples of each latency below
// limitUs (only the buckets that have samples), and the samples of limitUs or more,
// counted only as overflows (their values are not known, beyond the maximum).
struct LatencyHistogram {
    using Bucket = std::pair<std::int64_t, std::uint64_t>; // latency in µs, samples
    std::int64_t limitUs = 0;
    std::vector<Bucket> countsUs; // in ascending latency, each latency once
    std::uint64_t overflows = 0;
};

// One measuring thread's own figures, in seconds, and its histogram where it is kept
// apart from the run's: null in a run of one thread (the run's histogram is its own;
// see histogram.h's cpuHistogram) and in the files written before each thread's was kept.
struct CpuLatency {
    int cpu = 0;
    std::uint64_t samples = 0;
    std::uint64_t overflows = 0;
    double minS = 0.0;
    double meanS = 0.0;
    double maxS = 0.0;
    std::optional<LatencyHistogram> histogram;
};

// What a latency run measured beyond its metrics: its histogram over all its
// threads, and each thread's figures.
struct RunLatency {
    LatencyHistogram histogram;
    std::vector<CpuLatency> cpus;
};

// What the machine did during one run, from the kernel's counters; each null where
// it could not be read.
struct RunActivity {
    // The load's CPUs' busy time over their whole time, averaged over them (0 to 1);
    // null without a load.
    std::optional<double> loadCpuBusy;
    std::optional<double> contextSwitchesPerSecond;
    std::optional<double> interruptsPerSecond;
    std::optional<std::uint64_t> interrupts; // all of /proc/interrupts, over the run
    std::optional<std::uint64_t> nmis;       // its NMI line
    // Where the processor counts them (MSR_SMI_COUNT); null where unknown, never 0 then.
    std::optional<std::uint64_t> smis;
};

// A run the survey's stop signal cut short, which ended by itself on the signal it
// was sent and so kept what it had measured: the survey's stop signal ("SIGINT"), and
// the seconds from the run's start to the signal sent to it.
struct CutShort {
    std::string by;
    double afterS = 0.0;
};

struct RunResult {
    int repetition = 0; // 1-based
    RunStatus status = RunStatus::Failed;
    std::optional<int> exitCode;       // null when ended by a signal or not run
    std::optional<int> signal;         // the signal that ended it, if any
    std::optional<double> wallSeconds; // CLOCK_MONOTONIC, start to reaped; null when not run
    MetricValues metrics;              // every metric of the program, null where unknown
    std::optional<std::string> error;  // why the run is not ok; null when ok
    // Under a load: whether the load was still running when the run ended (so all
    // through it); null when the survey had no load.
    std::optional<bool> loadRunning;
    std::optional<RunLatency> latency; // a latency program's ok run only
    // Seconds from the survey's start to the run's start, where it is known (a
    // journal, or a file that records it); for the picture of the soak over time.
    std::optional<double> startedSeconds;
    std::optional<RunActivity> activity; // set by the survey for each run it made
    std::optional<CutShort> cutShort;    // an ok run stopped early with the survey
};

// A metric over the completed runs. All statistics are null when n is 0; stddev
// (sample standard deviation) is null for n < 2. Percentiles interpolate linearly
// between the closest ranks. Each percentile has its order-statistic 95 % interval,
// null where there are too few values for one.
struct SummaryIntervals {
    std::optional<Interval> median, p90, p99;
};
struct Summary {
    std::size_t n = 0;
    std::optional<double> min, median, p90, p99, max, mean, stddev;
    SummaryIntervals ci95;
};

// The kinds of failure a tally tells apart: enough for every reason a survey meets,
// bounded for a soak whose errors all differ.
constexpr std::size_t kFailureKinds = 20;

// A program's runs taken together, without the runs themselves: what the summaries,
// the table and the picture are made from. A survey being made keeps this of its runs
// in memory, and the runs themselves in files (see RunStore).
struct RunTally {
    std::size_t runs = 0;
    std::map<RunStatus, std::size_t> byStatus;
    // Each metric's finite values over the ok runs, in the runs' order.
    std::map<std::string, std::vector<double>> completed;
    // The histograms of the ok runs that have one, added together.
    std::optional<LatencyHistogram> histogram;
    // The largest of those runs' threads' maxima (over threads with samples).
    std::optional<double> latencyMaxS;
    // Each CPU's figures over those runs, by CPU (cpulatency.h).
    std::map<int, CpuLatency> cpus;
    // Why the runs that are not ok ended so, by status and error, with their runs; the
    // first kFailureKinds kinds only, the runs of any other counted in otherFailures.
    std::map<std::pair<RunStatus, std::string>, std::size_t> failures;
    std::size_t otherFailures = 0;
};

struct ProgramSurvey {
    std::string name;
    std::optional<std::string> argument; // the one argument given to every run, if any
    std::vector<RunResult> runs;
    // Set in a survey being made, whose runs are kept in files and not in runs above;
    // otherwise none, and the tally is made from runs (see tallyOf).
    std::optional<RunTally> tally;
    std::map<std::string, Summary> summary; // by metric name
    // A program from outside the project (cyclictest): the exact command line of its
    // runs and its version, as it gives it; empty and null for the project's own.
    std::vector<std::string> commandLine;
    std::optional<std::string> version;
    // A latency program: the histogram of all its ok runs together.
    std::optional<LatencyHistogram> histogram;
};

// One item of the machine context: its value (null where the file is absent or
// unreadable) and the exact path or call it came from.
// clang-tidy takes the JSON value's noexcept move for one that may throw.
// NOLINTNEXTLINE(bugprone-exception-escape)
struct ContextItem {
    nlohmann::json value;
    std::string source;
};
// By item name; the names are listed in docs/survey-json.md and in the machine
// layer's registry (contextitems.h).
using Context = std::map<std::string, ContextItem>;

// Something in the machine's set-up that hurts real-time work.
// NOLINTNEXTLINE(bugprone-exception-escape): as for ContextItem
struct Warning {
    std::string id;               // stable, for scripts: "not-preempt-rt", "hypervisor", ...
    std::string message;          // one line for a person, saying what to do
    std::string evidenceSource;   // the file or call the evidence came from
    nlohmann::json evidenceValue; // the value found there
};

// A time in seconds since 1970-01-01T00:00:00Z as the survey writes its start and
// end: ISO 8601 UTC, "2026-12-18T15:30:54Z".
std::string isoUtcText(std::int64_t secondsSince1970);

// A resumption of a survey (rtsurvey --resume): when it went on, and the seconds
// since its last run ended.
struct Resumption {
    std::string at; // ISO 8601 UTC
    double gapSeconds = 0.0;
};

// cyclictest's samples at or above a latency limit, over its ok runs.
struct LatencyLimit {
    double limitS = 0.0;
    std::uint64_t exceedingSamples = 0;
    std::uint64_t exceedingRuns = 0; // ok runs with a sample at or above the limit
    std::uint64_t samples = 0;       // all the samples counted (not in the file)
    std::optional<double> rate;      // exceeding / samples; none without samples
    std::optional<Interval> rateCi;  // its Clopper-Pearson 95 % interval
};

// What ended a survey that ran to its end: the repetitions asked for (-n, or the
// default), the --duration, or the --precision reached.
enum class StoppedBy { Count, Duration, Precision };
// "count", "duration", "precision".
std::string_view toString(StoppedBy stoppedBy);
std::optional<StoppedBy> stoppedByFromString(std::string_view text);
// Every one of those names, for a reader's check.
const std::vector<std::string> &stoppedByNames();

struct Survey {
    std::string toolVersion;
    std::vector<std::string> commandLine;
    std::string started;  // ISO 8601 UTC, "2026-12-18T15:30:54Z"
    std::string finished; // ISO 8601 UTC
    // The --duration asked for, in seconds; none when not given.
    std::optional<double> durationSeconds;
    // The stop signal that ended the survey before its end ("SIGINT"); none otherwise.
    std::optional<std::string> interrupted;
    // The --precision asked for, in per cent; none when not given.
    std::optional<double> precisionPct;
    // What ended it; none when a stop signal did (interrupted), or where not known (a
    // survey that died, a file written before the survey recorded it).
    std::optional<StoppedBy> stoppedBy;
    // Made by rtsurvey recover from the journal of a survey that died: when its last
    // journaled run ended (ISO 8601 UTC; none when no run had).
    bool recovered = false;
    std::optional<std::string> lastRunEnded;
    // Each resumption, in order; empty for a survey never resumed.
    std::vector<Resumption> resumptions;
    // Read from a journal, not from a survey file: whether the journal has its end line.
    // One without is of a survey still running, or of one that died before its end
    // (rtsurvey recover makes its file). None for a survey file.
    std::optional<bool> journalEnded;
    // What the person who made it calls it (--label, or rtsurvey label later); none
    // when not given, and then a survey is named by its host and start time.
    std::optional<std::string> label;
    Context context;
    std::vector<Warning> warnings;
    std::vector<ProgramSurvey> programs;
    // The latency budget (--limit) and cyclictest's samples that reached it; none
    // without --limit (latencylimit.h).
    std::optional<LatencyLimit> limit;
};

} // namespace rtsurvey

#endif
