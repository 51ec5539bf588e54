// SPDX-License-Identifier: MIT
// Tests of the Hodges-Lehmann shift: against every difference enumerated and sorted
// by the fixture's script (ties, one value on a side, k below 1, and samples whose
// m * n differences take the selection through many rounds), against every
// difference sorted here for random samples with many ties (the ranks selected
// together, in one window or apart, at pivots with many copies), and the input
// refused.
#include "hodgeslehmann.h"

#include "fixture.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <stdexcept>

namespace rtsurvey {
namespace {

TEST(HodgesLehmannShift, MatchesTheDifferencesEnumerated)
{
    for (const nlohmann::json &c : fixtureCases("shifts")) {
        SCOPED_TRACE(c.at("name").get<std::string>());
        const auto baseline = c.at("baseline").get<std::vector<double>>();
        const auto compared = c.at("compared").get<std::vector<double>>();
        const std::optional<ShiftEstimate> estimate = hodgesLehmannShift(baseline, compared);
        ASSERT_TRUE(estimate);
        EXPECT_EQ(estimate->shift, c.at("shift").get<double>());
        EXPECT_EQ(shiftIntervalRank(baseline.size(), compared.size()),
                  optionalOf<std::uint64_t>(c.at("k")));
        const nlohmann::json &ci = c.at("ci95");
        ASSERT_EQ(estimate->ci95.has_value(), !ci.is_null());
        if (estimate->ci95) {
            EXPECT_EQ(estimate->ci95->low, ci.at(0).get<double>());
            EXPECT_EQ(estimate->ci95->high, ci.at(1).get<double>());
        }
        for (const nlohmann::json &probe : c.at("ranks")) {
            const auto rank = probe.at(0).get<std::uint64_t>();
            EXPECT_EQ(differenceAtRank(baseline, compared, rank), probe.at(1).get<double>())
                << "rank " << rank;
        }
    }
}

// Samples of m and n values drawn by the case's rule, sorted.
struct RandomCase {
    const char *name;
    std::size_t m;
    std::size_t n;
    std::function<double(std::mt19937_64 &, bool compared)> value;
};

std::vector<double> drawn(const RandomCase &c, std::size_t count, bool compared,
                          std::mt19937_64 &random)
{
    std::vector<double> values(count);
    for (double &v : values) {
        v = c.value(random, compared);
    }
    std::sort(values.begin(), values.end());
    return values;
}

double whole(std::mt19937_64 &random, int below)
{
    return static_cast<double>(std::uniform_int_distribution<int>(0, below - 1)(random));
}

TEST(HodgesLehmannShift, MatchesEveryDifferenceSortedForRandomSamples)
{
    constexpr double kHuge = std::numeric_limits<double>::max();
    // More than the 32,768 differences gathered at once, so that each goes through
    // rounds of sampling and counting: with few distinct values (pivots with many
    // copies, windows that do not narrow), one or two values on a side, the three
    // ranks in one window and (from about 10^6 differences) in three.
    const std::vector<RandomCase> cases = {
        {"AllEqual300x300", 300, 300, [](std::mt19937_64 &, bool) { return 2.5e-6; }},
        {"TwoValues400x500", 400, 500, [](std::mt19937_64 &r, bool) { return whole(r, 2); }},
        {"FourValues500x400", 500, 400, [](std::mt19937_64 &r, bool) { return whole(r, 4); }},
        {"SixValues300x700", 300, 700, [](std::mt19937_64 &r, bool) { return whole(r, 6); }},
        {"ThreeValuesShifted700x600", 700, 600,
         [](std::mt19937_64 &r, bool compared) { return whole(r, 3) + (compared ? 1.0 : 0.0); }},
        {"OneBaseline", 1, 90001, [](std::mt19937_64 &r, bool) { return whole(r, 50); }},
        {"OneCompared", 70001, 1, [](std::mt19937_64 &r, bool) { return whole(r, 50); }},
        {"TwoBaseline", 2, 60000, [](std::mt19937_64 &r, bool) { return whole(r, 1000); }},
        {"TwoCompared", 50001, 2, [](std::mt19937_64 &r, bool) { return whole(r, 7); }},
        {"Microseconds600x700", 600, 700,
         [](std::mt19937_64 &r, bool compared) {
             return (20.0 + whole(r, 40) + (compared ? 2.0 : 0.0)) * 1e-6;
         }},
        {"Continuous1000x1201", 1000, 1201,
         [](std::mt19937_64 &r, bool) { return std::normal_distribution<double>(0.0, 1.0)(r); }},
        {"Nanoseconds1000x1200", 1000, 1200,
         [](std::mt19937_64 &r, bool compared) {
             return std::round(std::lognormal_distribution<double>(std::log(20e-6), 0.4)(r) *
                               (compared ? 1.05e9 : 1e9)) /
                    1e9;
         }},
        {"Integers2000x2500", 2000, 2500,
         [](std::mt19937_64 &r, bool compared) { return whole(r, 3000) + (compared ? 40 : 0); }},
        {"SignedZeros300x300", 300, 300,
         [](std::mt19937_64 &r, bool) { return whole(r, 2) == 0.0 ? -0.0 : 0.0; }},
        {"MostlyMinusInfinity300x300", 300, 300,
         [kHuge](std::mt19937_64 &r, bool compared) {
             return (whole(r, 10) == 0.0 ? -kHuge : kHuge) * (compared ? -1.0 : 1.0);
         }},
        {"Overflowing250x250", 250, 250,
         [kHuge](std::mt19937_64 &r, bool compared) {
             return (whole(r, 2) == 0.0 ? -kHuge : kHuge) * (compared ? 1.0 : -1.0);
         }},
    };
    std::mt19937_64 random(28);
    for (const RandomCase &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<double> baseline = drawn(c, c.m, false, random);
        const std::vector<double> compared = drawn(c, c.n, true, random);
        std::vector<double> all;
        all.reserve(c.m * c.n);
        for (const double y : compared) {
            for (const double x : baseline) {
                all.push_back(y - x);
            }
        }
        std::sort(all.begin(), all.end());
        const std::uint64_t pairs = all.size();
        const auto at = [&all](std::uint64_t rank) { return all[rank - 1]; };
        const std::uint64_t middle = (pairs + 1) / 2;
        const double median = at(middle);
        const double next = pairs % 2 == 0 ? at(middle + 1) : median;
        const double mean = (median + next) / 2.0;

        const std::optional<ShiftEstimate> estimate = hodgesLehmannShift(baseline, compared);
        ASSERT_TRUE(estimate);
        EXPECT_EQ(estimate->shift, std::isfinite(mean) ? mean : median / 2.0 + next / 2.0);
        // With one value on a side there is no interval (k < 1).
        const std::optional<std::uint64_t> k = shiftIntervalRank(c.m, c.n);
        ASSERT_EQ(estimate->ci95.has_value(), k.has_value());
        std::vector<std::uint64_t> ranks{1, middle, middle + 1, pairs / 3, pairs};
        if (k) {
            EXPECT_EQ(estimate->ci95->low, at(*k));
            EXPECT_EQ(estimate->ci95->high, at(pairs + 1 - *k));
            ranks.insert(ranks.end(), {*k, *k + 1, pairs - *k, pairs + 1 - *k});
        }
        // Where few values differ, also the ranks either side of each step between
        // them: the last below a value with many copies, and its first.
        std::vector<std::uint64_t> steps;
        for (std::uint64_t rank = 1; rank < pairs; ++rank) {
            if (at(rank) != at(rank + 1)) {
                steps.insert(steps.end(), {rank, rank + 1});
            }
        }
        if (steps.size() <= 40) {
            ranks.insert(ranks.end(), steps.begin(), steps.end());
        }
        for (const std::uint64_t rank : ranks) {
            EXPECT_EQ(differenceAtRank(baseline, compared, rank), at(rank)) << "rank " << rank;
        }
    }
}

TEST(ShiftIntervalRank, BelowOneUntilEnoughValues)
{
    for (const nlohmann::json &c : fixtureCases("shift_ranks")) {
        const auto m = c.at("m").get<std::uint64_t>();
        const auto n = c.at("n").get<std::uint64_t>();
        SCOPED_TRACE(std::to_string(m) + " by " + std::to_string(n));
        EXPECT_EQ(shiftIntervalRank(m, n), optionalOf<std::uint64_t>(c.at("k")));
    }
}

TEST(HodgesLehmannShift, NoValuesOnASideHaveNoShift)
{
    EXPECT_FALSE(hodgesLehmannShift({}, {1.0}));
    EXPECT_FALSE(hodgesLehmannShift({1.0}, {}));
}

TEST(HodgesLehmannShift, RefusesUnsortedOrNonFiniteSamples)
{
    constexpr double kInf = std::numeric_limits<double>::infinity();
    EXPECT_THROW(hodgesLehmannShift({2.0, 1.0}, {1.0}), std::invalid_argument);
    EXPECT_THROW(hodgesLehmannShift({1.0}, {3.0, 2.0}), std::invalid_argument);
    EXPECT_THROW(hodgesLehmannShift({1.0, kInf}, {1.0}), std::invalid_argument);
    EXPECT_THROW(hodgesLehmannShift({1.0}, {std::numeric_limits<double>::quiet_NaN()}),
                 std::invalid_argument);
    EXPECT_THROW(differenceAtRank({1.0, 2.0}, {1.0}, 0), std::out_of_range);
    EXPECT_THROW(differenceAtRank({1.0, 2.0}, {1.0}, 3), std::out_of_range);
}

} // namespace
} // namespace rtsurvey
