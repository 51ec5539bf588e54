// SPDX-License-Identifier: MIT
// Tests of the statistics: sample sets whose results were worked out by hand with
// NumPy's linear method (position (n - 1) * fraction between the sorted values).
#include "histogram.h"
#include "stats.h"

#include <gtest/gtest.h>

#include <ostream>

#include <cmath>
#include <limits>
#include <numeric>

namespace rtsurvey {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct StatsCase {
    const char *name;
    std::vector<double> values;
    Summary expected;
};

// GoogleTest shows a case by its name in the test list.
void PrintTo(const StatsCase &c, std::ostream *os) // NOLINT(readability-identifier-naming)
{
    *os << c.name;
}

Summary summary(std::size_t n, double min, double median, double p90, double p99, double max,
                double mean, std::optional<double> stddev)
{
    return {n, min, median, p90, p99, max, mean, stddev, {}};
}

std::vector<double> oneToHundred()
{
    std::vector<double> values(100);
    std::iota(values.rbegin(), values.rend(), 1.0); // given backwards: the sort is part of it
    return values;
}

const StatsCase kCases[] = {
    {"None", {}, Summary{}},
    {"One", {5.0}, summary(1, 5, 5, 5, 5, 5, 5, std::nullopt)},
    // median at position 0.5, p90 at 0.9, p99 at 0.99 between 1 and 3
    {"Two", {3.0, 1.0}, summary(2, 1, 2, 2.8, 2.98, 3, 2, 1.4142135623730951)},
    // positions 2, 3.6 and 3.96 of 1 3 5 7 9; squares 16+4+0+4+16 over 4
    {"OddN", {7, 1, 3, 5, 9}, summary(5, 1, 5, 8.2, 8.92, 9, 5, 3.1622776601683795)},
    // positions 1.5, 2.7 and 2.97 of 1 2 3 4; squares 5 over 3
    {"EvenN", {4, 1, 2, 3}, summary(4, 1, 2.5, 3.7, 3.97, 4, 2.5, 1.2909944487358056)},
    // positions 2.5 (between the 2s and the 5s), 4.5 and 4.95 of 2 2 2 5 5 9
    {"Ties", {5, 2, 9, 2, 5, 2}, summary(6, 2, 3.5, 7, 8.8, 9, 25.0 / 6.0, 2.786873995477131)},
    // A mean of 0.1s that is not exactly 0.1, or a variance that is not exactly 0,
    // shows a one-pass sum.
    {"AllEqual",
     {0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1},
     summary(7, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.0)},
    // The sum of squares less n times the squared mean loses every digit here.
    {"LargeOffset",
     {1e9 + 1, 1e9 + 2, 1e9 + 3},
     summary(3, 1e9 + 1, 1e9 + 2, 1e9 + 2.8, 1e9 + 2.98, 1e9 + 3, 1e9 + 2, 1.0)},
    // positions 49.5, 89.1 and 98.01 of 1..100
    {"Hundred", oneToHundred(), summary(100, 1, 50.5, 90.1, 99.01, 100, 50.5, 29.011491975882016)},
    {"NotFiniteLeftOut",
     {3.0, kNaN, 1.0, kInf, -kInf},
     summary(2, 1, 2, 2.8, 2.98, 3, 2, 1.4142135623730951)},
};

void expectSame(const std::optional<double> &actual, const std::optional<double> &expected,
                const char *what)
{
    ASSERT_EQ(actual.has_value(), expected.has_value()) << what;
    if (expected) {
        EXPECT_DOUBLE_EQ(*actual, *expected) << what;
    }
}

class Summarise : public testing::TestWithParam<StatsCase> {};

TEST_P(Summarise, GivesTheKnownResults)
{
    const StatsCase &c = GetParam();
    const Summary s = summarise(c.values);
    EXPECT_EQ(s.n, c.expected.n);
    expectSame(s.min, c.expected.min, "min");
    expectSame(s.median, c.expected.median, "median");
    expectSame(s.p90, c.expected.p90, "p90");
    expectSame(s.p99, c.expected.p99, "p99");
    expectSame(s.max, c.expected.max, "max");
    expectSame(s.mean, c.expected.mean, "mean");
    expectSame(s.stddev, c.expected.stddev, "stddev");
}

INSTANTIATE_TEST_SUITE_P(Stats, Summarise, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<StatsCase> &param) {
                             return param.param.name;
                         });

TEST(Stats, AllEqualIsExact)
{
    const Summary s = summarise(std::vector<double>(1000, 2445.7321));
    EXPECT_EQ(s.mean, 2445.7321);
    EXPECT_EQ(s.stddev, 0.0);
    EXPECT_EQ(s.p99, 2445.7321);
}

TEST(Stats, PercentileEnds)
{
    const std::vector<double> sorted{1.0, 2.0, 4.0};
    EXPECT_EQ(percentile(sorted, 0.0), 1.0);
    EXPECT_EQ(percentile(sorted, 1.0), 4.0);
    EXPECT_EQ(percentile(sorted, 0.75), 3.0); // position 1.5
    EXPECT_EQ(percentile(sorted, -1.0), 1.0);
    EXPECT_EQ(percentile(sorted, 2.0), 4.0);
    EXPECT_TRUE(std::isnan(percentile({}, 0.5)));
    EXPECT_TRUE(std::isnan(percentile(sorted, kNaN)));
}

RunResult run(int repetition, RunStatus status, MetricValues metrics)
{
    RunResult r;
    r.repetition = repetition;
    r.status = status;
    r.metrics = std::move(metrics);
    return r;
}

TEST(Stats, SummariseRunsTakesOkRunsWithAValue)
{
    const std::vector<RunResult> runs{
        run(1, RunStatus::Ok,
            {{"threaded_s", 1.0}, {"sequential_s", 0.5}, {"overflow_warnings", 0.0}}),
        run(2, RunStatus::Failed,
            {{"threaded_s", 100.0}, {"sequential_s", 100.0}, {"overflow_warnings", 9.0}}),
        run(3, RunStatus::Ok,
            {{"threaded_s", 3.0}, {"sequential_s", std::nullopt}, {"overflow_warnings", 1.0}}),
        run(4, RunStatus::TimedOut, {{"threaded_s", 100.0}}),
        run(5, RunStatus::NotPermitted, {}),
    };
    const auto summaries = summariseRuns("fifoprobe", runs);
    ASSERT_EQ(summaries.size(), 3U);
    EXPECT_EQ(summaries.at("threaded_s").n, 2U);
    EXPECT_EQ(summaries.at("threaded_s").max, 3.0);
    EXPECT_EQ(summaries.at("sequential_s").n, 1U);
    EXPECT_EQ(summaries.at("sequential_s").max, 0.5);
    EXPECT_EQ(summaries.at("sequential_s").stddev, std::nullopt);
    EXPECT_EQ(summaries.at("overflow_warnings").mean, 0.5);

    const auto none = summariseRuns("cyclemeter", {run(1, RunStatus::Failed, {})});
    ASSERT_EQ(none.size(), 4U);
    EXPECT_EQ(none.at("cpi").n, 0U);
    EXPECT_EQ(none.at("cpi").median, std::nullopt);
}

// The intervals of the values 1 to n are their ranks: those of
// fixtures/interval_ranks.txt (made by interval_ranks.py beside it, with SciPy).
std::vector<double> oneTo(int n)
{
    std::vector<double> values(static_cast<std::size_t>(n));
    std::iota(values.begin(), values.end(), 1.0);
    return values;
}

TEST(SummaryIntervals, AreTheOrderStatisticsOfTheExactBinomialRanks)
{
    const Summary many = summarise(oneTo(1000));
    EXPECT_EQ(many.ci95.median, (Interval{469, 532}));
    EXPECT_EQ(many.ci95.p90, (Interval{881, 919}));
    EXPECT_EQ(many.ci95.p99, (Interval{983, 997}));
    // Ten values bound the median but leave p90 and p99 without an upper rank.
    const Summary few = summarise(oneTo(10));
    EXPECT_EQ(few.ci95.median, (Interval{2, 9}));
    EXPECT_EQ(few.ci95.p90, std::nullopt);
    EXPECT_EQ(few.ci95.p99, std::nullopt);
    EXPECT_EQ(summarise({}).ci95.median, std::nullopt);
}

// 1000 samples of 1 to 1000 µs, the top ones counted as overflows from a limit on.
LatencyHistogram histogramBelow(std::int64_t limitUs)
{
    LatencyHistogram histogram{limitUs, {}, 0};
    for (std::int64_t us = 1; us <= 1000; ++us) {
        if (us < limitUs) {
            histogram.countsUs.emplace_back(us, 1);
        } else {
            ++histogram.overflows;
        }
    }
    return histogram;
}

TEST(HistogramIntervals, LoseTheBoundsWhoseRanksFallAmongTheOverflows)
{
    struct Case {
        std::int64_t limitUs;
        double fraction;
        std::optional<double> lowS, highS; // null: unknown bound
    };
    const std::vector<Case> cases{
        {2000, 0.99, 983e-6, 997e-6},      // every sample in a bucket
        {998, 0.99, 983e-6, 997e-6},       // the overflows just above the upper rank
        {997, 0.99, 983e-6, std::nullopt}, // the upper rank the first overflow
        {983, 0.99, std::nullopt, std::nullopt},
        {2000, 0.5, 469e-6, 532e-6},
    };
    for (const Case &c : cases) {
        const std::optional<PartialInterval> ci =
            histogramIntervalS(histogramBelow(c.limitUs), c.fraction);
        ASSERT_TRUE(ci.has_value()) << c.limitUs << " " << c.fraction;
        EXPECT_EQ(ci->low, c.lowS) << c.limitUs << " " << c.fraction;
        EXPECT_EQ(ci->high, c.highS) << c.limitUs << " " << c.fraction;
    }
    // 1000 samples have no upper rank for p99.9: no interval at all.
    EXPECT_EQ(histogramIntervalS(histogramBelow(2000), 0.999), std::nullopt);
}

TEST(HistogramPercentiles, TakeTheMaximumForTheTopRankAmongTheOverflows)
{
    // Ten samples, the top two overflows: the maximum is the tenth's value.
    LatencyHistogram histogram{9, {}, 2};
    for (std::int64_t us = 1; us <= 8; ++us) {
        histogram.countsUs.emplace_back(us, 1);
    }
    EXPECT_EQ(histogramPercentileUs(histogram, 1.0), std::nullopt);
    EXPECT_EQ(histogramPercentileUs(histogram, 1.0, 25.0), 25.0);
    // The ninth is unknown still, so a quantile between it and the tenth is.
    EXPECT_EQ(histogramPercentileUs(histogram, 0.95, 25.0), std::nullopt);
    EXPECT_EQ(histogramPercentileS(histogram, 1.0, 25.0), 25e-6);
}

} // namespace
} // namespace rtsurvey
