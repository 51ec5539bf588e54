// SPDX-License-Identifier: MIT
// Distribution-free 95 % intervals of a quantile from the order statistics, the
// equal-tailed ones: with n values sorted x(1) <= ... <= x(n) and B ~ Binomial(n, q),
// the lower rank l is the largest r >= 1 with P(B <= r - 1) <= 0.025, the upper rank u
// the smallest r <= n with P(B >= r) <= 0.025, and the interval [x(l), x(u)] covers the
// q-th quantile with probability at least 95 % for independent values of any
// continuous distribution. Too few values leave no such l or u: no interval.
#ifndef RTC_SURVEY_STATISTICS_ORDERSTATISTICS_H
#define RTC_SURVEY_STATISTICS_ORDERSTATISTICS_H

#include "interval.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace rtsurvey {

// The 1-based ranks l <= u of the interval.
struct RankInterval {
    std::uint64_t lower = 0;
    std::uint64_t upper = 0;
};
inline bool operator==(const RankInterval &a, const RankInterval &b)
{
    return a.lower == b.lower && a.upper == b.upper;
}

// Either rank, null where it does not exist (a quantile near 0 has no lower rank
// in few values, one near 1 no upper rank).
struct QuantileRanks {
    std::optional<std::uint64_t> lower;
    std::optional<std::uint64_t> upper;
};

// The ranks for n values and the quantile q (0 to 1; std::invalid_argument
// otherwise), found by bisection on Boost.Math's binomial tails: fast for any n up to
// 2^53 (std::invalid_argument beyond).
QuantileRanks quantileRanks(std::uint64_t n, double q);

// Both ranks, or null where either is missing.
std::optional<RankInterval> quantileRankInterval(std::uint64_t n, double q);

// The least n for which both ranks exist for q ("p99.99 needs 36,887 values"); null
// for q of 0 or 1, which no number of values bounds on both sides, or where it would
// pass 2^53. std::invalid_argument for q outside 0 to 1.
std::optional<std::uint64_t> leastSamplesForInterval(double q);

// [x(l), x(u)] of sorted values; null where there is no interval.
std::optional<Interval> quantileInterval(const std::vector<double> &sorted, double q);

} // namespace rtsurvey

#endif
