// SPDX-License-Identifier: MIT
// cyclictest's samples at or above the latency budget, from its histograms.
#include "latencylimit.h"

#include "histogram.h"
#include "rateinterval.h"
#include "terminaltext.h"

#include <cmath>
#include <stdexcept>

namespace rtsurvey {

// Counts how many samples reach a latency budget, adds this up over runs and puts the outcome into
// words. A LatencyLimit carries the state: addRunToLimit is called for each run, then finishLimit
// once the counts are complete, and limitVerdict reads the result. Called before finishLimit, the
// verdict would lack the rate or show an old one.
std::uint64_t samplesAtOrAbove(const LatencyHistogram &histogram, double limitUs)
{
    if (limitUs > static_cast<double>(histogram.limitUs)) {
        throw std::invalid_argument("samplesAtOrAbove: limit " + numberText(limitUs) +
                                    " µs beyond the histogram's " +
                                    std::to_string(histogram.limitUs) + " µs");
    }
    std::uint64_t count = histogram.overflows;
    for (const LatencyHistogram::Bucket &bucket : histogram.countsUs) {
        if (static_cast<double>(bucket.first) >= limitUs) {
            count += bucket.second;
        }
    }
    return count;
}

std::string limitUsText(double seconds)
{
    const double us = seconds * kUsPerSecond;
    // Whole microseconds in full (numberText writes a million as 1e+06).
    if (us == std::floor(us) && us < 1e15) {
        return std::to_string(static_cast<std::int64_t>(us));
    }
    return numberText(us);
}

void addRunToLimit(LatencyLimit &limit, const RunResult &run)
{
    if (run.status != RunStatus::Ok || !run.latency) {
        return;
    }
    const LatencyHistogram &histogram = run.latency->histogram;
    // Throws for a limit beyond this run's histogram, before any count is changed, so a refused
    // run leaves the limit as it was.
    const std::uint64_t exceeding = samplesAtOrAbove(histogram, limit.limitS * kUsPerSecond);
    limit.exceedingSamples += exceeding;
    // A run counts once however many of its samples reach the limit.
    limit.exceedingRuns += exceeding > 0 ? 1 : 0;
    limit.samples += allSamples(histogram);
}

void finishLimit(LatencyLimit &limit)
{
    // No estimate means null in both fields, which limitVerdict reports as not known. Since both
    // are set anew from the totals, calling this again after more runs is fine.
    const std::optional<RateEstimate> rate = rateInterval(limit.exceedingSamples, limit.samples);
    limit.rate = rate ? std::optional<double>(rate->rate) : std::nullopt;
    limit.rateCi = rate ? std::optional<Interval>(rate->ci95) : std::nullopt;
}

namespace {

std::string percentText(double fraction)
{
    return numberText(fraction * 100.0);
}

} // namespace

std::string limitVerdict(const LatencyLimit &limit)
{
    std::string line = "limit " + limitUsText(limit.limitS) + " µs: ";
    if (!limit.rate || !limit.rateCi) {
        return line + "not known (no sample was measured)\n";
    }
    // With nothing counted the observed rate is zero, which says little; the interval's upper
    // bound tells how high the true rate may still be.
    if (limit.exceedingSamples == 0) {
        return line + "no sample reached it (the rate below " + percentText(limit.rateCi->high) +
               " %)\n";
    }
    return line + std::to_string(limit.exceedingSamples) +
           (limit.exceedingSamples == 1 ? " sample in " : " samples in ") +
           std::to_string(limit.exceedingRuns) + (limit.exceedingRuns == 1 ? " run" : " runs") +
           " reached it (" + percentText(*limit.rate) + " % [" + percentText(limit.rateCi->low) +
           ", " + percentText(limit.rateCi->high) + "])\n";
}

} // namespace rtsurvey
