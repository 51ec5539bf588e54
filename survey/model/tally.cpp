// SPDX-License-Identifier: MIT
// A program's runs taken together: counts by status, each metric's completed values,
// and a latency program's histogram and largest latency.
#include "tally.h"

#include "cpulatency.h"
#include "histogram.h"
#include "stats.h"

#include <algorithm>
#include <cmath>

namespace rtsurvey {

namespace {

// Failures are grouped by status and error text together, so the same text under Failed and
// TimedOut makes two kinds, and runs without a text share the empty one under their status.
void addFailure(RunTally &tally, const RunResult &run)
{
    std::pair<RunStatus, std::string> kind{run.status, run.error.value_or("")};
    if (const auto found = tally.failures.find(kind); found != tally.failures.end()) {
        // A kind already in the map goes on being counted after the map is full. With 20 kinds
        // held, a repeat of one of them still adds to its own count, and only a 21st kind goes to
        // otherFailures.
        ++found->second;
    } else if (tally.failures.size() < kFailureKinds) {
        tally.failures.emplace(std::move(kind), 1);
    } else {
        ++tally.otherFailures;
    }
}

} // namespace

std::optional<double> largestLatencyS(const RunResult &run)
{
    std::optional<double> largest;
    if (run.status != RunStatus::Ok || !run.latency) {
        return largest;
    }
    for (const CpuLatency &cpu : run.latency->cpus) {
        // A thread without samples still has a maxS, 0.0 by default, which is no measurement.
        // Skipping it leaves the result null when no thread has samples.
        if (cpu.samples > 0) {
            largest = std::max(largest.value_or(cpu.maxS), cpu.maxS);
        }
    }
    return largest;
}

void addToTally(RunTally &tally, const RunResult &run)
{
    // Counts go first because addRunValues sizes a metric's first allocation from byStatus. The
    // other order would give the same values, only with less room reserved.
    addRunCounts(tally, run);
    addRunValues(tally, run);
}

void addRunValues(RunTally &tally, const RunResult &run)
{
    if (run.status != RunStatus::Ok) {
        return;
    }
    for (const auto &[name, value] : run.metrics) {
        if (value && std::isfinite(*value)) {
            // The entry is made only once there is a finite value to store, so a metric that never
            // had one is absent from completed; summariseTally allows for that.
            std::vector<double> &values = tally.completed[name];
            if (values.empty()) {
                // Values read back after the runs were counted take the room of them all
                // at once, without growing through copies of themselves.
                const auto ok = tally.byStatus.find(RunStatus::Ok);
                values.reserve(ok != tally.byStatus.end() ? ok->second : 1);
            }
            values.push_back(*value);
        }
    }
}

void addRunCounts(RunTally &tally, const RunResult &run)
{
    ++tally.runs;
    ++tally.byStatus[run.status];
    if (run.status != RunStatus::Ok) {
        addFailure(tally, run);
        return;
    }
    if (!run.latency) {
        return;
    }
    addRunHistogram(tally.histogram, run);
    for (std::size_t i = 0; i < run.latency->cpus.size(); ++i) {
        addCpuLatency(tally.cpus, run.latency->cpus[i], cpuHistogram(*run.latency, i));
    }
    if (const std::optional<double> largest = largestLatencyS(run)) {
        tally.latencyMaxS = std::max(tally.latencyMaxS.value_or(*largest), *largest);
    }
}

RunTally tallyRuns(const std::vector<RunResult> &runs)
{
    RunTally tally;
    for (const RunResult &run : runs) {
        addToTally(tally, run);
    }
    return tally;
}

// The result refers either into program or into made, so both must outlive its use. made is left
// untouched when the program keeps its own tally.
const RunTally &tallyOf(const ProgramSurvey &program, std::optional<RunTally> &made)
{
    if (program.tally) {
        return *program.tally;
    }
    made = tallyRuns(program.runs);
    return *made;
}

std::map<std::string, Summary> summariseTally(std::string_view program, const RunTally &tally)
{
    std::map<std::string, Summary> summaries;
    for (const MetricInfo &info : metricsOf(program)) {
        const auto found = tally.completed.find(std::string(info.name));
        // summarise takes its values by copy and sorts that copy, so completed keeps the runs'
        // order. A metric without an entry still gets a summary, with n 0 and null statistics.
        summaries.emplace(
            std::string(info.name),
            summarise(found != tally.completed.end() ? found->second : std::vector<double>{}));
    }
    return summaries;
}

std::optional<LatencyTotals> latencyTotals(const ProgramSurvey &program)
{
    std::optional<RunTally> made;
    const RunTally &tally = tallyOf(program, made);
    // The program's own histogram wins over the tally's, while the maximum below comes from the
    // tally in either case, and so stays null if no tallied run gave one.
    const std::optional<LatencyHistogram> &histogram =
        program.histogram ? program.histogram : tally.histogram;
    if (!histogram) {
        return std::nullopt;
    }
    LatencyTotals totals;
    totals.samples = allSamples(*histogram);
    totals.overflows = histogram->overflows;
    totals.limitUs = histogram->limitUs;
    const std::optional<double> maxUs = maxUsOfSeconds(tally.latencyMaxS);
    totals.p99S = histogramPercentileS(*histogram, 0.99, maxUs);
    totals.p999S = histogramPercentileS(*histogram, 0.999, maxUs);
    totals.p9999S = histogramPercentileS(*histogram, 0.9999, maxUs);
    totals.maxS = tally.latencyMaxS;
    totals.p99Ci = histogramIntervalS(*histogram, 0.99, maxUs);
    totals.p999Ci = histogramIntervalS(*histogram, 0.999, maxUs);
    totals.p9999Ci = histogramIntervalS(*histogram, 0.9999, maxUs);
    return totals;
}

} // namespace rtsurvey
