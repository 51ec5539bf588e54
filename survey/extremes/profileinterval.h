// SPDX-License-Identifier: MIT
// The profile-likelihood interval of a return level over maxima already scaled and
// fitted (gevlikelihood.h), so that the projection fits once for all its levels.
#ifndef RTC_EXTREMES_PROFILEINTERVAL_H
#define RTC_EXTREMES_PROFILEINTERVAL_H

#include "gevlikelihood.h"
#include "returnlevel.h"

#include <array>

namespace rtsurvey {

// ln(-ln(1 - p)), exact for small p; std::invalid_argument unless 0 < p < 1.
double returnLevelLogY(double p);

// The fit with what every level's interval starts from: a Cholesky factor of the
// inverse of the observed information at the fit, the estimates' covariance.
struct ProfileBasis {
    const ScaledMaxima *maxima = nullptr;
    ScaledFit fit;
    std::array<GevPoint, 3> whiten{};
};
ProfileBasis profileBasis(const ScaledMaxima &maxima, const ScaledFit &fit);

// The interval in the maxima's unit.
ConfidenceInterval profileInterval(const ProfileBasis &basis, double p);

} // namespace rtsurvey

#endif
