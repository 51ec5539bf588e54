// SPDX-License-Identifier: MIT
// The GEV log-likelihood as the fit and the profile intervals work on it: over the
// distinct maxima with their counts, in a unit near one, with its gradient.
#ifndef RTC_EXTREMES_GEVLIKELIHOOD_H
#define RTC_EXTREMES_GEVLIKELIHOOD_H

#include "gev.h"

#include <array>
#include <cmath>
#include <limits>
#include <vector>

namespace rtsurvey {

// y = log1p(xi z)/xi, the variate that makes G = exp(-exp(-y)) (z itself at xi = 0);
// NaN where 1 + xi z is not positive (outside the support).
inline double gevReducedVariate(double xi, double z)
{
    const double xz = xi * z;
    if (!(xz > -1)) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    return xi == 0 ? z : std::log1p(xz) / xi;
}

// The maxima as (x - offset)/unit, distinct and ascending, each with how many there were.
struct ScaledMaxima {
    std::vector<double> values;
    std::vector<double> counts;
    double offset = 0;
    double unit = 1;
    double n = 0;
};

// Needs at least 3 finite maxima, not all equal: std::invalid_argument otherwise.
ScaledMaxima scaleMaxima(const std::vector<double> &maxima);

// The point of the likelihood: location and log of scale in the scaled unit, and shape.
using GevPoint = std::array<double, 3>;

// The log-likelihood at the point (in the scaled unit), -infinity outside the support;
// with its gradient in the point's coordinates when gradient is not null.
double scaledLogLikelihood(const ScaledMaxima &maxima, const GevPoint &point, GevPoint *gradient);

// The maximum-likelihood point and the log-likelihood there (scaled unit).
struct ScaledFit {
    GevPoint point{};
    double logLikelihood = 0;
};
ScaledFit fitScaled(const ScaledMaxima &maxima);

// The parameters in the maxima's unit of a point, and the log-likelihood in that unit
// of one in the scaled unit.
GevParameters unscaledParameters(const ScaledMaxima &maxima, const GevPoint &point);
double unscaledLogLikelihood(const ScaledMaxima &maxima, double scaledLogLikelihood);

} // namespace rtsurvey

#endif
