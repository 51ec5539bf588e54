// SPDX-License-Identifier: MIT
// The worst case projected from the runs' block maxima: a GEV fit, its return levels
// per run and per period with their 95 % intervals, and the checks of independence,
// trend and fit that decide whether the projection is given or refused.
#ifndef RTC_EXTREMES_PROJECTION_H
#define RTC_EXTREMES_PROJECTION_H

#include "gev.h"
#include "kolmogorovsmirnov.h"
#include "ljungbox.h"
#include "mannkendall.h"
#include "returnlevel.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace rtsurvey {

// Fewer maxima than this give no projection.
constexpr std::size_t kProjectionMinimumMaxima = 30;
// A check whose p is below this refuses the projection.
constexpr double kProjectionCheckLevel = 0.05;
// The levels given: exceeded with these probabilities per run, and once in these periods
// (an hour, a day, a year of 365 days) of running.
constexpr double kProjectionPerRunP[] = {1e-3, 1e-6, 1e-9};
constexpr double kProjectionPeriodsS[] = {3600.0, 86400.0, 31536000.0};

struct ProjectionChecks {
    std::optional<LjungBox> ljungBox;       // independence (needs 5 maxima that vary)
    std::optional<MannKendall> mannKendall; // no trend (needs 2 maxima)
    std::optional<KolmogorovSmirnov> ks;    // the fit (needs the fit)
};

struct ProjectionLevel {
    double perRunP = 0;            // the probability a run's maximum exceeds the level
    std::optional<double> periodS; // for a level per period: the period (p = block/period)
    double latencyS = 0;
    ConfidenceInterval ci95; // by profile likelihood
};

struct Projection {
    std::size_t n = 0;         // maxima
    double blockS = 0;         // the duration of the block of which each is the maximum
    std::optional<GevFit> gev; // in seconds; none where the maxima cannot be fitted
    ProjectionChecks checks;
    std::vector<ProjectionLevel> levels; // none when refused; a period no longer than a
                                         // block has none
    std::optional<std::string> refused;  // why there is no projection
};

// The projection over the per-run maxima in seconds, in the order of the runs, each of a
// block of blockS seconds. Every check that the maxima allow is made and reported, also
// when the projection is refused (too few maxima, a fit that fails, a check's p below
// 0.05). With a resolution above 0 the maxima are taken as rounded to it, as the
// Kolmogorov-Smirnov check does (kolmogorovsmirnov.h); the fit takes each as it stands.
// Maxima that are not finite or not multiples of the resolution, a negative resolution,
// or a block that is not a positive duration: std::invalid_argument.
Projection projectExtremes(const std::vector<double> &maximaS, double blockS,
                           double resolutionS = 0);

} // namespace rtsurvey

#endif
