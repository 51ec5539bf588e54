// SPDX-License-Identifier: MIT
// A program's runs taken together (RunTally): made a run at a time as a survey goes,
// or from the runs of a survey read back, and the summaries made from it.
#ifndef RTC_SURVEY_TALLY_H
#define RTC_SURVEY_TALLY_H

#include "histogramquantiles.h"
#include "model.h"

#include <cstdint>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rtsurvey {

// The largest of an ok latency run's threads' maxima (over threads with samples), in
// seconds; null for any other run.
std::optional<double> largestLatencyS(const RunResult &run);

// Adds one run to the tally.
void addToTally(RunTally &tally, const RunResult &run);
// The same in two parts: all but the metrics' values, which grow with the runs, and
// those values (completed), which a survey reads back from its journal at its end.
void addRunCounts(RunTally &tally, const RunResult &run);
void addRunValues(RunTally &tally, const RunResult &run);

// The tally of these runs.
RunTally tallyRuns(const std::vector<RunResult> &runs);

// The program's tally: the one it keeps, or else one made from its runs into made.
const RunTally &tallyOf(const ProgramSurvey &program, std::optional<RunTally> &made);

// The summary of every metric of the program over the tallied runs: the same as
// summariseRuns over the runs themselves.
std::map<std::string, Summary> summariseTally(std::string_view program, const RunTally &tally);

// Over all the samples of a latency program's ok runs, in seconds.
struct LatencyTotals {
    std::uint64_t samples = 0;
    std::uint64_t overflows = 0; // of those, at or beyond the histogram's limit
    std::int64_t limitUs = 0;
    std::optional<double> p99S, p999S, p9999S, maxS;
    // Their 95 % intervals, in seconds (histogramIntervalS); the maximum has none.
    std::optional<PartialInterval> p99Ci, p999Ci, p9999Ci;
};
// Null when no ok run has a histogram.
std::optional<LatencyTotals> latencyTotals(const ProgramSurvey &program);

} // namespace rtsurvey

#endif
