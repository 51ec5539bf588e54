// SPDX-License-Identifier: MIT
// The projection: the checks over the maxima in run order, one fit in a scaled unit,
// and the return levels with their profile intervals from that fit.
#include "projection.h"

#include "gevlikelihood.h"
#include "joined.h"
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

namespace {

void checkInput(const std::vector<double> &maximaS, double blockS, double resolutionS)
{
    if (!(std::isfinite(blockS) && blockS > 0)) {
        std::ostringstream what;
        what << "the projection needs a block of a positive number of seconds, not " << blockS;
        throw std::invalid_argument(what.str());
    }
    if (!(std::isfinite(resolutionS) && resolutionS >= 0)) {
        std::ostringstream what;
        what << "the projection needs a resolution of 0 or more seconds, not " << resolutionS;
        throw std::invalid_argument(what.str());
    }
    for (const double x : maximaS) {
        if (!std::isfinite(x) || !isMultipleOf(x, resolutionS)) {
            std::ostringstream what;
            what << "the projection needs finite maxima"
                 << (resolutionS > 0 ? ", each a multiple of its resolution," : "") << " not " << x;
            throw std::invalid_argument(what.str());
        }
    }
}

// The fit and the checks on it, each where there are enough maxima for it; the
// reasons not to trust them added to reasons. The scaled maxima and the fit in the
// scaled unit, for the intervals, where the fit was made.
struct FitAndChecks {
    std::optional<ScaledMaxima> scaled;
    std::optional<ScaledFit> fit;
};

FitAndChecks fitAndCheck(const std::vector<double> &maximaS, double resolutionS,
                         Projection &projection, std::vector<std::string> &reasons)
{
    const bool varies =
        std::adjacent_find(maximaS.begin(), maximaS.end(), std::not_equal_to<>()) != maximaS.end();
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
    FitAndChecks made;
    if (projection.n >= 3 && varies) {
        made.scaled = scaleMaxima(maximaS);
        try {
            made.fit = fitScaled(*made.scaled);
        } catch (const std::runtime_error &e) {
            reasons.emplace_back(e.what());
        }
    }
    if (made.fit) {
        const GevParameters parameters = unscaledParameters(*made.scaled, made.fit->point);
        projection.gev =
            GevFit{parameters, unscaledLogLikelihood(*made.scaled, made.fit->logLikelihood)};
        projection.checks.ks = kolmogorovSmirnov(
            maximaS, [&parameters](double x) { return gevCdf(parameters, x); }, resolutionS);
    }
    for (const std::string &reason :
         {failure("independence: Ljung-Box", pOf(projection.checks.ljungBox)),
          failure("no trend: Mann-Kendall", pOf(projection.checks.mannKendall)),
          failure("the fit: Kolmogorov-Smirnov", pOf(projection.checks.ks))}) {
        if (!reason.empty()) {
            reasons.push_back(reason);
        }
    }
    return made;
}

// The return levels with their intervals: per run, then per period longer than a block.
void addLevels(const FitAndChecks &made, Projection &projection)
{
    const ProfileBasis basis = profileBasis(*made.scaled, *made.fit);
    const auto level = [&](double p, std::optional<double> periodS) {
        ProjectionLevel l;
        l.perRunP = p;
        l.periodS = periodS;
        l.latencyS = gevReturnLevel(projection.gev->parameters, p);
        l.ci95 = profileInterval(basis, p);
        projection.levels.push_back(l);
    };
    for (const double p : kProjectionPerRunP) {
        level(p, std::nullopt);
    }
    for (const double period : kProjectionPeriodsS) {
        if (period > projection.blockS) {
            level(projection.blockS / period, period);
        }
    }
}

} // namespace

Projection projectExtremes(const std::vector<double> &maximaS, double blockS, double resolutionS)
{
    checkInput(maximaS, blockS, resolutionS);
    Projection projection;
    projection.n = maximaS.size();
    projection.blockS = blockS;
    std::vector<std::string> reasons;
    const FitAndChecks made = fitAndCheck(maximaS, resolutionS, projection, reasons);
    if (reasons.empty() && made.fit) {
        try {
            addLevels(made, projection);
        } catch (const std::runtime_error &e) {
            projection.levels.clear();
            reasons.emplace_back(e.what());
        }
    }
    if (!reasons.empty()) {
        projection.refused = joined(reasons, "; ");
    }
    return projection;
}

} // namespace rtsurvey
