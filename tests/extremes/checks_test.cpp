// SPDX-License-Identifier: MIT
// Tests of the checks the projection makes (Ljung-Box, Mann-Kendall, Kolmogorov-
// Smirnov) against SciPy's and NumPy's values (fixtures/make_fixtures.py).
#include "fixture.h"
#include "gev.h"
#include "kolmogorovsmirnov.h"
#include "ljungbox.h"
#include "mannkendall.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using extremesfixture::maxima;
using extremesfixture::sample;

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
    const nlohmann::json &c = sample(GetParam());
    const nlohmann::json &fit = c.at("fit");
    const rtsurvey::GevParameters g{fit.at("mu").get<double>(), fit.at("sigma").get<double>(),
                                    fit.at("xi").get<double>()};
    const nlohmann::json &expected = c.at("checks").at("ks");
    const rtsurvey::KolmogorovSmirnov ks = rtsurvey::kolmogorovSmirnov(
        maxima(GetParam()), [&g](double x) { return rtsurvey::gevCdf(g, x); });
    EXPECT_NEAR(ks.d, expected.at("d").get<double>(), 1e-12);
    const double p = expected.at("p").get<double>();
    EXPECT_NEAR(ks.p, p, 1e-12 + 1e-9 * p);
}

INSTANTIATE_TEST_SUITE_P(Samples, Checked,
                         testing::Values("gumbel", "frechet", "bounded", "n29", "trend",
                                         "autocorrelated", "mixture", "ties"));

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
}

} // namespace
