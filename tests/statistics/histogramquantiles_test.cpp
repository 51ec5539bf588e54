// SPDX-License-Identifier: MIT
// Tests of the all-samples percentiles of a histogram: the fixture's histograms
// (NumPy's percentile of the samples expanded, SciPy's binomial ranks, overflows
// moved in at each rank a percentile or a bound needs, and 10^9 samples), and the
// histograms that must be refused.
#include "histogramquantiles.h"

#include "fixture.h"

#include <limits>
#include <stdexcept>

namespace rtsurvey {
namespace {

void expectQuantile(const SampleQuantile &got, const nlohmann::json &expected)
{
    EXPECT_EQ(got.value, optionalOf<double>(expected.at("value")));
    const nlohmann::json &ci = expected.at("ci95");
    ASSERT_EQ(got.ci95.has_value(), !ci.is_null());
    if (got.ci95) {
        EXPECT_EQ(got.ci95->low, optionalOf<double>(ci.at(0))) << "the lower bound";
        EXPECT_EQ(got.ci95->high, optionalOf<double>(ci.at(1))) << "the upper bound";
    }
}

TEST(HistogramTails, MatchTheSamplesExpanded)
{
    for (const nlohmann::json &c : fixtureCases("histograms")) {
        SCOPED_TRACE(c.at("name").get<std::string>());
        const auto buckets = c.at("buckets").get<std::vector<LatencyBucket>>();
        const auto maxUs = optionalOf<double>(c.at("max_us"));
        const HistogramTails tails =
            histogramTails(buckets, c.at("overflows").get<std::uint64_t>(), maxUs);
        EXPECT_EQ(tails.samples, c.at("n").get<std::uint64_t>());
        EXPECT_EQ(tails.maxUs, maxUs);
        {
            SCOPED_TRACE("p99");
            expectQuantile(tails.p99, c.at("p99"));
        }
        {
            SCOPED_TRACE("p99.9");
            expectQuantile(tails.p999, c.at("p999"));
        }
        {
            SCOPED_TRACE("p99.99");
            expectQuantile(tails.p9999, c.at("p9999"));
        }
    }
}

TEST(RankedSamples, ValuesByRankAcrossBucketsAndOverflows)
{
    // Ranks 1-2 at 3 µs, none at 4 µs, 3 at 7 µs, then two overflows (the last the maximum).
    const RankedSamples ranked({{3, 2}, {4, 0}, {7, 1}}, 2, 90.0);
    EXPECT_EQ(ranked.samples(), 5U);
    EXPECT_EQ(ranked.valueAt(1), 3.0);
    EXPECT_EQ(ranked.valueAt(2), 3.0);
    EXPECT_EQ(ranked.valueAt(3), 7.0);
    EXPECT_EQ(ranked.valueAt(4), std::nullopt);
    EXPECT_EQ(ranked.valueAt(5), 90.0);
    EXPECT_THROW((void)ranked.valueAt(0), std::out_of_range);
    EXPECT_THROW((void)ranked.valueAt(6), std::out_of_range);
    // The median (rank 3) and the quantile between ranks 4 and 5, which is unknown.
    EXPECT_EQ(ranked.quantile(0.5).value, 7.0);
    EXPECT_EQ(ranked.quantile(0.9).value, std::nullopt);
    EXPECT_EQ(ranked.quantile(1.0).value, 90.0);
    EXPECT_THROW((void)ranked.quantile(1.5), std::invalid_argument);
    EXPECT_THROW((void)ranked.quantile(std::numeric_limits<double>::quiet_NaN()),
                 std::invalid_argument);
}

TEST(RankedSamples, AMaximumBelowTheBucketsIsNotAnOverflowsValue)
{
    // An overflow lies beyond every bucket: a maximum of 5 µs beside samples at 7 µs
    // cannot be its value.
    const RankedSamples ranked({{3, 2}, {7, 1}}, 1, 5.0);
    EXPECT_EQ(ranked.valueAt(4), std::nullopt);
    // Without overflows the maximum takes no rank.
    const RankedSamples counted({{3, 2}, {7, 1}}, 0, 7.4);
    EXPECT_EQ(counted.valueAt(3), 7.0);
}

TEST(RankedSamples, RefusesBucketsOutOfOrderOrTooMany)
{
    EXPECT_THROW(RankedSamples({{5, 1}, {3, 1}}, 0, std::nullopt), std::invalid_argument);
    EXPECT_THROW(RankedSamples({{5, 1}, {5, 1}}, 0, std::nullopt), std::invalid_argument);
    constexpr std::uint64_t kMost = std::numeric_limits<std::uint64_t>::max();
    EXPECT_THROW(RankedSamples({{1, kMost}, {2, 1}}, 0, std::nullopt), std::invalid_argument);
    EXPECT_THROW(RankedSamples({{1, kMost}}, 1, std::nullopt), std::invalid_argument);
}

} // namespace
} // namespace rtsurvey
