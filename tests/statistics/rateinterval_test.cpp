// SPDX-License-Identifier: MIT
// Tests of the rate's Clopper-Pearson interval against SciPy's beta quantiles.
#include "rateinterval.h"

#include "fixture.h"

#include <cmath>
#include <stdexcept>

namespace rtsurvey {
namespace {

// Boost's and SciPy's root-finding agree to about 1e-15 relative; either bound off
// by one event differs far more (1/k relative for k events).
constexpr double kRelative = 1e-10;

TEST(RateInterval, MatchesTheBetaQuantiles)
{
    for (const nlohmann::json &c : fixtureCases("rates")) {
        const auto k = c.at("k").get<std::uint64_t>();
        const auto n = c.at("n").get<std::uint64_t>();
        SCOPED_TRACE(std::to_string(k) + " of " + std::to_string(n));
        const std::optional<RateEstimate> estimate = rateInterval(k, n);
        ASSERT_TRUE(estimate);
        EXPECT_EQ(estimate->rate, c.at("rate").get<double>());
        const double low = c.at("low").get<double>();
        const double high = c.at("high").get<double>();
        EXPECT_NEAR(estimate->ci95.low, low, low * kRelative);
        EXPECT_NEAR(estimate->ci95.high, high, high * kRelative);
        if (k == 0) {
            EXPECT_EQ(estimate->ci95.low, 0.0);
        }
        if (k == n) {
            EXPECT_EQ(estimate->ci95.high, 1.0);
        }
        EXPECT_LE(estimate->ci95.low, estimate->rate);
        EXPECT_GE(estimate->ci95.high, estimate->rate);
    }
}

TEST(RateInterval, NoTrialsHaveNoRate)
{
    EXPECT_FALSE(rateInterval(0, 0));
}

TEST(RateInterval, RefusesMoreEventsThanTrials)
{
    EXPECT_THROW(rateInterval(11, 10), std::invalid_argument);
    EXPECT_THROW(rateInterval(1, (std::uint64_t{1} << 53U) + 1), std::invalid_argument);
}

} // namespace
} // namespace rtsurvey
