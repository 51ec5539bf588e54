// SPDX-License-Identifier: MIT
// compare's verdicts on a latency program's figures over all its samples (p99, p99.9,
// p99.99 and the maximum), so that a worse tail is never called the same: a
// percentile is better or worse where the two 95 % intervals do not overlap, the same
// where they do, not known where a bound it needs is missing; the maximum, which has
// no interval, is flagged when it grows past twice the baseline's.
#ifndef RTC_SURVEY_TAILVERDICT_H
#define RTC_SURVEY_TAILVERDICT_H

#include "histogramquantiles.h"
#include "tally.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rtsurvey {

// The maximum's growth past which it is flagged.
inline constexpr double kMaxGrowthFlagged = 2.0;

enum class TailVerdict {
    Better,   // the other survey's interval lies wholly below the baseline's
    Worse,    // wholly above
    Same,     // the two overlap
    NotKnown, // an interval, or a bound that would decide, is missing; always for the max
};

// "better", "worse", "same", "not-known".
std::string_view toString(TailVerdict verdict);

// One figure over all the samples, the other survey beside the baseline, in seconds.
struct TailComparison {
    std::string figure; // "p99", "p99.9", "p99.99", "max"
    std::optional<double> baseline, other;
    std::optional<PartialInterval> baselineCi95, otherCi95; // none for the max
    std::optional<double> ratio; // other / baseline; null where either is unknown or 0
    TailVerdict verdict = TailVerdict::NotKnown;
    bool grewPastTwice = false; // the maximum only: ratio above kMaxGrowthFlagged
};

// Where lower latency is better: better when the other's high bound is below the
// baseline's low one, worse when its low bound is above the baseline's high one,
// the same when all four bounds are known and neither holds.
TailVerdict tailVerdict(const std::optional<PartialInterval> &baseline,
                        const std::optional<PartialInterval> &other);

// p99, p99.9, p99.99 and the maximum, in that order.
std::vector<TailComparison> compareTails(const LatencyTotals &baseline, const LatencyTotals &other);

} // namespace rtsurvey

#endif
