// SPDX-License-Identifier: MIT
// The Hodges-Lehmann shift between two samples, compared - baseline: the median of
// all the m * n differences y(j) - x(i), with its distribution-free 95 % interval
// [d(k), d(mn + 1 - k)] over the sorted differences d(1) <= ... <= d(mn), where
// k = floor(mn / 2 - z(0.975) * sqrt(mn (m + n + 1) / 12)) (the normal approximation of
// the Mann-Whitney statistic, no correction for ties). The differences are never all
// made: a difference of given rank is selected over the two sorted samples, exactly,
// as the differences are computed in double.
#ifndef RTC_SURVEY_STATISTICS_HODGESLEHMANN_H
#define RTC_SURVEY_STATISTICS_HODGESLEHMANN_H

#include "interval.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace rtsurvey {

struct ShiftEstimate {
    // The median of the differences; of an even number of them, the mean of the two
    // middle ones (as SciPy and R take a median).
    double shift = 0.0;
    std::optional<Interval> ci95; // null where k < 1 (too few values)
};

// baseline (m values) and compared (n values) each sorted ascending and finite
// (std::invalid_argument otherwise, or when either has more than 2^32 - 1 values or
// m * n passes 2^53); null when either is empty.
std::optional<ShiftEstimate> hodgesLehmannShift(const std::vector<double> &baseline,
                                                const std::vector<double> &compared);

// k for m and n values; null where it is below 1.
std::optional<std::uint64_t> shiftIntervalRank(std::uint64_t m, std::uint64_t n);

// The difference compared[j] - baseline[i] of 1-based rank (1 to m * n;
// std::out_of_range otherwise) among all of them in ascending order; the samples as
// for hodgesLehmannShift.
double differenceAtRank(const std::vector<double> &baseline, const std::vector<double> &compared,
                        std::uint64_t rank);

} // namespace rtsurvey

#endif
