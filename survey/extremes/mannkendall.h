// SPDX-License-Identifier: MIT
// The Mann-Kendall test: whether a series trends up or down over its order.
#ifndef RTC_EXTREMES_MANNKENDALL_H
#define RTC_EXTREMES_MANNKENDALL_H

#include <cstdint>
#include <vector>

namespace rtsurvey {

struct MannKendall {
    std::int64_t s = 0; // sum over i < j of sgn(x_j - x_i)
    double z = 0;       // (S - sgn S)/sqrt(Var S)
    double p = 1;       // two-sided, from the normal distribution
};

// Var(S) = [n(n - 1)(2n + 5) - sum_t t(t - 1)(2t + 5)]/18 over the groups of t equal
// values; where every value is equal (Var S = 0), z is 0 and p is 1. In O(n log n).
// Needs at least 2 finite values: std::invalid_argument otherwise.
MannKendall mannKendall(const std::vector<double> &series);

} // namespace rtsurvey

#endif
