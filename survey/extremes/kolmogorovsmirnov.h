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
    double resolution = 0; // the unit the values were taken as rounded to; 0: as exact
};

// Q_KS(lambda) = 2 sum_{j >= 1} (-1)^(j-1) exp(-2 j^2 lambda^2), the limiting
// distribution's tail; 1 at lambda <= 0.
double kolmogorovTail(double lambda);

// Whether x is a multiple of the resolution, to 1e-6 of it (far above the error of a
// whole number of microseconds written in seconds); every x is, of a resolution of 0.
bool isMultipleOf(double x, double resolution);

// D of the sample from cdf, and p = Q_KS((sqrt n + 0.12 + 0.11/sqrt n) D). The p is
// exact only for a distribution fixed before the sample was drawn: for one fitted to
// the same sample it is too large (the test too lenient).
//
// With a resolution above 0 the values are taken as rounded to the nearest multiple of
// it (as whole microseconds are), and the sample is compared with the distribution of
// the rounded variable, P(R <= k) = cdf(k + resolution/2) at each multiple k, which
// steps where the sample's own does: against cdf itself the rounding alone puts a
// distance of up to half a cell's probability between them, which a large enough
// sample always shows. For that stepped distribution the p is too large as well.
//
// Needs at least one value, all finite, and a resolution of 0 or above, each value a
// multiple of it (to 1e-6 of it): std::invalid_argument otherwise.
KolmogorovSmirnov kolmogorovSmirnov(std::vector<double> sample,
                                    const std::function<double(double)> &cdf,
                                    double resolution = 0);

} // namespace rtsurvey

#endif
