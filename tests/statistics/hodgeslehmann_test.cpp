// SPDX-License-Identifier: MIT
// Tests of the Hodges-Lehmann shift: against every difference enumerated and sorted
// by the fixture's script (ties, one value on a side, k below 1, and samples whose
// m * n differences take the selection through many rounds), and the input refused.
#include "hodgeslehmann.h"

#include "fixture.h"

#include <limits>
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
