// SPDX-License-Identifier: MIT
// Return levels of a GEV fit: the maximum exceeded with a given probability per
// block, and its 95 % interval by profile likelihood.
#ifndef RTC_EXTREMES_RETURNLEVEL_H
#define RTC_EXTREMES_RETURNLEVEL_H

#include "gev.h"

#include <vector>

namespace rtsurvey {

// z_p = mu - (sigma/xi) [1 - (-ln(1 - p))^(-xi)], mu - sigma ln(-ln(1 - p)) at xi = 0:
// the level a block's maximum exceeds with probability p. Needs 0 < p < 1:
// std::invalid_argument otherwise.
double gevReturnLevel(const GevParameters &gev, double p);

struct ConfidenceInterval {
    double low = 0;
    double high = 0;
};

// The 95 % profile-likelihood interval of z_p for the maxima: the smallest and largest
// z_p of the parameters whose deviance from the fit's maximum is at most chi^2_1(0.95).
// The interval holds the fit's own z_p. Throws as fitGev and gevReturnLevel do, and
// std::runtime_error when an end is not found.
ConfidenceInterval returnLevelInterval(const std::vector<double> &maxima, double p);

} // namespace rtsurvey

#endif
