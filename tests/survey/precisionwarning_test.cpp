// SPDX-License-Identifier: MIT
// Tests of the too-few-samples warning. The least n of each interval, checked with
// SciPy's binomial tails (fixtures/interval_ranks.py's rule): the median 6, p90 36,
// p99 368, p99.9 3,688, p99.99 36,887.
#include "cyclictest.h"
#include "precisionwarning.h"

#include <gtest/gtest.h>

namespace rtsurvey {
namespace {

ProgramSurvey withRuns(const std::string &name, std::size_t runs)
{
    ProgramSurvey program;
    program.name = name;
    program.summary["cycles"].n = runs;
    return program;
}

// cyclictest with this many samples, all of 10 µs.
ProgramSurvey withSamples(std::uint64_t samples)
{
    ProgramSurvey program;
    program.name = std::string(kCyclictest);
    program.histogram = LatencyHistogram{100, {{10, samples}}, 0};
    return program;
}

LatencySampling pace(int intervalUs, int threads)
{
    return LatencySampling{intervalUs, threads};
}

TEST(TooFewSamples, NamesEachPercentileWithoutAnIntervalAndWhatItNeeds)
{
    const LatencySampling one = pace(1000, 1);
    const std::optional<Warning> warning =
        tooFewSamplesWarning({withRuns("cyclemeter", 10), withSamples(1000)}, one);
    ASSERT_TRUE(warning.has_value());
    EXPECT_EQ(warning->id, "too-few-samples");
    // 2,688 and 35,887 samples more at 1 ms on one CPU: 2.688 s and 35.887 s.
    EXPECT_EQ(warning->message,
              "too few for an interval: cyclemeter: p90 needs 36 runs, p99 needs 368 runs (10 "
              "made); cyclictest all samples: p99.9 needs 3,688 samples: about 3 s more on 1 CPU "
              "at 1000 µs; cyclictest all samples: p99.99 needs 36,887 samples: about 36 s more "
              "on 1 CPU at 1000 µs");
    EXPECT_EQ(warning->evidenceValue, (nlohmann::json{{"cyclemeter", {{"runs", 10}}},
                                                      {"cyclictest", {{"samples", 1000}}}}));
}

TEST(TooFewSamples, TheTimeIsSharedAmongTheThreads)
{
    // 35,887 samples at 200 µs on two threads: 3.5887 s.
    const LatencySampling two = pace(200, 2);
    const std::optional<Warning> warning = tooFewSamplesWarning({withSamples(1000)}, two);
    ASSERT_TRUE(warning.has_value());
    EXPECT_NE(warning->message.find("p99.99 needs 36,887 samples: about 4 s more on 2 CPUs at "
                                    "200 µs"),
              std::string::npos)
        << warning->message;
}

TEST(TooFewSamples, NoneWhereEveryIntervalExists)
{
    // The first n at which each interval exists gives no warning; one fewer does.
    const LatencySampling one = pace(1000, 1);
    EXPECT_EQ(tooFewSamplesWarning({withRuns("cyclemeter", 368), withSamples(36887)}, one),
              std::nullopt);
    const std::optional<Warning> short1 =
        tooFewSamplesWarning({withRuns("cyclemeter", 367), withSamples(36886)}, one);
    ASSERT_TRUE(short1.has_value());
    EXPECT_EQ(short1->message,
              "too few for an interval: cyclemeter: p99 needs 368 runs (367 made); cyclictest "
              "all samples: p99.99 needs 36,887 samples: about 1 s more on 1 CPU at 1000 µs");
    // No runs at all: nothing is shown, so nothing is missing.
    EXPECT_EQ(tooFewSamplesWarning({withRuns("cyclemeter", 0)}, std::nullopt), std::nullopt);
}

} // namespace
} // namespace rtsurvey
