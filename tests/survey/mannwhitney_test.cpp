// SPDX-License-Identifier: MIT
// Tests of the Mann-Whitney U test against figures worked out once with SciPy 1.10
// (scipy.stats.mannwhitneyu(x, y, alternative="two-sided", method="asymptotic")).
#include "mannwhitney.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// One row of the table. The name is only printed, not used in the test's name, so it may hold
// blanks and commas.
struct Case {
    std::string name;
    std::vector<double> x, y;
    double u; // SciPy's statistic: U of x
    double p; // SciPy's two-sided p-value
};

void PrintTo(const Case &c, std::ostream *out) // NOLINT(readability-identifier-naming)
{
    *out << c.name;
}

// Whole numbers with both ends included: range(1, 10) has ten values. It is empty if from is above
// to.
std::vector<double> range(int from, int to)
{
    std::vector<double> values;
    for (int v = from; v <= to; ++v) {
        values.push_back(v);
    }
    return values;
}

const std::vector<Case> &cases()
{
    // U counts the pairs in which x is larger, with a tie as one half. In "ties of fractions" only
    // the three 1.5 of x meet three equal values in y, so U is 9 * 0.5 = 4.5. With all values
    // equal, U is 12 * 0.5 = 6 and the variance corrected for ties is zero, so p must come out as
    // 1 without a division by it.
    static const std::vector<Case> table{
        {"equal sets", range(1, 10), range(1, 10), 50.0, 1.0},
        {"clearly shifted", range(1, 12), range(101, 112), 0.0, 3.6584553538971e-05},
        {"overlapping, just above 0.05", range(1, 10), range(4, 13), 24.5, 0.05811687556969589},
        {"overlapping the other way", range(4, 13), range(1, 10), 75.5, 0.05811687556969589},
        {"overlapping, below 0.05", range(1, 10), range(5, 14), 18.0, 0.017006577801423665},
        {"ties",
         {1, 1, 2, 2, 2, 3, 3, 4, 5, 5},
         {2, 3, 3, 4, 4, 4, 5, 5, 6, 6},
         24.0,
         0.05013676858855358},
        {"heavy ties",
         {3, 3, 3, 3, 3, 3, 3, 3, 3, 4},
         {3, 4, 4, 4, 4, 4, 4, 4, 4, 4},
         10.0,
         0.0005741725377175675},
        {"ties of fractions",
         {0.5, 0.5, 0.5, 1.5, 1.5, 1.5},
         {1.5, 1.5, 1.5, 2.5, 2.5, 2.5},
         4.5,
         0.02392395144762641},
        {"n below 9, fully apart", {1, 2, 3}, {4, 5, 6, 7}, 0.0, 0.05182992721790968},
        {"one value each", {1}, {2}, 0.0, 1.0},
        {"all values equal", {5, 5, 5}, {5, 5, 5, 5}, 6.0, 1.0},
        {"cycle counts, 9 against 20",
         {51234, 51200, 51310, 52004, 51198, 51250, 51277, 60012, 51240},
         {51101, 51150, 51099, 51120, 51160, 51131, 51144, 51177, 51102, 51190,
          51119, 51105, 51121, 51133, 51170, 51140, 51166, 51180, 51112, 58000},
         172.0,
         0.00012206227441431676},
    };
    return table;
}

class MannWhitneyTable : public ::testing::TestWithParam<Case> {};

TEST_P(MannWhitneyTable, AgreesWithAnIndependentImplementation)
{
    const Case &c = GetParam();
    const rtsurvey::MannWhitneyResult result = rtsurvey::mannWhitneyU(c.x, c.y);
    EXPECT_DOUBLE_EQ(result.u, c.u);
    // The tolerance is relative to p, so a tiny value such as 3.66e-05 is held to as many digits
    // as one near 1.
    EXPECT_NEAR(result.pValue, c.p, c.p * 1e-9);
    // When U lies at its mean, as for equal sets, the continuity correction would carry the
    // two-sided p above 1 if it were not capped.
    EXPECT_LE(result.pValue, 1.0);
    // Swapping the samples mirrors U and keeps p: the test is two-sided.
    const rtsurvey::MannWhitneyResult swapped = rtsurvey::mannWhitneyU(c.y, c.x);
    // The two U values add up to the number of pairs: 24.5 and 75.5 for ten against ten, 172 and 8
    // for 9 against 20.
    EXPECT_DOUBLE_EQ(swapped.u, static_cast<double>(c.x.size() * c.y.size()) - c.u);
    EXPECT_NEAR(swapped.pValue, c.p, c.p * 1e-9);
}

// No name generator is given, so gtest numbers the tests by their place in the table.
INSTANTIATE_TEST_SUITE_P(MannWhitney, MannWhitneyTable, ::testing::ValuesIn(cases()));

TEST(MannWhitney, OrderOfTheValuesDoesNotMatter)
{
    const rtsurvey::MannWhitneyResult sorted = rtsurvey::mannWhitneyU(range(1, 10), range(5, 14));
    // These are the same numbers as in the two ranges, only mixed, so the result must not rest on
    // the samples arriving sorted.
    const rtsurvey::MannWhitneyResult shuffled = rtsurvey::mannWhitneyU(
        {7, 3, 10, 1, 9, 2, 8, 4, 6, 5}, {14, 5, 12, 6, 13, 7, 11, 8, 10, 9});
    EXPECT_DOUBLE_EQ(sorted.u, shuffled.u);
    EXPECT_DOUBLE_EQ(sorted.pValue, shuffled.pValue);
}

TEST(MannWhitney, RefusesEmptyOrNonFiniteSamples)
{
    EXPECT_THROW(rtsurvey::mannWhitneyU({}, {1}), std::invalid_argument);
    EXPECT_THROW(rtsurvey::mannWhitneyU({1}, {}), std::invalid_argument);
    // NaN compares false with every number and so has no rank; let through, it would also break
    // the ordering a sort relies on. The bad value is in x here and in y below, so both samples
    // are checked.
    EXPECT_THROW(rtsurvey::mannWhitneyU({1, std::numeric_limits<double>::quiet_NaN()}, {1}),
                 std::invalid_argument);
    EXPECT_THROW(rtsurvey::mannWhitneyU({1}, {std::numeric_limits<double>::infinity()}),
                 std::invalid_argument);
}

} // namespace
