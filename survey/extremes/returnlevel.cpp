// SPDX-License-Identifier: MIT
// Return levels and their profile-likelihood intervals. With mu replaced by z_p
// (mu = z_p - sigma g(xi), g(xi) = expm1(-xi L)/xi, L = ln(-ln(1 - p))), each end of
// the interval is the extreme z_p on the region where the deviance is at most
// chi^2_1(0.95): the point where the profile deviance of z_p reaches that bound. It is
// found as one constrained optimisation (NLopt's SLSQP, then its CCSAQ where SLSQP
// stops short) from the end the observed information predicts, not as a root search
// over many profiled fits. An end is taken only where it satisfies the conditions of
// one: the likelihood at its bound and z_p's gradient along the likelihood's (or the
// shape at one of its bounds). SLSQP can stop inside the region, on its relative-change
// test, as it did well short of the hour's and the year's upper ends of one fixture.
#include "profileinterval.h"

#include <boost/math/distributions/chi_squared.hpp>
#include <nlopt.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace rtsurvey {

namespace {

// Below this |xi L| g and its derivative come from their series, where expm1(-xi L)/xi
// would lose the digits of its derivative.
constexpr double kSeriesBelow = 1e-3;
// The likelihood may fall short of its bound by this much at an end (log units): the
// optimiser's tolerance, and ten times it for the best point it has seen.
constexpr double kConstraintTolerance = 1e-9;
constexpr double kAcceptedTolerance = 1e-8;
// How far above its bound the likelihood may be at an end (log units) for the end to
// count as reached: the optimiser stopped on the region's boundary, not inside it.
constexpr double kBoundaryTolerance = 1e-6;
// How near to parallel z_p's and the likelihood's gradients must be there: 1 - cosine.
constexpr double kAlignmentTolerance = 1e-6;
// What an end may lie beyond the estimate, relative to the interval's length, before it
// is taken as one the optimiser did not reach.
constexpr double kEstimateSlack = 1e-9;

// g(xi) = expm1(-xi L)/xi, -L at xi = 0: z_p = mu + sigma g.
double levelFactor(double xi, double logY)
{
    return xi == 0 ? -logY : std::expm1(-xi * logY) / xi;
}

// dg/dxi.
double levelFactorSlope(double xi, double logY)
{
    const double u = xi * logY;
    if (std::fabs(u) < kSeriesBelow) {
        return logY * logY * (0.5 - u * (1.0 / 3 - u * (0.125 - u / 30)));
    }
    return (-logY * std::exp(-u) * xi - std::expm1(-u)) / (xi * xi);
}

// The likelihood's point at u: the fit's point plus whiten u, whiten a Cholesky factor
// of the fit's covariance, so that the region is near the sphere |u|^2 <= chi^2_1(0.95)
// and the optimiser's first guess of its curvature is near the truth.
using Whitening = std::array<GevPoint, 3>;

// One end's problem.
struct EndProblem {
    const ScaledMaxima *maxima = nullptr;
    GevPoint centre{};
    Whitening whiten{};
    double logY = 0;
    double threshold = 0; // the least log-likelihood inside the region
    double radius = 0;    // sqrt(chi^2_1(0.95)): the Wald interval's end in u
    double sign = 1;      // +1: the lower end (z_p minimised), -1: the upper
    int xiBound = 0;      // for the shape's bounds: +1 the upper, -1 the lower
    // The last likelihood evaluated, which the optimiser often asks for again.
    GevPoint lastPoint{};
    double lastValue = std::numeric_limits<double>::quiet_NaN();
    GevPoint lastGradient{};
    // The point of the most extreme z_p inside the region seen so far: the optimiser
    // may stop on a point short of it (as at a round-off limit) or report its start.
    std::vector<double> best;
    double bestObjective = std::numeric_limits<double>::infinity();

    [[nodiscard]] GevPoint point(const double *u) const
    {
        GevPoint theta = centre;
        for (std::size_t i = 0; i < 3; ++i) {
            for (std::size_t j = 0; j <= i; ++j) {
                theta[i] += whiten[i][j] * u[j];
            }
        }
        return theta;
    }
    // The gradient in u of a function of the point of gradient g.
    void pullBack(const GevPoint &g, double *gradient) const
    {
        for (std::size_t j = 0; j < 3; ++j) {
            gradient[j] = 0;
            for (std::size_t i = j; i < 3; ++i) {
                gradient[j] += whiten[i][j] * g[i];
            }
        }
    }
};

// z_p at the point, and its gradient there.
double levelAt(const GevPoint &theta, double logY, GevPoint *gradient)
{
    const double sigma = std::exp(theta[1]);
    const double g = levelFactor(theta[2], logY);
    if (gradient != nullptr) {
        *gradient = {1.0, sigma * g, sigma * levelFactorSlope(theta[2], logY)};
    }
    return theta[0] + sigma * g;
}

double endObjective(unsigned /*n*/, const double *u, double *gradient, void *data)
{
    const auto &problem = *static_cast<const EndProblem *>(data);
    GevPoint g{};
    const double level = levelAt(problem.point(u), problem.logY, &g);
    if (gradient != nullptr) {
        for (double &x : g) {
            x *= problem.sign;
        }
        problem.pullBack(g, gradient);
    }
    return problem.sign * level;
}

// threshold - l <= 0: inside the region.
double endConstraint(unsigned /*n*/, const double *u, double *gradient, void *data)
{
    auto &problem = *static_cast<EndProblem *>(data);
    const GevPoint theta = problem.point(u);
    if (std::isnan(problem.lastValue) || theta != problem.lastPoint) {
        problem.lastPoint = theta;
        problem.lastValue = scaledLogLikelihood(*problem.maxima, theta, &problem.lastGradient);
    }
    const double value = problem.lastValue;
    GevPoint g = problem.lastGradient;
    if (problem.threshold - value <= kAcceptedTolerance) {
        const double objective = problem.sign * levelAt(theta, problem.logY, nullptr);
        if (objective < problem.bestObjective) {
            problem.bestObjective = objective;
            problem.best.assign(u, u + 3);
        }
    }
    if (!std::isfinite(value)) {
        if (gradient != nullptr) {
            gradient[0] = gradient[1] = gradient[2] = 0;
        }
        return std::numeric_limits<double>::max();
    }
    if (gradient != nullptr) {
        for (double &x : g) {
            x = -x;
        }
        problem.pullBack(g, gradient);
    }
    return problem.threshold - value;
}

// The shape within its bounds: xi - max <= 0, or min - xi <= 0.
double shapeConstraint(unsigned /*n*/, const double *u, double *gradient, void *data)
{
    auto &problem = *static_cast<EndProblem *>(data);
    const double xi = problem.point(u)[2];
    const double sign = problem.xiBound;
    if (gradient != nullptr) {
        problem.pullBack({0.0, 0.0, sign}, gradient);
    }
    return sign > 0 ? xi - kGevMaximumXi : kGevMinimumXi - xi;
}

// The Hessian by central differences of the gradient; a multiple of the identity of
// about the estimates' spread where the information is not positive definite.
Whitening fitWhitening(const ScaledMaxima &maxima, const ScaledFit &fit)
{
    constexpr double kStep = 1e-5;
    Whitening fallback{};
    for (std::size_t i = 0; i < 3; ++i) {
        fallback[i][i] = 1 / std::sqrt(maxima.n);
    }
    std::array<GevPoint, 3> h{};
    for (std::size_t i = 0; i < 3; ++i) {
        GevPoint up = fit.point;
        GevPoint down = fit.point;
        up[i] += kStep;
        down[i] -= kStep;
        GevPoint gu{};
        GevPoint gd{};
        if (!std::isfinite(scaledLogLikelihood(maxima, up, &gu)) ||
            !std::isfinite(scaledLogLikelihood(maxima, down, &gd))) {
            return fallback;
        }
        for (std::size_t j = 0; j < 3; ++j) {
            h[i][j] = -(gu[j] - gd[j]) / (2 * kStep); // the information, -d2l
        }
    }
    for (std::size_t i = 0; i < 3; ++i) {
        for (std::size_t j = i + 1; j < 3; ++j) {
            h[i][j] = h[j][i] = (h[i][j] + h[j][i]) / 2;
        }
    }
    const double det = h[0][0] * (h[1][1] * h[2][2] - h[1][2] * h[2][1]) -
                       h[0][1] * (h[1][0] * h[2][2] - h[1][2] * h[2][0]) +
                       h[0][2] * (h[1][0] * h[2][1] - h[1][1] * h[2][0]);
    if (!(det > 0)) {
        return fallback;
    }
    std::array<GevPoint, 3> v{}; // the inverse by cofactors
    for (std::size_t i = 0; i < 3; ++i) {
        for (std::size_t j = 0; j < 3; ++j) {
            const std::size_t r0 = (j + 1) % 3;
            const std::size_t r1 = (j + 2) % 3;
            const std::size_t c0 = (i + 1) % 3;
            const std::size_t c1 = (i + 2) % 3;
            v[i][j] = (h[r0][c0] * h[r1][c1] - h[r0][c1] * h[r1][c0]) / det;
        }
    }
    Whitening c{};
    c[0][0] = std::sqrt(v[0][0]);
    c[1][0] = v[1][0] / c[0][0];
    c[2][0] = v[2][0] / c[0][0];
    c[1][1] = std::sqrt(v[1][1] - c[1][0] * c[1][0]);
    c[2][1] = (v[2][1] - c[2][0] * c[1][0]) / c[1][1];
    c[2][2] = std::sqrt(v[2][2] - c[2][0] * c[2][0] - c[2][1] * c[2][1]);
    for (const GevPoint &row : c) {
        for (const double x : row) {
            if (!std::isfinite(x)) {
                return fallback; // not positive definite
            }
        }
    }
    return c;
}

// Whether the best point seen is the end: on one of the shape's bounds, or on the
// likelihood's bound with z_p's gradient along the likelihood's (the condition for an
// extreme of z_p there). z_p's gradient is never zero (dz_p/dmu = 1), so an optimiser
// stopped inside the region, or elsewhere on its boundary, has not found the end.
bool atEnd(const EndProblem &problem)
{
    if (problem.best.empty()) {
        return false;
    }
    const GevPoint theta = problem.point(problem.best.data());
    if (theta[2] >= kGevMaximumXi - kBoundaryTolerance ||
        theta[2] <= kGevMinimumXi + kBoundaryTolerance) {
        return true;
    }
    GevPoint dl{};
    if (scaledLogLikelihood(*problem.maxima, theta, &dl) - problem.threshold > kBoundaryTolerance) {
        return false;
    }
    GevPoint dz{};
    levelAt(theta, problem.logY, &dz);
    std::array<double, 3> a{};
    std::array<double, 3> b{};
    problem.pullBack(dl, a.data());
    problem.pullBack(dz, b.data());
    double ab = 0;
    double aa = 0;
    double bb = 0;
    for (std::size_t i = 0; i < 3; ++i) {
        ab += a[i] * b[i];
        aa += a[i] * a[i];
        bb += b[i] * b[i];
    }
    // At the upper end the likelihood falls as z_p rises (-1), at the lower it rises.
    const double cosine = problem.sign * ab / std::sqrt(aa * bb);
    return cosine >= 1 - kAlignmentTolerance;
}

// The end of the region in z_p on the side of the problem's sign, in the scaled unit.
double regionEnd(EndProblem problem)
{
    // The start: the end of the Wald interval (on the sphere, along z_p's gradient),
    // brought back inside the support and the shape's bounds.
    GevPoint g{};
    levelAt(problem.centre, problem.logY, &g);
    std::vector<double> direction(3);
    problem.pullBack(g, direction.data());
    const double length = std::sqrt(direction[0] * direction[0] + direction[1] * direction[1] +
                                    direction[2] * direction[2]);
    std::vector<double> u(3, 0.0);
    double shrink = length > 0 ? 1.0 : 0.0;
    for (int halving = 0; halving < 20; ++halving) {
        for (std::size_t i = 0; i < 3; ++i) {
            u[i] =
                shrink == 0 ? 0.0 : -problem.sign * shrink * problem.radius * direction[i] / length;
        }
        const GevPoint theta = problem.point(u.data());
        if (theta[2] >= kGevMinimumXi && theta[2] <= kGevMaximumXi &&
            std::isfinite(scaledLogLikelihood(*problem.maxima, theta, nullptr))) {
            break;
        }
        shrink /= 2;
    }
    EndProblem upper = problem;
    upper.xiBound = 1;
    EndProblem lower = problem;
    lower.xiBound = -1;
    endConstraint(3, u.data(), nullptr, &problem); // the start, as the first point seen
    // SLSQP, quick where the region is near its ellipsoid; where it stops short of the
    // end (on its relative-change test, its evaluations spent, a round-off limit), CCSAQ
    // from the best point seen, whose iterates converge to the end; last the slower
    // COBYLA, which needs no gradient.
    bool reached = false;
    for (const nlopt::algorithm algorithm : {nlopt::LD_SLSQP, nlopt::LD_CCSAQ, nlopt::LN_COBYLA}) {
        nlopt::opt optimiser(algorithm, 3);
        optimiser.set_min_objective(endObjective, &problem);
        optimiser.add_inequality_constraint(endConstraint, &problem, kConstraintTolerance);
        optimiser.add_inequality_constraint(shapeConstraint, &upper, 0.0);
        optimiser.add_inequality_constraint(shapeConstraint, &lower, 0.0);
        optimiser.set_ftol_rel(1e-10);
        optimiser.set_xtol_abs(1e-6);
        optimiser.set_maxeval(algorithm == nlopt::LN_COBYLA ? 3000 : 500);
        if (!problem.best.empty()) {
            u = problem.best;
        }
        try {
            double value = 0;
            optimiser.optimize(u, value);
        } catch (const std::runtime_error &) {
            // Stopped short: the best point seen goes on to the next optimiser.
        }
        endConstraint(3, u.data(), nullptr, &problem);
        if (atEnd(problem)) {
            reached = true;
            break;
        }
    }
    if (problem.best.empty()) {
        throw std::runtime_error("the return level's interval: the optimiser found no point "
                                 "inside the likelihood region");
    }
    if (!reached) {
        std::ostringstream what;
        what << "the return level's interval: the optimisers stopped inside the likelihood "
                "region, short of its "
             << (problem.sign > 0 ? "lower" : "upper") << " end";
        throw std::runtime_error(what.str());
    }
    return levelAt(problem.point(problem.best.data()), problem.logY, nullptr);
}

} // namespace

double returnLevelLogY(double p)
{
    if (!(p > 0 && p < 1)) {
        std::ostringstream what;
        what << "a return level needs a probability between 0 and 1, not " << p;
        throw std::invalid_argument(what.str());
    }
    return std::log(-std::log1p(-p));
}

double gevReturnLevel(const GevParameters &gev, double p)
{
    return gev.mu + gev.sigma * levelFactor(gev.xi, returnLevelLogY(p));
}

ProfileBasis profileBasis(const ScaledMaxima &maxima, const ScaledFit &fit)
{
    return {&maxima, fit, fitWhitening(maxima, fit)};
}

ConfidenceInterval profileInterval(const ProfileBasis &basis, double p)
{
    const ScaledMaxima &maxima = *basis.maxima;
    const ScaledFit &fit = basis.fit;
    const double bound = boost::math::quantile(boost::math::chi_squared(1.0), 0.95);
    EndProblem problem;
    problem.maxima = &maxima;
    problem.centre = fit.point;
    problem.whiten = basis.whiten;
    problem.logY = returnLevelLogY(p);
    problem.threshold = fit.logLikelihood - bound / 2;
    problem.radius = std::sqrt(bound);
    problem.sign = 1.0;
    const double low = regionEnd(problem);
    problem.sign = -1.0;
    const double high = regionEnd(problem);
    const double estimate = levelAt(fit.point, problem.logY, nullptr);
    const double slack = kEstimateSlack * (high - low);
    if (!(low <= estimate + slack && estimate - slack <= high)) {
        std::ostringstream what;
        what << "the return level's interval for p " << p << " does not hold its estimate";
        throw std::runtime_error(what.str());
    }
    return {maxima.offset + maxima.unit * std::min(low, estimate),
            maxima.offset + maxima.unit * std::max(high, estimate)};
}

ConfidenceInterval returnLevelInterval(const std::vector<double> &maxima, double p)
{
    const ScaledMaxima scaled = scaleMaxima(maxima);
    return profileInterval(profileBasis(scaled, fitScaled(scaled)), p);
}

} // namespace rtsurvey
