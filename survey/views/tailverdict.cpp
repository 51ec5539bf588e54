// SPDX-License-Identifier: MIT
// compare's verdicts on the figures over all of a latency program's samples.
#include "tailverdict.h"

#include <cmath>

namespace rtsurvey {

namespace {

// Sets another survey's tail figures beside a baseline's and judges the percentiles by their
// intervals alone. compareTails builds the rows; percentileRow takes ratio and verdict
// independently, so a ratio well above 1 can stand beside Same where the intervals overlap. The
// maximum gets only a ratio and a growth flag.
std::optional<double> ratioOf(const std::optional<double> &baseline,
                              const std::optional<double> &other)
{
    if (!baseline || !other || *baseline == 0.0) {
        return std::nullopt;
    }
    // A baseline that is not zero can still overflow the quotient, as 1e-3 / 1e-320 does, and a
    // NaN passes the test above; both end as no ratio.
    const double ratio = *other / *baseline;
    return std::isfinite(ratio) ? std::optional<double>(ratio) : std::nullopt;
}

TailComparison percentileRow(const char *figure, const std::optional<double> &baseline,
                             const std::optional<PartialInterval> &baselineCi95,
                             const std::optional<double> &other,
                             const std::optional<PartialInterval> &otherCi95)
{
    TailComparison row;
    row.figure = figure;
    row.baseline = baseline;
    row.other = other;
    row.baselineCi95 = baselineCi95;
    row.otherCi95 = otherCi95;
    row.ratio = ratioOf(baseline, other);
    row.verdict = tailVerdict(baselineCi95, otherCi95);
    return row;
}

} // namespace

std::string_view toString(TailVerdict verdict)
{
    switch (verdict) {
    case TailVerdict::Better:
        return "better";
    case TailVerdict::Worse:
        return "worse";
    case TailVerdict::Same:
        return "same";
    case TailVerdict::NotKnown:
        return "not-known";
    }
    return "not-known";
}

TailVerdict tailVerdict(const std::optional<PartialInterval> &baseline,
                        const std::optional<PartialInterval> &other)
{
    if (!baseline || !other) {
        return TailVerdict::NotKnown;
    }
    // Two bounds are enough: a baseline of [100, unknown] against [unknown, 90] is Better. The
    // comparison is strict, so intervals that touch count as overlapping.
    if (other->high && baseline->low && *other->high < *baseline->low) {
        return TailVerdict::Better;
    }
    if (other->low && baseline->high && *other->low > *baseline->high) {
        return TailVerdict::Worse;
    }
    // Overlap needs all four bounds: [100, unknown] against [120, 130] would be Worse if the
    // missing bound were 110 and Same if it were 125.
    const bool allKnown = baseline->low && baseline->high && other->low && other->high;
    return allKnown ? TailVerdict::Same : TailVerdict::NotKnown;
}

std::vector<TailComparison> compareTails(const LatencyTotals &baseline, const LatencyTotals &other)
{
    std::vector<TailComparison> rows{
        percentileRow("p99", baseline.p99S, baseline.p99Ci, other.p99S, other.p99Ci),
        percentileRow("p99.9", baseline.p999S, baseline.p999Ci, other.p999S, other.p999Ci),
        percentileRow("p99.99", baseline.p9999S, baseline.p9999Ci, other.p9999S, other.p9999Ci),
    };
    TailComparison max;
    max.figure = "max";
    max.baseline = baseline.maxS;
    max.other = other.maxS;
    max.ratio = ratioOf(baseline.maxS, other.maxS);
    // Exactly twice is not flagged: from 50 µs, 100 µs gives 2.0 and stays false, 101 µs sets it.
    // Without a ratio it is false too.
    max.grewPastTwice = max.ratio && *max.ratio > kMaxGrowthFlagged;
    rows.push_back(std::move(max));
    return rows;
}

} // namespace rtsurvey
