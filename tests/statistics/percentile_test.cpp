// SPDX-License-Identifier: MIT
// Tests of the percentile: NumPy's own percentile and quantile of the fixture's
// samples, exactly, and the edges of its input.
#include "percentile.h"

#include "fixture.h"

#include <cmath>
#include <limits>

namespace rtsurvey {
namespace {

TEST(Percentile, MatchesNumPyExactly)
{
    for (const nlohmann::json &c : fixtureCases("value_intervals")) {
        const auto values = c.at("values").get<std::vector<double>>();
        const double q = c.at("q").get<double>();
        SCOPED_TRACE(c.at("name").get<std::string>() + " at " + std::to_string(q));
        EXPECT_EQ(percentile(values, q), c.at("quantile").get<double>());
        EXPECT_EQ(percentile(values, q), c.at("percentile").get<double>());
    }
}

TEST(Percentile, NoValuesOrNoFractionIsNaN)
{
    EXPECT_TRUE(std::isnan(percentile({}, 0.5)));
    EXPECT_TRUE(std::isnan(percentile({1.0, 2.0}, std::numeric_limits<double>::quiet_NaN())));
}

TEST(Percentile, FractionIsClampedToTheValues)
{
    const std::vector<double> values{1.0, 2.0, 4.0};
    EXPECT_EQ(percentile(values, -0.5), 1.0);
    EXPECT_EQ(percentile(values, 1.5), 4.0);
    EXPECT_EQ(percentile({7.0}, 0.99), 7.0);
}

TEST(Percentile, InterpolatesFromTheNearerRankAndStaysBetweenThem)
{
    // From the lower rank, 0.52 (0.1 + 0.6 * 0.7); from the nearer, upper one,
    // 0.5199999999999999, as NumPy gives.
    EXPECT_EQ(percentile({0.1, 0.7}, 0.7), 0.5199999999999999);
    EXPECT_EQ(percentile({0.2, 0.9}, 0.6), 0.6200000000000001);
    // Between two equal huge values the result is exactly that value.
    const double big = 1.7976931348623157e308;
    EXPECT_EQ(percentile({big, big}, 0.3), big);
}

TEST(QuantilePosition, RanksAndWeight)
{
    const QuantilePosition middle = quantilePosition(4, 0.5); // position 1.5
    EXPECT_EQ(middle.below, 1U);
    EXPECT_EQ(middle.above, 2U);
    EXPECT_EQ(middle.weight, 0.5);
    const QuantilePosition onRank = quantilePosition(5, 0.5); // position 2
    EXPECT_EQ(onRank.below, 2U);
    EXPECT_EQ(onRank.above, 2U);
    const QuantilePosition top = quantilePosition(5, 1.0);
    EXPECT_EQ(top.below, 4U);
    EXPECT_EQ(top.above, 4U);
    // Past 2^32 values the ranks stay exact.
    const QuantilePosition huge = quantilePosition(10000000001ULL, 0.9999); // 9999000000
    EXPECT_EQ(huge.below, 9999000000ULL);
    EXPECT_EQ(huge.above, 9999000000ULL);
}

} // namespace
} // namespace rtsurvey
