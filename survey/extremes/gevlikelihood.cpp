// SPDX-License-Identifier: MIT
// The GEV log-likelihood over the scaled, counted maxima, its gradient, and its
// maximisation by NLopt. The shape enters as log1p(xi z)/xi, so that the Gumbel
// limit is reached continuously, with no special case but xi exactly 0.
#include "gevlikelihood.h"

#include <nlopt.hpp>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <string>

namespace rtsurvey {

namespace {

constexpr double kEulerGamma = 0.57721566490153286061;
// Below this |xi z| the derivative of log1p(xi z)/xi in xi is taken from its series,
// where the difference of its two terms would lose the digits.
constexpr double kSeriesBelow = 1e-3;

// The probability-weighted-moment estimates of the shape, scale and location
// (Hosking, Wallis and Wood 1985), with the shape kept inside the fit's range, or the
// Gumbel ones where the shape's estimate is near 0.
GevPoint weightedMomentEstimate(const ScaledMaxima &maxima)
{
    // Each weight depends on a value's place in ascending order, so the sum relies on the values
    // being sorted. A value counted three times takes three successive ranks. With n = 3 the ranks
    // 0, 1, 2 weigh 0, 1/2, 1 in b1 and 0, 0, 1 in b2; n of at least 3 keeps n - 2 from being
    // zero.
    double b0 = 0;
    double b1 = 0;
    double b2 = 0;
    double rank = 0; // of the next value, from 0
    const double n = maxima.n;
    for (std::size_t i = 0; i < maxima.values.size(); ++i) {
        const auto count = static_cast<std::size_t>(maxima.counts[i]);
        for (std::size_t c = 0; c < count; ++c) {
            b0 += maxima.values[i];
            b1 += maxima.values[i] * rank / (n - 1);
            b2 += maxima.values[i] * rank * (rank - 1) / ((n - 1) * (n - 2));
            rank += 1;
        }
    }
    b0 /= n;
    b1 /= n;
    b2 /= n;
    const double c = (2 * b1 - b0) / (3 * b2 - b0) - std::log(2.0) / std::log(3.0);
    // The clamp keeps the start strictly between the optimiser's shape bounds of -1 and 1, and 1 +
    // k at 0.1 or more for the gamma function below. A NaN passes through it and is caught by the
    // next test.
    const double k = std::clamp(7.8590 * c + 2.9554 * c * c, -0.9, 0.9); // k = -xi
    // The general formulas become 0/0 at k = 0. Their limits are used instead: k/(1 - 2^-k) tends
    // to 1/log 2 and (gamma - 1)/k to -kEulerGamma.
    if (!std::isfinite(k) || std::fabs(k) < 1e-6) {
        const double sigma = (2 * b1 - b0) / std::log(2.0);
        return {b0 - kEulerGamma * sigma, std::log(sigma), 0.0};
    }
    const double gamma = std::tgamma(1 + k);
    const double sigma = (2 * b1 - b0) * k / (gamma * (1 - std::pow(2.0, -k)));
    return {b0 + sigma * (gamma - 1) / k, std::log(sigma), -k};
}

// The Gumbel distribution of the same mean and variance.
GevPoint gumbelMomentEstimate(const ScaledMaxima &maxima)
{
    double sum = 0;
    double squares = 0;
    for (std::size_t i = 0; i < maxima.values.size(); ++i) {
        sum += maxima.counts[i] * maxima.values[i];
        squares += maxima.counts[i] * maxima.values[i] * maxima.values[i];
    }
    // Inverts the Gumbel moments, mean = mu + kEulerGamma sigma and variance = pi^2 sigma^2/6.
    // Scaled maxima have mean 0 and variance 1, which gives sigma near 0.78 and mu near -0.45. The
    // floor on the variance keeps the logarithm finite. With a shape of 0 the support is the whole
    // line, so no maximum can fall outside it.
    const double mean = sum / maxima.n;
    const double variance = std::max(squares / maxima.n - mean * mean, 1e-12);
    const double sigma = std::sqrt(6 * variance) / M_PI;
    return {mean - kEulerGamma * sigma, std::log(sigma), 0.0};
}

// NLopt's callback: it minimises, so both value and gradient change sign, and gradient is null
// when only the value is wanted.
double negativeLogLikelihood(unsigned /*n*/, const double *x, double *gradient, void *data)
{
    const auto &maxima = *static_cast<const ScaledMaxima *>(data);
    GevPoint g{};
    const double value = scaledLogLikelihood(maxima, {x[0], x[1], x[2]}, &g);
    // Outside the support there is no slope to report. The largest finite double ranks such a
    // point behind those inside while keeping infinities out of the optimiser's arithmetic.
    if (!std::isfinite(value)) {
        if (gradient != nullptr) {
            std::fill(gradient, gradient + 3, 0.0);
        }
        return std::numeric_limits<double>::max();
    }
    if (gradient != nullptr) {
        for (std::size_t i = 0; i < 3; ++i) {
            gradient[i] = -g[i];
        }
    }
    return -value;
}

} // namespace

ScaledMaxima scaleMaxima(const std::vector<double> &maxima)
{
    if (maxima.size() < 3) {
        throw std::invalid_argument("the GEV fit needs at least 3 maxima, not " +
                                    std::to_string(maxima.size()));
    }
    std::vector<double> sorted = maxima;
    for (const double x : sorted) {
        if (!std::isfinite(x)) {
            throw std::invalid_argument("the GEV fit needs finite maxima, not " +
                                        std::to_string(x));
        }
    }
    std::sort(sorted.begin(), sorted.end());
    ScaledMaxima scaled;
    scaled.n = static_cast<double>(sorted.size());
    const double mean = std::accumulate(sorted.begin(), sorted.end(), 0.0) / scaled.n;
    double squares = 0;
    for (const double x : sorted) {
        squares += (x - mean) * (x - mean);
    }
    const double spread = std::sqrt(squares / scaled.n);
    // Rounding in the mean can leave a tiny positive spread among equal values (three times 0.1
    // may average slightly above 0.1), hence the second test on the sorted ends.
    if (!(spread > 0) || sorted.front() == sorted.back()) {
        throw std::invalid_argument("the GEV fit needs maxima that are not all equal (all are " +
                                    std::to_string(sorted.front()) + ")");
    }
    scaled.offset = mean;
    scaled.unit = spread;
    // Equal maxima are neighbours after sorting and merge into one entry: 10, 12, 12, 14 have mean
    // 12 and spread 1.414, giving values -1.414, 0, 1.414 with counts 1, 2, 1, while n stays 4.
    for (const double x : sorted) {
        const double u = (x - mean) / spread;
        if (!scaled.values.empty() && scaled.values.back() == u) {
            scaled.counts.back() += 1;
        } else {
            scaled.values.push_back(u);
            scaled.counts.push_back(1);
        }
    }
    return scaled;
}

double scaledLogLikelihood(const ScaledMaxima &maxima, const GevPoint &point, GevPoint *gradient)
{
    const double mu = point[0];
    const double sigma = std::exp(point[1]);
    const double perSigma = 1 / sigma;
    const double xi = point[2];
    const double perXi = xi == 0 ? 0.0 : 1 / xi;
    double sum = 0; // of (1 + xi) y + exp(-y), y = log1p(xi z)/xi
    double dz = 0;  // of dl/dz
    double dzz = 0; // of z dl/dz
    double dxi = 0; // of dl/dxi
    for (std::size_t i = 0; i < maxima.values.size(); ++i) {
        const double z = (maxima.values[i] - mu) * perSigma;
        const double xz = xi * z;
        // Written negated so that a NaN is rejected too. This return leaves *gradient untouched.
        if (!(xz > -1)) {
            return -std::numeric_limits<double>::infinity();
        }
        const double y = xi == 0 ? z : std::log1p(xz) * perXi;
        const double e = std::exp(-y);
        const double w = maxima.counts[i];
        sum += w * ((1 + xi) * y + e);
        if (gradient != nullptr) {
            const double perT = 1 / (1 + xz);
            const double a = (e - 1 - xi) * perT;
            // The series also serves xi = 0, where it gives the limit -z^2/2; the other branch
            // would give 0 there, since perXi is then 0.
            const double dyDxi = std::fabs(xz) < kSeriesBelow
                                     ? z * z * (-0.5 + xz * (2.0 / 3 - xz * (0.75 - xz * 0.8)))
                                     : (z * perT - y) * perXi;
            dz += w * a;
            dzz += w * a * z;
            dxi += w * (-y + (e - 1 - xi) * dyDxi);
        }
    }
    const double value = -maxima.n * point[1] - sum;
    if (!std::isfinite(value)) {
        return -std::numeric_limits<double>::infinity();
    }
    // Chain rule from z to the point's coordinates: dz/dmu = -1/sigma and dz/dlog(sigma) = -z. The
    // extra -n comes from the -n log(sigma) term.
    if (gradient != nullptr) {
        *gradient = {-dz * perSigma, -maxima.n - dzz, dxi};
    }
    return value;
}

ScaledFit fitScaled(const ScaledMaxima &maxima)
{
    GevPoint start = weightedMomentEstimate(maxima);
    // Moment estimates do not look at the support, so a maximum may lie beyond the end they imply;
    // the search then starts from the Gumbel point.
    if (!std::isfinite(scaledLogLikelihood(maxima, start, nullptr))) {
        start = gumbelMomentEstimate(maxima);
    }
    nlopt::opt optimiser(nlopt::LD_LBFGS, 3);
    // Only the shape is bounded. The scale needs no lower bound because its logarithm is what
    // varies.
    optimiser.set_lower_bounds({-HUGE_VAL, -HUGE_VAL, kGevMinimumXi});
    optimiser.set_upper_bounds({HUGE_VAL, HUGE_VAL, kGevMaximumXi});
    optimiser.set_min_objective(negativeLogLikelihood, const_cast<ScaledMaxima *>(&maxima));
    optimiser.set_ftol_rel(1e-13);
    optimiser.set_xtol_rel(1e-10);
    // Reaching this limit is not an exception in NLopt: the point found so far goes on to the
    // checks below.
    optimiser.set_maxeval(2000);
    std::vector<double> x(start.begin(), start.end());
    try {
        double value = 0;
        optimiser.optimize(x, value);
    } catch (const nlopt::roundoff_limited &) {
        // As close as the arithmetic allows: x holds the best point found.
    } catch (const std::exception &e) {
        throw std::runtime_error(std::string("the GEV fit's optimiser failed: ") + e.what());
    }
    ScaledFit fit;
    fit.point = {x[0], x[1], x[2]};
    fit.logLikelihood = scaledLogLikelihood(maxima, fit.point, nullptr);
    if (!std::isfinite(fit.logLikelihood)) {
        throw std::runtime_error("the GEV fit's optimiser found no point inside the support");
    }
    return fit;
}

GevParameters unscaledParameters(const ScaledMaxima &maxima, const GevPoint &point)
{
    // Shifting and rescaling leave the shape unchanged.
    return {maxima.offset + maxima.unit * point[0], maxima.unit * std::exp(point[1]), point[2]};
}

double unscaledLogLikelihood(const ScaledMaxima &maxima, double scaledLogLikelihood)
{
    // Each of the n densities shrinks by the factor unit: 100 maxima with a unit of 2 lose 100 log
    // 2, about 69.3.
    return scaledLogLikelihood - maxima.n * std::log(maxima.unit);
}

} // namespace rtsurvey
