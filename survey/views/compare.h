// SPDX-License-Identifier: MIT
// Compares surveys metric by metric: medians, extremes and the U test's verdict of
// every further survey against the first, and the machine context that differs.
#ifndef RTC_SURVEY_COMPARE_H
#define RTC_SURVEY_COMPARE_H

#include "histogram.h"
#include "latencyprojection.h"
#include "model.h"
#include "tailverdict.h"
#include "tally.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rtsurvey {

// Fewer completed runs than this on either side give no verdict: a U test on fewer
// samples cannot show a difference at 0.05 reliably.
inline constexpr std::size_t kMinRunsToCompare = 9;
inline constexpr double kDefaultAlpha = 0.05;

enum class Verdict {
    Better,    // the other survey is better, at the chosen alpha
    Worse,     // the other survey is worse
    Same,      // no difference shown
    Different, // a difference shown, for a metric with no better direction
    TooFew,    // fewer than kMinRunsToCompare completed runs on a side
};

// "better", "worse", "same", "different", "too-few".
std::string_view toString(Verdict verdict);

// A survey and the file it was read from.
struct NamedSurvey {
    std::string file;
    Survey survey;
};

// One metric of one program, the other survey against the baseline, in the metric's
// unit in the file. Every statistic is over the runs with status ok and a value.
struct MetricComparison {
    std::string file; // the other survey's
    std::string program;
    std::string metric;
    std::string unit;
    std::size_t baselineN = 0, otherN = 0;
    double baselineMedian = 0, otherMedian = 0;
    std::optional<double> ratio; // other / baseline median; null for a zero baseline
    double baselineMin = 0, otherMin = 0, baselineMax = 0, otherMax = 0;
    std::optional<double> pValue; // null with too few runs
    Verdict verdict = Verdict::TooFew;
    // The Hodges-Lehmann shift, other - baseline, and its 95 % interval (null where
    // there are too few runs for one).
    double shift = 0;
    std::optional<Interval> shiftCi95;
};

// A context item whose value differs between the baseline and another survey (null
// where a survey does not have it).
struct ContextDifference {
    std::string file; // the other survey's
    std::string item;
    nlohmann::json baseline;
    nlohmann::json other;
};

// A latency program's figures over all its samples, the other survey beside the
// baseline: the worst case is what a latency survey is judged by, and it is no
// statistic of the runs' own figures.
struct LatencyComparison {
    std::string file; // the other survey's
    std::string program;
    LatencyTotals baseline, other;
    std::vector<TailComparison> tails; // p99, p99.9, p99.99 and the maximum, judged
};

// The level a latency program's runs project to be exceeded once a day
// (latencyprojection.h), the other survey beside the baseline; none on a side whose
// projection was refused. Only where a side has one.
struct ProjectedDayComparison {
    std::string file; // the other survey's
    std::string program;
    std::optional<ProjectionLevel> baseline, other;
};

struct Comparison {
    std::vector<std::string> files; // baseline first
    // By file, as files: the signal that stopped the survey before its end, or none.
    std::vector<std::optional<std::string>> interrupted;
    double alpha = kDefaultAlpha;
    std::vector<ContextDifference> contextDifferences;
    std::vector<MetricComparison> comparisons;
    std::vector<LatencyComparison> latency;
    std::vector<ProjectedDayComparison> projectedDays;
};

// Every survey after the first against the first, for each program in both and
// each metric with a value in both, in the baseline's program order and report order.
// SmallerMagnitude metrics are tested on their absolute values. alpha is in (0, 1).
Comparison compareSurveys(const std::vector<NamedSurvey> &surveys, double alpha);

// The comparison as the JSON of `rtsurvey compare --json` (format "rtsurvey-compare").
nlohmann::json comparisonToJson(const Comparison &comparison);

// A line for each survey stopped before its end, in the files' order, such as
// "stopped early by SIGINT: b.json (fewer runs than asked)"; none when none was.
std::vector<std::string> stoppedNotes(const Comparison &comparison);

// The comparison for a person: per other survey the context that differs, then an
// aligned table in readable units, the direction of each metric, and a note where a
// side had too few runs. A pair of which a survey was stopped early says so under
// its heading.
std::string comparisonText(const Comparison &comparison);

} // namespace rtsurvey

#endif
