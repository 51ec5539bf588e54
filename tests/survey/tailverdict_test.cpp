// SPDX-License-Identifier: MIT
// Tests of compare's verdicts on the figures over all of a latency program's samples:
// intervals that overlap or not, touching, missing, or with a bound among the
// overflows; and the maximum's growth flagged past twice, not at it.
#include "tailverdict.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using rtsurvey::PartialInterval;
using rtsurvey::TailVerdict;

// Feeds pairs of confidence intervals to tailVerdict and whole sets of latency totals to
// compareTails, then checks the verdicts, ratios and growth flag that come back. The interval
// rules run as a parameterized table with one named test per row. The comparison tests start from
// the same totals on both sides and change only the figures under test, so a difference in a row
// comes from that change. An empty optional stands for a figure or bound that is not known.
const std::optional<double> kUnknown = std::nullopt;

// An interval can be missing altogether, or be present with one or both of its bounds unknown; the
// table covers both.
struct VerdictCase {
    const char *name;
    std::optional<PartialInterval> baseline, other;
    TailVerdict verdict;
};

// GoogleTest finds this function by its exact name through argument-dependent lookup, so it must
// stay in the namespace of VerdictCase. Without it a failing parameter would be printed as raw
// bytes.
void PrintTo(const VerdictCase &c, std::ostream *out) // NOLINT(readability-identifier-naming)
{
    *out << c.name;
}

// Lower is better, as these are latencies. An interval of 5 to 9.5 ends below the baseline's 10
// and is better, while one of 20.5 to 30 starts above its 20 and is worse.
const VerdictCase kVerdicts[] = {
    {"WhollyBelowIsBetter", PartialInterval{10, 20}, PartialInterval{5, 9.5}, TailVerdict::Better},
    {"WhollyAboveIsWorse", PartialInterval{10, 20}, PartialInterval{20.5, 30}, TailVerdict::Worse},
    {"OverlappingIsTheSame", PartialInterval{10, 20}, PartialInterval{15, 30}, TailVerdict::Same},
    {"InsideIsTheSame", PartialInterval{10, 20}, PartialInterval{12, 13}, TailVerdict::Same},
    // Closed intervals that touch share the value.
    {"TouchingBelowIsTheSame", PartialInterval{10, 20}, PartialInterval{5, 10}, TailVerdict::Same},
    {"TouchingAboveIsTheSame", PartialInterval{10, 20}, PartialInterval{20, 30}, TailVerdict::Same},
    {"NoOtherInterval", PartialInterval{10, 20}, std::nullopt, TailVerdict::NotKnown},
    {"NoBaselineInterval", std::nullopt, PartialInterval{30, 40}, TailVerdict::NotKnown},
    // A bound among the overflows: the known ones still decide where they can.
    {"AboveTheBaselineWithAnUnknownTop", PartialInterval{10, 20}, PartialInterval{25, kUnknown},
     TailVerdict::Worse},
    {"OverlappingWithAnUnknownTop", PartialInterval{10, 20}, PartialInterval{15, kUnknown},
     TailVerdict::NotKnown},
    {"BelowABaselineWithAnUnknownTop", PartialInterval{10, kUnknown}, PartialInterval{5, 8},
     TailVerdict::Better},
    {"BelowAnUnknownBaseline", PartialInterval{kUnknown, kUnknown}, PartialInterval{5, 8},
     TailVerdict::NotKnown},
};

class TailVerdicts : public testing::TestWithParam<VerdictCase> {};

TEST_P(TailVerdicts, FollowTheIntervals)
{
    const VerdictCase &c = GetParam();
    EXPECT_EQ(rtsurvey::tailVerdict(c.baseline, c.other), c.verdict);
}

// Each row's name becomes the end of its test's name, so names must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Compare, TailVerdicts, testing::ValuesIn(kVerdicts),
                         [](const testing::TestParamInfo<VerdictCase> &param) {
                             return std::string(param.param.name);
                         });

// Only the maximum varies between calls. The p99.99 figure and its interval are left unset, which
// the percentile test relies on.
rtsurvey::LatencyTotals totals(std::optional<double> maxS)
{
    rtsurvey::LatencyTotals t;
    t.samples = 100000;
    t.p99S = 10e-6;
    t.p99Ci = PartialInterval{9e-6, 11e-6};
    t.p999S = 20e-6;
    t.p999Ci = PartialInterval{18e-6, 22e-6};
    t.maxS = maxS;
    return t;
}

TEST(TailComparisons, FlagTheMaximumGrownPastTwice)
{
    struct Case {
        std::optional<double> baseline, other;
        std::optional<double> ratio;
        bool flagged;
    };
    // The ratio is the other maximum over the baseline's, so 99e-3 over 11e-3 gives 9. A baseline
    // of zero or a missing maximum gives no ratio, and then nothing is flagged.
    const std::vector<Case> cases{
        {100e-6, 200e-6, 2.0, false}, // twice is not past it
        {100e-6, 200.001e-6, 2.00001, true}, {11e-3, 99e-3, 9.0, true},
        {100e-6, 10e-6, 0.1, false}, // shrunk: a maximum that falls is not flagged
        {0.0, 10e-6, std::nullopt, false},   {100e-6, std::nullopt, std::nullopt, false},
    };
    for (const Case &c : cases) {
        const std::vector<rtsurvey::TailComparison> rows =
            rtsurvey::compareTails(totals(c.baseline), totals(c.other));
        // The count is asserted first because back() on an empty vector is undefined.
        ASSERT_EQ(rows.size(), 4U);
        const rtsurvey::TailComparison &max = rows.back();
        EXPECT_EQ(max.figure, "max");
        // A maximum carries no interval, so its verdict stays not known even when it grew
        // ninefold; growth is reported by the flag alone.
        EXPECT_EQ(max.verdict, TailVerdict::NotKnown);
        EXPECT_FALSE(max.baselineCi95.has_value());
        EXPECT_EQ(max.grewPastTwice, c.flagged) << c.other.value_or(-1);
        // Stops the test when only one side has a ratio, so the dereference below never meets an
        // empty optional.
        ASSERT_EQ(max.ratio.has_value(), c.ratio.has_value());
        if (c.ratio) {
            EXPECT_NEAR(*max.ratio, *c.ratio, 1e-12);
        }
    }
}

TEST(TailComparisons, ThePercentilesInOrderWithTheirIntervals)
{
    rtsurvey::LatencyTotals other = totals(1e-3);
    other.p99Ci = PartialInterval{12e-6, 14e-6};
    other.p99S = 13e-6;
    other.p9999S = 50e-6; // with no interval on either side
    const std::vector<rtsurvey::TailComparison> rows = rtsurvey::compareTails(totals(1e-3), other);
    ASSERT_EQ(rows.size(), 4U);
    EXPECT_EQ(rows[0].figure, "p99");
    // The other interval starts at 12e-6, above the baseline's top of 11e-6. The ratio comes from
    // the figures themselves, 13e-6 over 10e-6, and not from the intervals.
    EXPECT_EQ(rows[0].verdict, TailVerdict::Worse);
    EXPECT_NEAR(*rows[0].ratio, 1.3, 1e-12);
    EXPECT_EQ(rows[0].otherCi95, (PartialInterval{12e-6, 14e-6}));
    EXPECT_EQ(rows[1].figure, "p99.9");
    // Both sides have the same 18e-6 to 22e-6 interval here, so they overlap fully.
    EXPECT_EQ(rows[1].verdict, TailVerdict::Same);
    EXPECT_EQ(rows[2].figure, "p99.99");
    EXPECT_EQ(rows[2].verdict, TailVerdict::NotKnown);
    EXPECT_FALSE(rows[2].ratio.has_value()); // the baseline's is not known
    EXPECT_EQ(rows[3].figure, "max");
}

TEST(TailComparisons, VerdictNames)
{
    EXPECT_EQ(rtsurvey::toString(TailVerdict::Better), "better");
    EXPECT_EQ(rtsurvey::toString(TailVerdict::Worse), "worse");
    EXPECT_EQ(rtsurvey::toString(TailVerdict::Same), "same");
    EXPECT_EQ(rtsurvey::toString(TailVerdict::NotKnown), "not-known");
}

} // namespace
