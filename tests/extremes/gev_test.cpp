// SPDX-License-Identifier: MIT
// Tests of the GEV distribution, its fit, return levels and their profile-likelihood
// intervals, against SciPy's values (fixtures/make_fixtures.py).
#include "fixture.h"
#include "gev.h"
#include "returnlevel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using extremesfixture::fixture;
using extremesfixture::maxima;
using extremesfixture::sample;
using rtsurvey::GevParameters;

// Tests the GEV code from the bottom up. The distribution, the log-likelihood and the return
// levels are evaluated at the fixture's own parameters, so that an error there is not confused
// with one of the fit; the fit and the intervals are then compared on whole samples. parameters
// reads mu, sigma and xi from a JSON object, and a missing key throws, which fails the test.
GevParameters parameters(const nlohmann::json &j)
{
    return {j.at("mu").get<double>(), j.at("sigma").get<double>(), j.at("xi").get<double>()};
}

TEST(GevCdf, EqualsScipyAcrossShapesAndOutsideTheSupport)
{
    for (const nlohmann::json &c : fixture().at("cdf")) {
        const double expected = c.at("cdf").get<double>();
        // Outside the support the distribution is exactly 0 or 1. At 0 the relative part of the
        // tolerance vanishes, so the absolute part has to carry the comparison.
        EXPECT_NEAR(rtsurvey::gevCdf(parameters(c), c.at("x").get<double>()), expected,
                    1e-13 + 1e-10 * expected)
            << c.dump();
    }
}

TEST(GevCdf, IsContinuousThroughTheGumbelLimit)
{
    // Shapes this small lose every digit in a form that divides by xi without log1p.
    for (const double x : {30e-6, 60e-6, 90e-6, 200e-6}) {
        // The reference is the form for xi = 0, exp(-exp(-(x - mu)/sigma)): at x = 60e-6, which is
        // mu, it gives exp(-1), about 0.368. The small shapes must approach it from both signs.
        const double gumbel = rtsurvey::gevCdf({60e-6, 6e-6, 0.0}, x);
        for (const double xi : {1e-15, -1e-15, 1e-10, -1e-10}) {
            EXPECT_NEAR(rtsurvey::gevCdf({60e-6, 6e-6, xi}, x), gumbel, 1e-9) << x << " " << xi;
        }
    }
}

// The parameter is a sample's name; each test looks up its data by it, and a name the fixture does
// not have throws.
class Fitted : public testing::TestWithParam<std::string> {};

TEST_P(Fitted, LogLikelihoodEqualsScipysAtItsParameters)
{
    const nlohmann::json &fit = sample(GetParam()).at("fit");
    const double expected = fit.at("loglik_at").get<double>();
    // A log-likelihood can be negative, so fabs keeps the tolerance from becoming negative, which
    // no difference could meet.
    EXPECT_NEAR(rtsurvey::gevLogLikelihood(parameters(fit), maxima(GetParam())), expected,
                1e-10 * std::fabs(expected));
}

TEST_P(Fitted, ReachesAtLeastTheIndependentMaximum)
{
    const nlohmann::json &fit = sample(GetParam()).at("fit");
    const std::vector<double> x = maxima(GetParam());
    const rtsurvey::GevFit ours = rtsurvey::fitGev(x);
    const double theirs = fit.at("loglik").get<double>();
    // One-sided on purpose of the comparison: a fit that climbs higher than the stored maximum
    // passes, one that stops short by more than the slack fails.
    EXPECT_GE(ours.logLikelihood, theirs - 1e-6 * std::fabs(theirs));
    // The reported log-likelihood is that of the maxima in seconds at the parameters.
    EXPECT_NEAR(ours.logLikelihood, rtsurvey::gevLogLikelihood(ours.parameters, x),
                1e-9 * std::fabs(theirs));
    const GevParameters expected = parameters(fit);
    EXPECT_NEAR(ours.parameters.mu, expected.mu, 1e-4 * expected.mu);
    EXPECT_NEAR(ours.parameters.sigma, expected.sigma, 1e-3 * expected.sigma);
    // xi may be zero or negative, where a relative tolerance would vanish or change sign, so its
    // tolerance is absolute.
    EXPECT_NEAR(ours.parameters.xi, expected.xi, 1e-3);
}

TEST_P(Fitted, DoesNotDependOnTheUnit)
{
    // The same maxima in microseconds: the same fit, its log-likelihood shifted by
    // n ln(1e6), the density's change of unit.
    const std::vector<double> seconds = maxima(GetParam());
    std::vector<double> micro;
    for (const double x : seconds) {
        micro.push_back(x * 1e6);
    }
    const rtsurvey::GevFit a = rtsurvey::fitGev(seconds);
    const rtsurvey::GevFit b = rtsurvey::fitGev(micro);
    EXPECT_NEAR(b.parameters.mu, a.parameters.mu * 1e6, 1e-7 * b.parameters.mu);
    EXPECT_NEAR(b.parameters.sigma, a.parameters.sigma * 1e6, 1e-6 * b.parameters.sigma);
    EXPECT_NEAR(b.parameters.xi, a.parameters.xi, 1e-6);
    // A density per µs is 1e-6 of the density per second, so each maximum lowers the
    // log-likelihood by ln(1e6), about 13.8155; 100 maxima would lower it by 1381.55. Hence the
    // shift is subtracted from the fit in seconds.
    const double shift = static_cast<double>(seconds.size()) * std::log(1e6);
    EXPECT_NEAR(a.logLikelihood - shift, b.logLikelihood, 1e-8 * std::fabs(a.logLikelihood));
}

TEST_P(Fitted, IntervalsMatchTheClassicalProfileAndHoldTheirEstimate)
{
    const nlohmann::json &c = sample(GetParam());
    const std::vector<double> x = maxima(GetParam());
    const rtsurvey::GevFit fit = rtsurvey::fitGev(x);
    for (const nlohmann::json &level : c.at("intervals")) {
        const double p = level.at("p").get<double>();
        // The interval is computed from the maxima, not from the fit above, so the two checks that
        // it encloses the estimate also tie the profile to fitGev's result.
        const rtsurvey::ConfidenceInterval ci = rtsurvey::returnLevelInterval(x, p);
        const double estimate = rtsurvey::gevReturnLevel(fit.parameters, p);
        EXPECT_NEAR(estimate, level.at("estimate").get<double>(), 1e-4 * estimate) << p;
        EXPECT_LT(ci.low, estimate) << p;
        EXPECT_GT(ci.high, estimate) << p;
        const double low = level.at("ci95")[0].get<double>();
        const double high = level.at("ci95")[1].get<double>();
        EXPECT_NEAR(ci.low, low, 1e-4 * low) << p;
        EXPECT_NEAR(ci.high, high, 1e-4 * high) << p;
    }
}

INSTANTIATE_TEST_SUITE_P(Samples, Fitted, testing::Values("gumbel", "frechet", "bounded"));

TEST(GevFit, RefusesWhatCannotBeFitted)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // In turn: no values, too few, no spread, and a NaN among finite values. The last two both
    // print size 4 on failure.
    for (const std::vector<double> &x : std::vector<std::vector<double>>{
             {}, {1e-5, 2e-5}, {3e-5, 3e-5, 3e-5, 3e-5}, {1e-5, nan, 2e-5, 3e-5}}) {
        EXPECT_THROW(rtsurvey::fitGev(x), std::invalid_argument) << x.size();
    }
}

TEST(ReturnLevel, EqualsScipysQuantileDownToTinyProbabilities)
{
    for (const nlohmann::json &c : fixture().at("levels")) {
        const double expected = c.at("latency").get<double>();
        // Working from 1 - p would fail at the small end: for p = 1e-17, 1 - p rounds to exactly 1
        // and the probability is lost.
        EXPECT_NEAR(rtsurvey::gevReturnLevel(parameters(c), c.at("p").get<double>()), expected,
                    1e-10 * expected)
            << c.dump();
    }
}

TEST(ReturnLevel, NeedsAProbabilityBetweenZeroAndOne)
{
    // Both ends are excluded. NaN is listed because every ordered comparison with it is false, so
    // a test of the form p <= 0 || p >= 1 would let it through.
    for (const double p : {0.0, 1.0, 1.5, -1e-3, std::numeric_limits<double>::quiet_NaN()}) {
        EXPECT_THROW(rtsurvey::gevReturnLevel({60e-6, 6e-6, 0.1}, p), std::invalid_argument) << p;
    }
}

} // namespace
