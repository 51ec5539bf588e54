// SPDX-License-Identifier: MIT
// Tests of the checks the projection makes (Ljung-Box, Mann-Kendall, Kolmogorov-
// Smirnov) against SciPy's and NumPy's values (fixtures/make_fixtures.py).
#include "fixture.h"
#include "gev.h"
#include "kolmogorovsmirnov.h"
#include "ljungbox.h"
#include "mannkendall.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using extremesfixture::maxima;
using extremesfixture::resolution;
using extremesfixture::sample;

rtsurvey::GevParameters fittedParameters(const std::string &name)
{
    const nlohmann::json &fit = sample(name).at("fit");
    return {fit.at("mu").get<double>(), fit.at("sigma").get<double>(), fit.at("xi").get<double>()};
}

void expectKs(const rtsurvey::KolmogorovSmirnov &ks, const nlohmann::json &expected)
{
    EXPECT_NEAR(ks.d, expected.at("d").get<double>(), 1e-12);
    const double p = expected.at("p").get<double>();
    EXPECT_NEAR(ks.p, p, 1e-12 + 1e-9 * p);
}

class Checked : public testing::TestWithParam<std::string> {};

TEST_P(Checked, LjungBoxEqualsTheIndependentValues)
{
    const nlohmann::json &expected = sample(GetParam()).at("checks").at("ljung_box");
    const rtsurvey::LjungBox lb = rtsurvey::ljungBox(maxima(GetParam()));
    EXPECT_EQ(lb.lags, expected.at("lags").get<int>());
    EXPECT_NEAR(lb.q, expected.at("q").get<double>(), 1e-9 * expected.at("q").get<double>());
    const double p = expected.at("p").get<double>();
    EXPECT_NEAR(lb.p, p, 1e-12 + 1e-8 * p);
}

TEST_P(Checked, MannKendallEqualsTheIndependentValues)
{
    const nlohmann::json &expected = sample(GetParam()).at("checks").at("mann_kendall");
    const rtsurvey::MannKendall mk = rtsurvey::mannKendall(maxima(GetParam()));
    EXPECT_EQ(mk.s, expected.at("s").get<std::int64_t>());
    EXPECT_NEAR(mk.z, expected.at("z").get<double>(), 1e-12);
    const double p = expected.at("p").get<double>();
    EXPECT_NEAR(mk.p, p, 1e-14 + 1e-10 * p);
}

TEST_P(Checked, KolmogorovSmirnovEqualsTheIndependentValues)
{
    const rtsurvey::GevParameters g = fittedParameters(GetParam());
    const rtsurvey::KolmogorovSmirnov ks = rtsurvey::kolmogorovSmirnov(
        maxima(GetParam()), [&g](double x) { return rtsurvey::gevCdf(g, x); },
        resolution(GetParam()));
    expectKs(ks, sample(GetParam()).at("checks").at("ks"));
    EXPECT_EQ(ks.resolution, resolution(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Samples, Checked,
                         testing::Values("gumbel", "frechet", "bounded", "n29", "trend",
                                         "autocorrelated", "mixture", "ties", "rounded"));

// 400 maxima in whole µs of a spread of 2 µs: against the continuous distribution the
// rounding alone is rejected; against the rounded variable's, which steps where they
// do, it is not. Both as SciPy and NumPy give them.
TEST(KolmogorovSmirnov, RoundedValuesAreComparedWithTheRoundedDistribution)
{
    const rtsurvey::GevParameters g = fittedParameters("rounded");
    const auto cdf = [&g](double x) { return rtsurvey::gevCdf(g, x); };
    const nlohmann::json &checks = sample("rounded").at("checks");
    const rtsurvey::KolmogorovSmirnov exact = rtsurvey::kolmogorovSmirnov(maxima("rounded"), cdf);
    expectKs(exact, checks.at("ks_exact"));
    EXPECT_LT(exact.p, 0.05);
    EXPECT_EQ(exact.resolution, 0.0);
    const rtsurvey::KolmogorovSmirnov rounded =
        rtsurvey::kolmogorovSmirnov(maxima("rounded"), cdf, 1e-6);
    expectKs(rounded, checks.at("ks"));
    EXPECT_GT(rounded.p, 0.05);
}

// A small case worked by hand: values 1, 1, 3 (unit 1) against the uniform
// distribution on [0, 4]. The rounded variable's distribution at 0, 1, 2, 3 is 1/8,
// 3/8, 5/8, 7/8: from the empirical 0, 2/3, 2/3, 1 it lies 1/8, 7/24, 1/24, 1/8 away;
// against the continuous one (1/4 at 1, 3/4 at 3) the distance is 5/12.
TEST(KolmogorovSmirnov, RoundedDistanceIsTakenAtEveryStep)
{
    const auto uniform = [](double x) { return std::clamp(x / 4, 0.0, 1.0); };
    EXPECT_NEAR(rtsurvey::kolmogorovSmirnov({1, 3, 1}, uniform, 1.0).d, 7.0 / 24, 1e-15);
    EXPECT_NEAR(rtsurvey::kolmogorovSmirnov({1, 3, 1}, uniform).d, 5.0 / 12, 1e-15);
    // Resolution 0 is the continuous comparison.
    EXPECT_EQ(rtsurvey::kolmogorovSmirnov({1, 3, 1}, uniform, 0.0).d,
              rtsurvey::kolmogorovSmirnov({1, 3, 1}, uniform).d);
}

TEST(KolmogorovTail, EqualsTheLimitingDistributionsTailOnBothSidesOfItsTwoForms)
{
    for (const nlohmann::json &c : extremesfixture::fixture().at("kolmogorov_tail")) {
        const double q = c.at("q").get<double>();
        EXPECT_NEAR(rtsurvey::kolmogorovTail(c.at("lambda").get<double>()), q, 1e-14 + 1e-10 * q)
            << c.dump();
    }
    EXPECT_EQ(rtsurvey::kolmogorovTail(0.0), 1.0);
}

TEST(MannKendall, CountsLikeEveryPairAtLargeSizeWithTies)
{
    // Values from a small set, so that most are tied: S over every pair, in O(n^2).
    std::mt19937 random(7);
    std::uniform_int_distribution<int> pick(0, 40);
    std::vector<double> x(3000);
    for (std::size_t i = 0; i < x.size(); ++i) {
        x[i] = std::floor(pick(random) + 2.0 * static_cast<double>(i) / 1500); // a slight trend
    }
    std::int64_t s = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        for (std::size_t j = i + 1; j < x.size(); ++j) {
            s += (x[j] > x[i]) - (x[j] < x[i]);
        }
    }
    EXPECT_EQ(rtsurvey::mannKendall(x).s, s);
}

TEST(MannKendall, AllEqualHasNoTrend)
{
    const rtsurvey::MannKendall mk = rtsurvey::mannKendall(std::vector<double>(40, 5e-5));
    EXPECT_EQ(mk.s, 0);
    EXPECT_EQ(mk.z, 0.0);
    EXPECT_EQ(mk.p, 1.0);
}

TEST(Checks, RefuseTooFewOrUnusableValues)
{
    EXPECT_THROW(rtsurvey::ljungBox({1, 2, 3, 4}), std::invalid_argument);
    EXPECT_THROW(rtsurvey::ljungBox({2, 2, 2, 2, 2, 2}), std::invalid_argument);
    EXPECT_THROW(rtsurvey::ljungBox({1, 2, 3, INFINITY, 5}), std::invalid_argument);
    EXPECT_THROW(rtsurvey::mannKendall({1}), std::invalid_argument);
    EXPECT_THROW(rtsurvey::mannKendall({1, NAN}), std::invalid_argument);
    EXPECT_THROW(rtsurvey::kolmogorovSmirnov({}, [](double) { return 0.5; }),
                 std::invalid_argument);
    const auto half = [](double) { return 0.5; };
    for (const double resolution :
         {-1e-6, static_cast<double>(NAN), static_cast<double>(INFINITY)}) {
        EXPECT_THROW(rtsurvey::kolmogorovSmirnov({1e-6, 2e-6}, half, resolution),
                     std::invalid_argument)
            << resolution;
    }
    // A value between two multiples of the unit was not rounded to it.
    EXPECT_THROW(rtsurvey::kolmogorovSmirnov({60e-6, 60.5e-6}, half, 1e-6), std::invalid_argument);
    EXPECT_NO_THROW(rtsurvey::kolmogorovSmirnov({60e-6, 61e-6, 0.001234}, half, 1e-6));
}

} // namespace
