// SPDX-License-Identifier: MIT
// The projection: the checks over the maxima in run order, one fit in a scaled unit,
// and the return levels with their profile intervals from that fit.
#include "projection.h"

#include "gevlikelihood.h"
#include "profileinterval.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <sstream>
#include <stdexcept>

namespace rtsurvey {

namespace {

// "name p 0.003 < 0.05" where the check fails, "" where it passes or was not made.
std::string failure(const char *name, const std::optional<double> &p)
{
    if (!p || *p >= kProjectionCheckLevel) {
        return "";
    }
    std::ostringstream text;
    text.precision(2);
    text << name << " p " << *p << " < " << kProjectionCheckLevel;
    return text.str();
}

template <typename Check> std::optional<double> pOf(const std::optional<Check> &check)
{
    return check ? std::optional<double>(check->p) : std::nullopt;
}

} // namespace

Projection projectExtremes(const std::vector<double> &maximaS, double blockS)
{
    if (!(std::isfinite(blockS) && blockS > 0)) {
        std::ostringstream what;
        what << "the projection needs a block of a positive number of seconds, not " << blockS;
        throw std::invalid_argument(what.str());
    }
    for (const double x : maximaS) {
        if (!std::isfinite(x)) {
            std::ostringstream what;
            what << "the projection needs finite maxima, not " << x;
            throw std::invalid_argument(what.str());
        }
    }
    Projection projection;
    projection.n = maximaS.size();
    projection.blockS = blockS;
    const bool varies =
        std::adjacent_find(maximaS.begin(), maximaS.end(), std::not_equal_to<>()) != maximaS.end();
    std::vector<std::string> reasons;
    if (projection.n < kProjectionMinimumMaxima) {
        reasons.push_back(std::to_string(projection.n) + " maxima; the projection needs at least " +
                          std::to_string(kProjectionMinimumMaxima));
    } else if (!varies) {
        reasons.emplace_back("the maxima are all equal; there is no spread to fit");
    }

    if (projection.n >= 5 && varies) {
        projection.checks.ljungBox = ljungBox(maximaS);
    }
    if (projection.n >= 2) {
        projection.checks.mannKendall = mannKendall(maximaS);
    }
    std::optional<ScaledMaxima> scaled;
    std::optional<ScaledFit> fit;
    if (projection.n >= 3 && varies) {
        scaled = scaleMaxima(maximaS);
        try {
            fit = fitScaled(*scaled);
        } catch (const std::runtime_error &e) {
            reasons.emplace_back(e.what());
        }
    }
    if (fit) {
        const GevParameters parameters = unscaledParameters(*scaled, fit->point);
        projection.gev = GevFit{parameters, unscaledLogLikelihood(*scaled, fit->logLikelihood)};
        projection.checks.ks =
            kolmogorovSmirnov(maximaS, [&parameters](double x) { return gevCdf(parameters, x); });
    }
    for (const std::string &reason :
         {failure("independence: Ljung-Box", pOf(projection.checks.ljungBox)),
          failure("no trend: Mann-Kendall", pOf(projection.checks.mannKendall)),
          failure("the fit: Kolmogorov-Smirnov", pOf(projection.checks.ks))}) {
        if (!reason.empty()) {
            reasons.push_back(reason);
        }
    }

    if (reasons.empty() && fit) {
        const ProfileBasis basis = profileBasis(*scaled, *fit);
        const auto level = [&](double p, std::optional<double> periodS) {
            ProjectionLevel l;
            l.perRunP = p;
            l.periodS = periodS;
            l.latencyS = gevReturnLevel(projection.gev->parameters, p);
            l.ci95 = profileInterval(basis, p);
            projection.levels.push_back(l);
        };
        try {
            for (const double p : kProjectionPerRunP) {
                level(p, std::nullopt);
            }
            for (const double period : kProjectionPeriodsS) {
                if (period > blockS) {
                    level(blockS / period, period);
                }
            }
        } catch (const std::runtime_error &e) {
            projection.levels.clear();
            reasons.emplace_back(e.what());
        }
    }
    if (!reasons.empty()) {
        std::string joined;
        for (const std::string &reason : reasons) {
            joined += (joined.empty() ? "" : "; ") + reason;
        }
        projection.refused = joined;
    }
    return projection;
}

} // namespace rtsurvey
