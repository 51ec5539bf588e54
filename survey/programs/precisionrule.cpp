// SPDX-License-Identifier: MIT
// The --precision rule over the runs made so far.
#include "precisionrule.h"

#include "cyclictest.h"
#include "histogram.h"
#include "orderstatistics.h"
#include "percentile.h"
#include "tally.h"
#include "terminaltext.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>
#include <utility>

namespace rtsurvey {

namespace {

// Gathers the figures of the runs so far and judges whether their intervals are narrow enough for
// the percentage asked. The constructor picks each program's metrics, add() files the values of
// one run, and judge() puts each figure through judgeFigure, which clears met for a failing one
// and keeps the widest. Judging changes nothing gathered, so it can follow each add().
// precisionProgressText makes the verdict a line for the user.
constexpr double kMedian = 0.5;
constexpr double kAllSamplesQuantile = 0.999;
constexpr double kResolutionS = 1e-6;

// The resolution of the metrics whose medians the rule judges, those measured in
// seconds or ticks: the programs give times to the microsecond (fifoprobe's six
// decimals of a second, cyclictest's whole microseconds) and cycles to the tick.
std::optional<double> resolutionOf(const MetricInfo &metric)
{
    if (metric.unit == "s") {
        return kResolutionS;
    }
    if (metric.unit == "ticks") {
        return 1.0;
    }
    // The constructor leaves out metrics of other units, so they cannot hold the survey back.
    return std::nullopt;
}

// A bound no further from the value than the resolution, but for rounding.
bool withinResolution(double distance, double resolution)
{
    constexpr double kRounding = 1e-9;
    return distance <= resolution * (1.0 + kRounding);
}

// How far the interval reaches from the value, in per cent of it.
double widthPct(double value, double low, double high)
{
    // The farther side counts: 95 to 112 around 100 gives 12 %.
    const double reach = std::max(value - low, high - value);
    if (reach <= 0.0) {
        return 0.0;
    }
    if (value == 0.0) {
        // No percentage of 0 exists; precisionProgressText shows infinity as "around 0".
        return std::numeric_limits<double>::infinity();
    }
    return reach / value * 100.0;
}

// Whether the figure in verdict.widest gives way to this one: no interval is wider
// than any, and of two without, the first stays.
bool wider(const JudgedFigure &figure, const std::optional<JudgedFigure> &widest)
{
    if (!widest) {
        return true;
    }
    if (!widest->widthPct) {
        return false;
    }
    // A strict comparison, so the first of two equally wide figures stays.
    return !figure.widthPct || *figure.widthPct > *widest->widthPct;
}

} // namespace

PrecisionWatch::PrecisionWatch(const std::vector<std::string> &programs, double pct) : pct_(pct)
{
    // Written as a negation so that NaN, for which every comparison is false, is refused too.
    if (!(pct > 0.0) || !std::isfinite(pct)) {
        throw std::invalid_argument("PrecisionWatch: a precision above 0 %, got " +
                                    numberText(pct));
    }
    for (const std::string &name : programs) {
        Watched watched;
        watched.name = name;
        watched.latency = name == kCyclictest;
        for (const MetricInfo &metric : metricsOf(name)) {
            if (const std::optional<double> resolution = resolutionOf(metric)) {
                // metrics, resolutions and sorted run in parallel: index m means the same metric
                // in all three.
                watched.metrics.emplace_back(metric.name);
                watched.resolutions.push_back(*resolution);
            }
        }
        watched.sorted.resize(watched.metrics.size());
        programs_.push_back(std::move(watched));
    }
}

void PrecisionWatch::add(std::size_t program, const RunResult &run)
{
    Watched &watched = programs_.at(program);
    // Follows the latest run alone: a later run that was permitted brings the program back into
    // the judgement.
    watched.refused = run.status == RunStatus::NotPermitted;
    if (run.status != RunStatus::Ok) {
        return;
    }
    for (std::size_t m = 0; m < watched.metrics.size(); ++m) {
        const auto found = run.metrics.find(watched.metrics[m]);
        // Missing, null and non-finite values are passed over, so metrics of one program may rest
        // on different numbers of runs. A NaN would also break the sorted order.
        if (found != run.metrics.end() && found->second && std::isfinite(*found->second)) {
            std::vector<double> &values = watched.sorted[m];
            // Inserted in place, so that the values are in ascending order whenever judge() reads
            // them.
            values.insert(std::upper_bound(values.begin(), values.end(), *found->second),
                          *found->second);
        }
    }
    if (watched.latency) {
        addRunHistogram(watched.histogram, run);
        if (const std::optional<double> largest = largestLatencyS(run)) {
            watched.latencyMaxS = std::max(watched.latencyMaxS.value_or(*largest), *largest);
        }
    }
}

void PrecisionWatch::judgeFigure(JudgedFigure figure, double resolution,
                                 const std::optional<double> &value,
                                 const std::optional<double> &low,
                                 const std::optional<double> &high, PrecisionVerdict &verdict) const
{
    bool within = false;
    if (value && low && high) {
        // Times and tick counts are never below 0.
        const double fraction = pct_ / 100.0;
        const double v = *value;
        // Each bound passes on its own, by percentage or by resolution. At 5 %, a median of 100 µs
        // needs 95 to 105 µs; one of 10 µs passes with 9 to 11 µs, 10 % off but a single
        // microsecond away.
        within = (*low >= v * (1.0 - fraction) || withinResolution(v - *low, resolution)) &&
                 (*high <= v * (1.0 + fraction) || withinResolution(*high - v, resolution));
        figure.widthPct = widthPct(v, *low, *high);
    }
    // Only failing figures compete for widest, so one excused by its resolution is not reported,
    // however large its percentage.
    if (within) {
        return;
    }
    verdict.met = false;
    if (wider(figure, verdict.widest)) {
        verdict.widest = std::move(figure);
    }
}

void PrecisionWatch::judgeProgram(const Watched &program, PrecisionVerdict &verdict) const
{
    for (std::size_t m = 0; m < program.metrics.size(); ++m) {
        const std::vector<double> &values = program.sorted[m];
        std::optional<double> median;
        std::optional<double> low;
        std::optional<double> high;
        if (!values.empty()) {
            median = percentile(values, kMedian);
        }
        // Values without an interval still reach judgeFigure, which counts the figure as not met
        // and leaves its width null.
        if (const std::optional<Interval> interval = quantileInterval(values, kMedian)) {
            low = interval->low;
            high = interval->high;
        }
        judgeFigure({program.name, program.metrics[m] + " median", std::nullopt},
                    program.resolutions[m], median, low, high, verdict);
    }
    if (!program.latency) {
        return;
    }
    std::optional<double> value;
    std::optional<PartialInterval> interval;
    // A latency program without a histogram yet is judged on nulls and so fails. The largest
    // latency is kept in seconds and converted, as the histogram functions take microseconds.
    if (program.histogram) {
        const std::optional<double> maxUs = maxUsOfSeconds(program.latencyMaxS);
        value = histogramPercentileS(*program.histogram, kAllSamplesQuantile, maxUs);
        interval = histogramIntervalS(*program.histogram, kAllSamplesQuantile, maxUs);
    }
    judgeFigure({program.name, "p99.9 of all samples", std::nullopt}, kResolutionS, value,
                interval ? interval->low : std::nullopt, interval ? interval->high : std::nullopt,
                verdict);
}

PrecisionVerdict PrecisionWatch::judge() const
{
    PrecisionVerdict verdict;
    bool judged = false;
    verdict.met = true;
    for (const Watched &program : programs_) {
        // A refused program is left out, as waiting for its figures could keep the rule from ever
        // being met.
        if (!program.refused) {
            judged = true;
            judgeProgram(program, verdict);
        }
    }
    // With no program judged, nothing has cleared met, so this keeps an empty verdict from
    // passing.
    verdict.met = verdict.met && judged;
    return verdict;
}

std::string precisionProgressText(const PrecisionVerdict &verdict, double pct)
{
    if (verdict.met || !verdict.widest) {
        return {};
    }
    const JudgedFigure &widest = *verdict.widest;
    std::string text = "widest: " + widest.program + " " + widest.figure;
    // Null means no full interval; infinity, tested next, means an interval around 0.
    if (!widest.widthPct) {
        return text + ", no interval yet";
    }
    if (std::isinf(*widest.widthPct)) {
        return text + ", around 0 (±" + numberText(pct) + " % asked)";
    }
    std::array<char, 32> width{};
    // Three significant digits: 12.345 is shown as 12.3.
    std::snprintf(width.data(), width.size(), "%.3g", *widest.widthPct);
    return text + " ±" + width.data() + " % (±" + numberText(pct) + " % asked)";
}

} // namespace rtsurvey
