// SPDX-License-Identifier: MIT
// The generalised extreme value distribution of block maxima: its distribution
// function, its log-likelihood, and its fit by maximum likelihood.
#ifndef RTC_EXTREMES_GEV_H
#define RTC_EXTREMES_GEV_H

#include <vector>

namespace rtsurvey {

// G(x) = exp{-[1 + xi (x - mu)/sigma]^(-1/xi)} where 1 + xi (x - mu)/sigma > 0, the
// Gumbel distribution exp{-exp[-(x - mu)/sigma]} at xi = 0. mu and sigma are in the
// unit of the maxima.
struct GevParameters {
    double mu = 0;    // location
    double sigma = 1; // scale, > 0
    double xi = 0;    // shape: > 0 a heavy tail, < 0 a bounded one
};

struct GevFit {
    GevParameters parameters;
    double logLikelihood = 0; // of the maxima at the parameters, in the maxima's unit
};

// The shapes the fit considers: below -1 the likelihood has no maximum, above 1 the
// distribution has no mean.
constexpr double kGevMinimumXi = -1.0;
constexpr double kGevMaximumXi = 1.0;

// G(x); continuous in xi through 0.
double gevCdf(const GevParameters &gev, double x);

// The log-likelihood of the maxima under the distribution: -infinity where one lies
// outside its support or sigma is not positive.
double gevLogLikelihood(const GevParameters &gev, const std::vector<double> &maxima);

// The maximum-likelihood fit (NLopt's L-BFGS from probability-weighted-moment
// estimates, in a unit of the maxima's own spread, reported in theirs). Needs at
// least 3 finite maxima that are not all equal: std::invalid_argument otherwise;
// std::runtime_error when the optimiser finds no maximum.
GevFit fitGev(const std::vector<double> &maxima);

} // namespace rtsurvey

#endif
