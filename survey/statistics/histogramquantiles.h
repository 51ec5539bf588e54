// SPDX-License-Identifier: MIT
// Percentiles over every sample of a latency histogram, with their order-statistic
// intervals, read from the counts without expanding them (10^9 samples and more): a
// rank is found in the cumulative counts. Each sample's value is its bucket's
// latency; the overflows (samples beyond the last bucket, their values unknown) rank
// above every bucket, and a value at a rank among them is unknown, never guessed,
// except the highest rank's, which is the maximum when it is given.
#ifndef RTC_SURVEY_STATISTICS_HISTOGRAMQUANTILES_H
#define RTC_SURVEY_STATISTICS_HISTOGRAMQUANTILES_H

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace rtsurvey {

// A latency in µs and the samples counted at it.
using LatencyBucket = std::pair<std::int64_t, std::uint64_t>;

// An interval of which either bound may be unknown (its rank among the overflows).
struct PartialInterval {
    std::optional<double> low;
    std::optional<double> high;
};
inline bool operator==(const PartialInterval &a, const PartialInterval &b)
{
    return a.low == b.low && a.high == b.high;
}

// One quantile over all the samples, in µs.
struct SampleQuantile {
    // Linear between the closest ranks (percentile.h); null when there are no
    // samples or a rank it needs has no known value.
    std::optional<double> value;
    // The 95 % interval (orderstatistics.h) with n the samples; null where there are
    // too few samples for either rank.
    std::optional<PartialInterval> ci95;
};

// The samples of a histogram in rank order.
class RankedSamples {
public:
    // The buckets in ascending latency, each latency once (std::invalid_argument
    // otherwise, or when the samples pass 2^64 - 1); the overflows; the largest
    // sample, in µs, where it is known.
    RankedSamples(const std::vector<LatencyBucket> &countsUs, std::uint64_t overflows,
                  std::optional<double> maxUs);

    // Every sample, the overflows with them.
    std::uint64_t samples() const { return samples_; }

    // The value of the sample of 1-based rank (1 to samples(); std::out_of_range
    // otherwise); null among the overflows but for the highest rank with the maximum.
    std::optional<double> valueAt(std::uint64_t rank) const;

    // The fraction-th quantile (0 to 1; std::invalid_argument otherwise) and its
    // interval.
    SampleQuantile quantile(double fraction) const;

private:
    std::vector<std::int64_t> latencies_;
    std::vector<std::uint64_t> cumulative_; // samples at or below each latency
    std::uint64_t samples_ = 0;
    std::optional<double> topValue_; // the highest rank's value when it is an overflow
};

// The figures over all the samples that the field quotes.
struct HistogramTails {
    std::uint64_t samples = 0;
    SampleQuantile p99, p999, p9999;
    std::optional<double> maxUs;
};
HistogramTails histogramTails(const std::vector<LatencyBucket> &countsUs, std::uint64_t overflows,
                              std::optional<double> maxUs);

} // namespace rtsurvey

#endif
