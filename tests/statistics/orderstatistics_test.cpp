// SPDX-License-Identifier: MIT
// Tests of the order-statistic intervals: the ranks against SciPy's binomial tails
// for a table of n and q (the edges where each interval first exists among them, and
// n up to 10^10), the least n for each q, and the intervals of values.
#include "orderstatistics.h"

#include "fixture.h"

#include <limits>
#include <stdexcept>

namespace rtsurvey {
namespace {

TEST(QuantileRanks, MatchTheBinomialTails)
{
    for (const nlohmann::json &c : fixtureCases("order_ranks")) {
        const auto n = c.at("n").get<std::uint64_t>();
        const double q = c.at("q").get<double>();
        SCOPED_TRACE("n " + std::to_string(n) + ", q " + std::to_string(q));
        const QuantileRanks ranks = quantileRanks(n, q);
        const auto lower = optionalOf<std::uint64_t>(c.at("lower"));
        const auto upper = optionalOf<std::uint64_t>(c.at("upper"));
        EXPECT_EQ(ranks.lower, lower);
        EXPECT_EQ(ranks.upper, upper);
        const std::optional<RankInterval> interval = quantileRankInterval(n, q);
        ASSERT_EQ(interval.has_value(), lower && upper);
        if (interval) {
            EXPECT_EQ(*interval, (RankInterval{*lower, *upper}));
        }
    }
}

TEST(QuantileRanks, EdgesWhereTheIntervalFirstExists)
{
    // The figures the survey quotes, beside the fixture's.
    const struct {
        double q;
        std::uint64_t first;
    } edges[] = {{0.5, 6}, {0.9, 36}, {0.99, 368}, {0.9999, 36887}};
    for (const auto &edge : edges) {
        SCOPED_TRACE(edge.q);
        EXPECT_FALSE(quantileRankInterval(edge.first - 1, edge.q));
        EXPECT_TRUE(quantileRankInterval(edge.first, edge.q));
        EXPECT_EQ(leastSamplesForInterval(edge.q), edge.first);
    }
    // With six values the median's interval is the whole sample.
    EXPECT_EQ(quantileRankInterval(6, 0.5), (RankInterval{1, 6}));
}

TEST(LeastSamplesForInterval, MatchesTheBinomialTails)
{
    for (const nlohmann::json &c : fixtureCases("least_samples")) {
        const double q = c.at("q").get<double>();
        SCOPED_TRACE(q);
        const auto least = optionalOf<std::uint64_t>(c.at("least"));
        EXPECT_EQ(leastSamplesForInterval(q), least);
        if (least) {
            EXPECT_TRUE(quantileRankInterval(*least, q));
            EXPECT_FALSE(quantileRankInterval(*least - 1, q));
        }
    }
}

TEST(LeastSamplesForInterval, TooExtremeAQuantileHasNone)
{
    // 0.025 = q^n needs some 3.7e16 values for q = 1 - 1e-16: past what is counted.
    EXPECT_FALSE(leastSamplesForInterval(1.0 - 1e-16));
    EXPECT_FALSE(leastSamplesForInterval(1e-300));
}

TEST(QuantileInterval, IsTheValuesAtTheRanks)
{
    for (const nlohmann::json &c : fixtureCases("value_intervals")) {
        const auto values = c.at("values").get<std::vector<double>>();
        const double q = c.at("q").get<double>();
        SCOPED_TRACE(c.at("name").get<std::string>() + " at " + std::to_string(q));
        const std::optional<Interval> interval = quantileInterval(values, q);
        const nlohmann::json &expected = c.at("interval");
        ASSERT_EQ(interval.has_value(), !expected.is_null());
        if (interval) {
            EXPECT_EQ(interval->low, expected.at(0).get<double>());
            EXPECT_EQ(interval->high, expected.at(1).get<double>());
        }
    }
}

TEST(QuantileRanks, RefusesAQuantileOutsideZeroToOne)
{
    for (const double q : {-0.01, 1.01, std::numeric_limits<double>::quiet_NaN()}) {
        SCOPED_TRACE(q);
        EXPECT_THROW(quantileRanks(100, q), std::invalid_argument);
        EXPECT_THROW(leastSamplesForInterval(q), std::invalid_argument);
        EXPECT_THROW(quantileInterval({1.0, 2.0}, q), std::invalid_argument);
    }
    EXPECT_THROW(quantileRanks((std::uint64_t{1} << 53U) + 1, 0.5), std::invalid_argument);
}

} // namespace
} // namespace rtsurvey
