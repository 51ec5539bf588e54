// SPDX-License-Identifier: MIT
// Percentiles by linear interpolation between the closest ranks (NumPy's default
// method): where a quantile falls among n sorted values, and its value there. Both
// the runs' summaries and the histograms' percentiles are defined by it.
#ifndef RTC_SURVEY_STATISTICS_PERCENTILE_H
#define RTC_SURVEY_STATISTICS_PERCENTILE_H

#include <cstdint>
#include <vector>

namespace rtsurvey {

// Where the fraction-th quantile lies among n >= 1 sorted values: between the values
// of the 0-based ranks below and above (equal when it falls on one), weight the
// share of the one above. The fraction is clamped to 0 to 1.
struct QuantilePosition {
    std::uint64_t below = 0;
    std::uint64_t above = 0;
    double weight = 0.0;
};
QuantilePosition quantilePosition(std::uint64_t n, double fraction);

// The value at the position, from the values of its two ranks: interpolated from the
// nearer of them, so that it is exact at either rank and never leaves [low, high].
double interpolateRanks(double low, double high, const QuantilePosition &position);

// The fraction-th quantile (0 to 1) of sorted, non-empty values; NaN for no values
// or a NaN fraction.
double percentile(const std::vector<double> &sorted, double fraction);

} // namespace rtsurvey

#endif
