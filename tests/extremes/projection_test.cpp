// SPDX-License-Identifier: MIT
// Tests of the projection as a whole: what it gives and refuses for samples whose
// values SciPy computed (fixtures/make_fixtures.py).
#include "fixture.h"
#include "projection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using extremesfixture::maxima;
using extremesfixture::resolution;
using extremesfixture::sample;
using rtsurvey::Projection;

// Runs the projection end to end and checks its two outcomes, levels with intervals or a refusal
// with its reason. projectSample passes a stored sample with the block length and rounding unit
// kept beside it, so that the result can be held against the values stored for that input; the
// edge cases call projectExtremes directly. A refusal is part of the result and leaves in place
// the checks that could be made, whereas input that cannot be block maxima throws.
Projection projectSample(const std::string &name)
{
    return rtsurvey::projectExtremes(maxima(name), sample(name).at("block_s").get<double>(),
                                     resolution(name));
}

class Projected : public testing::TestWithParam<std::string> {};

TEST_P(Projected, RefusesExactlyWhenAnIndependentCheckFailsAndReportsEveryCheck)
{
    const nlohmann::json &c = sample(GetParam());
    const Projection projection = projectSample(GetParam());
    // A JSON null stands for a sample that must project. Otherwise the whole reason is compared,
    // so a change of its wording or of a printed number fails here as well.
    const std::optional<std::string> expected =
        c.at("refused").is_null() ? std::nullopt
                                  : std::optional<std::string>(c.at("refused").get<std::string>());
    EXPECT_EQ(projection.refused, expected);
    EXPECT_EQ(projection.n, c.at("maxima").size());
    const nlohmann::json &checks = c.at("checks");
    // The three checks must be there for every sample, also for n29, which is refused for its
    // count. ASSERT leaves the test before the dereferences below, which would be undefined on an
    // empty optional.
    ASSERT_TRUE(projection.checks.ljungBox && projection.checks.mannKendall &&
                projection.checks.ks);
    EXPECT_NEAR(projection.checks.ljungBox->q, checks.at("ljung_box").at("q").get<double>(),
                1e-9 * checks.at("ljung_box").at("q").get<double>());
    EXPECT_EQ(projection.checks.mannKendall->s,
              checks.at("mann_kendall").at("s").get<std::int64_t>());
    // The distance from the project's own fit, near the independent one.
    EXPECT_NEAR(projection.checks.ks->d, checks.at("ks").at("d").get<double>(), 1e-4);
    // A refusal does not remove the fit: samples that fail a check still carry their parameters
    // and log-likelihood.
    ASSERT_TRUE(projection.gev);
    const double loglik = c.at("fit").at("loglik").get<double>();
    EXPECT_GE(projection.gev->logLikelihood, loglik - 1e-6 * std::fabs(loglik));
    // Levels and a refusal exclude each other, and one of them is present: no caller may expect
    // levels beside a reason.
    EXPECT_EQ(projection.levels.empty(), projection.refused.has_value());
}

INSTANTIATE_TEST_SUITE_P(Samples, Projected,
                         testing::Values("gumbel", "frechet", "bounded", "n29", "trend",
                                         "autocorrelated", "mixture", "ties", "rounded"));

TEST(Projection, WholeMicrosecondsAreRefusedForTheirRoundingOnlyWhenTakenAsExact)
{
    const Projection asRounded = projectSample("rounded");
    EXPECT_EQ(asRounded.refused, std::nullopt);
    ASSERT_TRUE(asRounded.checks.ks);
    EXPECT_EQ(asRounded.checks.ks->resolution, 1e-6);
    // Without the third argument the same maxima are taken as exact, so the rounding unit is the
    // only difference in how the two are judged.
    const Projection asExact = rtsurvey::projectExtremes(maxima("rounded"), 10.0);
    ASSERT_TRUE(asExact.refused);
    // rfind with position 0 can match only at the start, which makes this a test of the prefix;
    // the p-value that follows is left open.
    EXPECT_EQ(asExact.refused->rfind("the fit: Kolmogorov-Smirnov p ", 0), 0U) << *asExact.refused;
    // The fit takes the values as they stand either way.
    ASSERT_TRUE(asRounded.gev && asExact.gev);
    EXPECT_EQ(asRounded.gev->parameters.mu, asExact.gev->parameters.mu);
}

TEST(Projection, RefusalsNameTheirCheck)
{
    // Each sample was made to fail one check: its name must be in the reason.
    for (const auto &[name, check] : std::vector<std::pair<std::string, std::string>>{
             {"n29", "29 maxima; the projection needs at least 30"},
             {"trend", "no trend: Mann-Kendall p "},
             {"autocorrelated", "independence: Ljung-Box p "},
             {"mixture", "the fit: Kolmogorov-Smirnov p "}}) {
        const Projection projection = projectSample(name);
        ASSERT_TRUE(projection.refused) << name;
        EXPECT_NE(projection.refused->find(check), std::string::npos) << *projection.refused;
    }
}

TEST(Projection, LevelsAreTheFormulaAtTheFitWithTheProfileIntervals)
{
    for (const std::string name : {"gumbel", "frechet", "bounded"}) {
        const nlohmann::json &c = sample(name);
        const Projection projection = projectSample(name);
        ASSERT_FALSE(projection.refused) << *projection.refused;
        const nlohmann::json &intervals = c.at("intervals");
        // Must hold before the loop, which uses one index for both lists and relies on their
        // having the same order.
        ASSERT_EQ(projection.levels.size(), intervals.size()) << name;
        const double blockS = c.at("block_s").get<double>();
        for (std::size_t i = 0; i < projection.levels.size(); ++i) {
            const rtsurvey::ProjectionLevel &level = projection.levels[i];
            // The first three levels are given by probability alone; from index 3 on each belongs
            // to a period.
            EXPECT_EQ(level.periodS.has_value(), i >= 3);
            if (level.periodS) {
                // The probability per run is the block over the period: with blocks of 10 s, a day
                // gives 10 / 86400, about 1.157e-4. The same division is done here, so the
                // equality can be exact.
                EXPECT_EQ(level.perRunP, blockS / *level.periodS);
            }
            // The stored probability was computed by another program, so a difference of a few
            // last places is allowed.
            EXPECT_DOUBLE_EQ(level.perRunP, intervals[i].at("p").get<double>());
            // Exact again: the level must be what gevReturnLevel gives for these very parameters
            // and this probability, not a value found another way.
            EXPECT_EQ(level.latencyS,
                      rtsurvey::gevReturnLevel(projection.gev->parameters, level.perRunP));
            EXPECT_LT(level.ci95.low, level.latencyS);
            EXPECT_GT(level.ci95.high, level.latencyS);
            const double low = intervals[i].at("ci95")[0].get<double>();
            const double high = intervals[i].at("ci95")[1].get<double>();
            EXPECT_NEAR(level.ci95.low, low, 1e-4 * low) << name << " " << i;
            EXPECT_NEAR(level.ci95.high, high, 1e-4 * high) << name << " " << i;
        }
    }
}

TEST(Projection, LeavesOutThePeriodsNoLongerThanABlock)
{
    const std::vector<double> x = maxima("gumbel");
    // A period is kept only if it is longer than the block. For blocks of 3600 s the hour would
    // have probability 3600 / 3600 = 1, which gevReturnLevel refuses, and for 7200 s it would be
    // 2. Blocks of 400 days, 34560000 s, outlast even the year of 31536000 s, so no period
    // remains.
    for (const auto &[blockS, periods] :
         std::vector<std::pair<double, std::vector<double>>>{{1.0, {3600, 86400, 31536000}},
                                                             {3600.0, {86400, 31536000}},
                                                             {7200.0, {86400, 31536000}},
                                                             {86400.0 * 400, {}}}) {
        const Projection projection = rtsurvey::projectExtremes(x, blockS);
        ASSERT_FALSE(projection.refused) << *projection.refused;
        std::vector<double> given;
        for (const rtsurvey::ProjectionLevel &level : projection.levels) {
            if (level.periodS) {
                given.push_back(*level.periodS);
                EXPECT_LT(level.perRunP, 1.0);
            }
        }
        EXPECT_EQ(given, periods) << blockS;
        // The three levels without a period do not depend on the block, so they are there even
        // when every period is left out.
        EXPECT_EQ(projection.levels.size(), 3 + periods.size());
    }
}

TEST(Projection, AllEqualMaximaAreRefusedWithTheChecksTheyAllow)
{
    // Forty values are above the minimum of 30, so the refusal can come only from the missing
    // spread.
    const Projection projection = rtsurvey::projectExtremes(std::vector<double>(40, 5e-5), 10);
    EXPECT_EQ(projection.refused, "the maxima are all equal; there is no spread to fit");
    EXPECT_FALSE(projection.gev);
    // ljungBox throws for equal values, so its result is left empty here rather than the exception
    // reaching the caller. Mann-Kendall is defined for them, with S = 0 and p = 1, while
    // Kolmogorov-Smirnov has no fitted distribution to compare with.
    EXPECT_FALSE(projection.checks.ljungBox);
    ASSERT_TRUE(projection.checks.mannKendall);
    EXPECT_EQ(projection.checks.mannKendall->p, 1.0);
    EXPECT_FALSE(projection.checks.ks);
}

TEST(Projection, FewMaximaGiveTheChecksTheyAllow)
{
    // No maxima at all is a refusal, not an exception, and leaves even Mann-Kendall out, which
    // needs more than one value.
    const Projection none = rtsurvey::projectExtremes({}, 10);
    EXPECT_EQ(none.refused, "0 maxima; the projection needs at least 30");
    EXPECT_FALSE(none.checks.mannKendall);
    // Four values lie between the needs of the two checks: ljungBox refuses that many, mannKendall
    // accepts them.
    const Projection four = rtsurvey::projectExtremes({5e-5, 6e-5, 5.5e-5, 7e-5}, 10);
    EXPECT_EQ(four.refused, "4 maxima; the projection needs at least 30");
    EXPECT_FALSE(four.checks.ljungBox);
    EXPECT_TRUE(four.checks.mannKendall);
}

TEST(Projection, RefusesInputThatIsNotMaximaOfBlocks)
{
    const std::vector<double> x = maxima("gumbel");
    for (const double blockS : {0.0, -10.0, std::numeric_limits<double>::infinity(),
                                std::numeric_limits<double>::quiet_NaN()}) {
        EXPECT_THROW(rtsurvey::projectExtremes(x, blockS), std::invalid_argument) << blockS;
    }
    std::vector<double> bad = x;
    // Index 7 exists because this sample projects elsewhere without refusal, which takes at least
    // 30 maxima. One infinity among finite values must be enough to throw.
    bad[7] = std::numeric_limits<double>::infinity();
    EXPECT_THROW(rtsurvey::projectExtremes(bad, 10), std::invalid_argument);
    // Exact maxima are not whole microseconds; nor is a negative unit one.
    EXPECT_THROW(rtsurvey::projectExtremes(x, 10, 1e-6), std::invalid_argument);
    // The rounded sample is used because its maxima are accepted with the unit 1e-6, so only the
    // sign can cause the exception.
    EXPECT_THROW(rtsurvey::projectExtremes(maxima("rounded"), 10, -1e-6), std::invalid_argument);
}

} // namespace
