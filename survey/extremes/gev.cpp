// SPDX-License-Identifier: MIT
// The GEV distribution function and log-likelihood in the maxima's own unit, and
// the fit, which works in a scaled unit (gevlikelihood.h).
#include "gev.h"

#include "gevlikelihood.h"

#include <cmath>
#include <limits>

namespace rtsurvey {

double gevCdf(const GevParameters &gev, double x)
{
    const double y = gevReducedVariate(gev.xi, (x - gev.mu) / gev.sigma);
    if (std::isnan(y)) {
        return gev.xi > 0 ? 0.0 : 1.0; // below the lower end, or above the upper one
    }
    return std::exp(-std::exp(-y));
}

double gevLogLikelihood(const GevParameters &gev, const std::vector<double> &maxima)
{
    if (!(gev.sigma > 0)) {
        return -std::numeric_limits<double>::infinity();
    }
    double sum = 0;
    for (const double x : maxima) {
        const double y = gevReducedVariate(gev.xi, (x - gev.mu) / gev.sigma);
        if (std::isnan(y)) {
            return -std::numeric_limits<double>::infinity();
        }
        sum += (1 + gev.xi) * y + std::exp(-y);
    }
    return -static_cast<double>(maxima.size()) * std::log(gev.sigma) - sum;
}

GevFit fitGev(const std::vector<double> &maxima)
{
    const ScaledMaxima scaled = scaleMaxima(maxima);
    const ScaledFit fit = fitScaled(scaled);
    return {unscaledParameters(scaled, fit.point),
            unscaledLogLikelihood(scaled, fit.logLikelihood)};
}

} // namespace rtsurvey
