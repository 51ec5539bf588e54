// SPDX-License-Identifier: MIT
// The Kolmogorov-Smirnov test of a sample against a distribution function.
#ifndef RTC_EXTREMES_KOLMOGOROVSMIRNOV_H
#define RTC_EXTREMES_KOLMOGOROVSMIRNOV_H

#include <functional>
#include <vector>

namespace rtsurvey {

struct KolmogorovSmirnov {
    double d = 0; // the largest distance between the empirical and the given distribution
    double p = 1;
};

// Q_KS(lambda) = 2 sum_{j >= 1} (-1)^(j-1) exp(-2 j^2 lambda^2), the limiting
// distribution's tail; 1 at lambda <= 0.
double kolmogorovTail(double lambda);

// D of the sample from cdf, and p = Q_KS((sqrt n + 0.12 + 0.11/sqrt n) D). The p is
// exact only for a distribution fixed before the sample was drawn: for one fitted to
// the same sample it is too large (the test too lenient). Needs at least one finite
// value: std::invalid_argument otherwise.
KolmogorovSmirnov kolmogorovSmirnov(std::vector<double> sample,
                                    const std::function<double(double)> &cdf);

} // namespace rtsurvey

#endif
