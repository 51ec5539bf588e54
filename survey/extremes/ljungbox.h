// SPDX-License-Identifier: MIT
// The Ljung-Box test: whether a series' values are independent of those before them.
#ifndef RTC_EXTREMES_LJUNGBOX_H
#define RTC_EXTREMES_LJUNGBOX_H

#include <vector>

namespace rtsurvey {

struct LjungBox {
    int lags = 0; // h
    double q = 0; // the statistic
    double p = 1; // P(chi^2_h > q)
};

// Over h = min(10, floor(n/5)) lags: Q = n(n + 2) sum_k rho_k^2/(n - k), rho_k the
// sample autocorrelation at lag k about the mean over the full-length denominator.
// Needs at least 5 finite values that are not all equal: std::invalid_argument otherwise.
LjungBox ljungBox(const std::vector<double> &series);

} // namespace rtsurvey

#endif
