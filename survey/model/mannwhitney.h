// SPDX-License-Identifier: MIT
// The Mann-Whitney U test: whether one sample tends to be larger than another,
// with no assumption about the shape of their distributions.
#ifndef RTC_SURVEY_MANNWHITNEY_H
#define RTC_SURVEY_MANNWHITNEY_H

#include <vector>

namespace rtsurvey {

struct MannWhitneyResult {
    double u = 0;      // pairs (x, y) with x > y, ties counting one half
    double pValue = 1; // two-sided, clipped to 1
};

// The two-sided test of x against y by the normal approximation, with the tie
// correction of the variance and the continuity correction. Where every value is
// equal (no spread to test), p is 1. Both samples must be non-empty and finite;
// std::invalid_argument otherwise.
MannWhitneyResult mannWhitneyU(const std::vector<double> &x, const std::vector<double> &y);

} // namespace rtsurvey

#endif
