// SPDX-License-Identifier: MIT
// Tests of the latency budget: samples just below, at and above the limit counted from
// histograms (a bucket at exactly the limit counts, every overflow does), the runs
// that reached it, the rate with its Clopper-Pearson interval, and the verdict.
#include "latencylimit.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace rtsurvey {
namespace {

// 99, 100 and 101 µs samples in a histogram up to 200 µs, with 2 overflows.
const LatencyHistogram kAround{200, {{99, 5}, {100, 3}, {101, 7}}, 2};

struct CountCase {
    double limitUs;
    std::uint64_t expected;
};

TEST(LatencyLimit, CountsTheBucketsAtOrAboveTheLimitAndEveryOverflow)
{
    for (const CountCase &c :
         {CountCase{98.0, 17}, CountCase{99.0, 17}, CountCase{99.5, 12}, CountCase{100.0, 12},
          CountCase{100.5, 9}, CountCase{101.0, 9}, CountCase{102.0, 2}, CountCase{200.0, 2}}) {
        EXPECT_EQ(samplesAtOrAbove(kAround, c.limitUs), c.expected) << c.limitUs;
    }
    EXPECT_THROW(samplesAtOrAbove(kAround, 200.5), std::invalid_argument);
}

RunResult latencyRun(RunStatus status, const LatencyHistogram &histogram)
{
    RunResult run;
    run.status = status;
    run.latency = RunLatency{};
    run.latency->histogram = histogram;
    return run;
}

TEST(LatencyLimit, CountsOkRunsOnlyAndTheRunsThatReachedIt)
{
    LatencyLimit limit;
    limit.limitS = 0.0001; // 100 µs
    addRunToLimit(limit, latencyRun(RunStatus::Ok, kAround));
    addRunToLimit(limit, latencyRun(RunStatus::Ok, LatencyHistogram{200, {{99, 10}}, 0}));
    addRunToLimit(limit, latencyRun(RunStatus::Failed, kAround));
    RunResult without;
    without.status = RunStatus::Ok;
    addRunToLimit(limit, without);
    finishLimit(limit);
    EXPECT_EQ(limit.exceedingSamples, 12U);
    EXPECT_EQ(limit.exceedingRuns, 1U);
    EXPECT_EQ(limit.samples, 27U);
    ASSERT_TRUE(limit.rate && limit.rateCi);
    EXPECT_DOUBLE_EQ(*limit.rate, 12.0 / 27.0);
    // scipy.stats.binomtest(12, 27).proportion_ci(method="exact")
    EXPECT_NEAR(limit.rateCi->low, 0.2547988, 1e-6);
    EXPECT_NEAR(limit.rateCi->high, 0.6467358, 1e-6);
    EXPECT_EQ(limitVerdict(limit).rfind("limit 100 µs: 12 samples in 1 run reached it (44.", 0), 0U)
        << limitVerdict(limit);
}

TEST(LatencyLimit, VerdictCountsOneSampleInTheSingular)
{
    LatencyLimit limit;
    limit.limitS = 0.0001;
    addRunToLimit(limit, latencyRun(RunStatus::Ok, LatencyHistogram{200, {{10, 99}, {150, 1}}, 0}));
    finishLimit(limit);
    EXPECT_EQ(limitVerdict(limit).rfind("limit 100 µs: 1 sample in 1 run reached it (1 % [", 0), 0U)
        << limitVerdict(limit);
}

TEST(LatencyLimit, VerdictWithoutExceedingSamplesGivesTheRatesUpperBound)
{
    LatencyLimit limit;
    limit.limitS = 0.0005;
    addRunToLimit(limit, latencyRun(RunStatus::Ok, LatencyHistogram{1000, {{10, 100}}, 0}));
    finishLimit(limit);
    // 1 - 0.025^(1/100) = 0.0362167...
    EXPECT_EQ(limitVerdict(limit),
              "limit 500 µs: no sample reached it (the rate below 3.62167 %)\n");
    LatencyLimit none;
    none.limitS = 0.0005;
    finishLimit(none);
    EXPECT_EQ(limitVerdict(none), "limit 500 µs: not known (no sample was measured)\n");
}

} // namespace
} // namespace rtsurvey
