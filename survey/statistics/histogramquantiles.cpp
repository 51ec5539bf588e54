// SPDX-License-Identifier: MIT
// Percentiles and their intervals over every sample of a latency histogram.
#include "histogramquantiles.h"

#include "orderstatistics.h"
#include "percentile.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace rtsurvey {

// Answers questions about ranks and quantiles from bucket counts, at a cost that grows with the
// buckets and not with the samples. The constructor checks the buckets and builds running totals;
// valueAt searches those totals for one rank, and quantile asks valueAt for the ranks around a
// fraction and for the bounds of its interval. An unknown value passes through as null instead of
// failing. histogramTails builds one RankedSamples and reads its three quantiles from it.
RankedSamples::RankedSamples(const std::vector<LatencyBucket> &countsUs, std::uint64_t overflows,
                             std::optional<double> maxUs)
{
    latencies_.reserve(countsUs.size());
    cumulative_.reserve(countsUs.size());
    constexpr std::uint64_t kMost = std::numeric_limits<std::uint64_t>::max();
    for (const auto &[us, count] : countsUs) {
        if (!latencies_.empty() && us <= latencies_.back()) {
            throw std::invalid_argument("histogram bucket " + std::to_string(us) +
                                        " µs follows bucket " + std::to_string(latencies_.back()) +
                                        " µs: the buckets must ascend");
        }
        // Compared by subtraction because samples_ + count could itself wrap; samples_ never
        // exceeds kMost, so the difference cannot.
        if (count > kMost - samples_) {
            throw std::invalid_argument("histogram bucket " + std::to_string(us) +
                                        " µs: more than 2^64 - 1 samples in all");
        }
        samples_ += count;
        latencies_.push_back(us);
        // Counts of 3, 0 and 2 give 3, 3 and 5: an empty bucket repeats the total before it.
        cumulative_.push_back(samples_);
    }
    if (overflows > kMost - samples_) {
        throw std::invalid_argument("histogram overflows " + std::to_string(overflows) +
                                    ": more than 2^64 - 1 samples in all");
    }
    // Added after the loop, so the last running total excludes the overflows: with 5 counted and 2
    // overflowed, ranks 6 and 7 lie past the end of cumulative_.
    samples_ += overflows;
    // The largest sample is an overflow when there are any: its value is the
    // maximum, provided the maximum is above every bucket, as an overflow is.
    const auto highestCounted = std::find_if(countsUs.rbegin(), countsUs.rend(),
                                             [](const LatencyBucket &b) { return b.second > 0; });
    // The maximum is held against the highest bucket with samples, so empty buckets above it do
    // not rule it out.
    if (overflows > 0 && maxUs && std::isfinite(*maxUs) &&
        (highestCounted == countsUs.rend() ||
         *maxUs >= static_cast<double>(highestCounted->first))) {
        topValue_ = maxUs;
    }
}

std::optional<double> RankedSamples::valueAt(std::uint64_t rank) const
{
    if (rank < 1 || rank > samples_) {
        throw std::out_of_range("RankedSamples::valueAt: rank " + std::to_string(rank) + " of " +
                                std::to_string(samples_) + " samples");
    }
    // The first total that reaches the rank marks its bucket. With totals 3, 3 and 5, rank 3 falls
    // in the first bucket and rank 4 in the third, never in the empty one.
    const auto at = std::lower_bound(cumulative_.begin(), cumulative_.end(), rank);
    if (at != cumulative_.end()) {
        return static_cast<double>(latencies_[static_cast<std::size_t>(at - cumulative_.begin())]);
    }
    return rank == samples_ ? topValue_ : std::nullopt;
}

SampleQuantile RankedSamples::quantile(double fraction) const
{
    // Written as a negation so that NaN, which fails both comparisons, is refused too.
    if (!(fraction >= 0.0 && fraction <= 1.0)) {
        throw std::invalid_argument("RankedSamples::quantile: fraction " +
                                    std::to_string(fraction) + " is not between 0 and 1");
    }
    SampleQuantile q;
    if (samples_ == 0) {
        return q;
    }
    const QuantilePosition at = quantilePosition(samples_, fraction);
    // The positions count from 0 and valueAt from 1, hence the added 1.
    const std::optional<double> low = valueAt(at.below + 1);
    const std::optional<double> high = valueAt(at.above + 1);
    if (low && high) {
        q.value = interpolateRanks(*low, *high, at);
    }
    if (const std::optional<RankInterval> ranks = quantileRankInterval(samples_, fraction)) {
        // Each bound is looked up by itself, so the lower may be known while the upper is among
        // the overflows.
        q.ci95 = PartialInterval{valueAt(ranks->lower), valueAt(ranks->upper)};
    }
    return q;
}

HistogramTails histogramTails(const std::vector<LatencyBucket> &countsUs, std::uint64_t overflows,
                              std::optional<double> maxUs)
{
    const RankedSamples ranked(countsUs, overflows, maxUs);
    HistogramTails tails;
    tails.samples = ranked.samples();
    tails.p99 = ranked.quantile(0.99);
    tails.p999 = ranked.quantile(0.999);
    tails.p9999 = ranked.quantile(0.9999);
    // Passed on as given, even where the constructor did not accept it as the value of the top
    // rank.
    tails.maxUs = maxUs;
    return tails;
}

} // namespace rtsurvey
