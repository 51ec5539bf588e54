// SPDX-License-Identifier: MIT
// Tests of the projection as a whole: what it gives and refuses for samples whose
// values SciPy computed (fixtures/make_fixtures.py), and its JSON written, read back
// and compared with the projection the maxima give.
#include "fixture.h"
#include "projection.h"
#include "projectionjson.h"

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
using extremesfixture::sample;
using rtsurvey::Projection;

Projection projectSample(const std::string &name)
{
    return rtsurvey::projectExtremes(maxima(name), sample(name).at("block_s").get<double>());
}

class Projected : public testing::TestWithParam<std::string> {};

TEST_P(Projected, RefusesExactlyWhenAnIndependentCheckFailsAndReportsEveryCheck)
{
    const nlohmann::json &c = sample(GetParam());
    const Projection projection = projectSample(GetParam());
    const std::optional<std::string> expected =
        c.at("refused").is_null() ? std::nullopt
                                  : std::optional<std::string>(c.at("refused").get<std::string>());
    EXPECT_EQ(projection.refused, expected);
    EXPECT_EQ(projection.n, c.at("maxima").size());
    const nlohmann::json &checks = c.at("checks");
    ASSERT_TRUE(projection.checks.ljungBox && projection.checks.mannKendall &&
                projection.checks.ks);
    EXPECT_NEAR(projection.checks.ljungBox->q, checks.at("ljung_box").at("q").get<double>(),
                1e-9 * checks.at("ljung_box").at("q").get<double>());
    EXPECT_EQ(projection.checks.mannKendall->s,
              checks.at("mann_kendall").at("s").get<std::int64_t>());
    // The distance from the project's own fit, near the independent one.
    EXPECT_NEAR(projection.checks.ks->d, checks.at("ks").at("d").get<double>(), 1e-4);
    ASSERT_TRUE(projection.gev);
    const double loglik = c.at("fit").at("loglik").get<double>();
    EXPECT_GE(projection.gev->logLikelihood, loglik - 1e-6 * std::fabs(loglik));
    EXPECT_EQ(projection.levels.empty(), projection.refused.has_value());
}

INSTANTIATE_TEST_SUITE_P(Samples, Projected,
                         testing::Values("gumbel", "frechet", "bounded", "n29", "trend",
                                         "autocorrelated", "mixture", "ties"));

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
        ASSERT_EQ(projection.levels.size(), intervals.size()) << name;
        const double blockS = c.at("block_s").get<double>();
        for (std::size_t i = 0; i < projection.levels.size(); ++i) {
            const rtsurvey::ProjectionLevel &level = projection.levels[i];
            EXPECT_EQ(level.periodS.has_value(), i >= 3);
            if (level.periodS) {
                EXPECT_EQ(level.perRunP, blockS / *level.periodS);
            }
            EXPECT_DOUBLE_EQ(level.perRunP, intervals[i].at("p").get<double>());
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
        EXPECT_EQ(projection.levels.size(), 3 + periods.size());
    }
}

TEST(Projection, AllEqualMaximaAreRefusedWithTheChecksTheyAllow)
{
    const Projection projection = rtsurvey::projectExtremes(std::vector<double>(40, 5e-5), 10);
    EXPECT_EQ(projection.refused, "the maxima are all equal; there is no spread to fit");
    EXPECT_FALSE(projection.gev);
    EXPECT_FALSE(projection.checks.ljungBox);
    ASSERT_TRUE(projection.checks.mannKendall);
    EXPECT_EQ(projection.checks.mannKendall->p, 1.0);
    EXPECT_FALSE(projection.checks.ks);
}

TEST(Projection, FewMaximaGiveTheChecksTheyAllow)
{
    const Projection none = rtsurvey::projectExtremes({}, 10);
    EXPECT_EQ(none.refused, "0 maxima; the projection needs at least 30");
    EXPECT_FALSE(none.checks.mannKendall);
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
    bad[7] = std::numeric_limits<double>::infinity();
    EXPECT_THROW(rtsurvey::projectExtremes(bad, 10), std::invalid_argument);
}

TEST(ProjectionJson, HasTheRecordsShape)
{
    const nlohmann::json j = rtsurvey::projectionToJson(projectSample("gumbel"));
    const nlohmann::json shape = {{"n", 0},
                                  {"block_s", 0},
                                  {"gev", {{"mu_s", 0}, {"sigma_s", 0}, {"xi", 0}}},
                                  {"loglik", 0},
                                  {"checks",
                                   {{"ljung_box", {{"lags", 0}, {"q", 0}, {"p", 0}}},
                                    {"mann_kendall", {{"s", 0}, {"z", 0}, {"p", 0}}},
                                    {"ks", {{"d", 0}, {"p", 0}}}}},
                                  {"levels", nlohmann::json::array()},
                                  {"refused", nullptr}};
    // The same members at every level of the object, and nothing more.
    const auto keys = [](const nlohmann::json &object) {
        std::vector<std::string> names;
        for (const auto &item : object.items()) {
            names.push_back(item.key());
        }
        return names;
    };
    EXPECT_EQ(keys(j), keys(shape));
    EXPECT_EQ(keys(j.at("gev")), keys(shape.at("gev")));
    for (const char *check : {"ljung_box", "mann_kendall", "ks"}) {
        EXPECT_EQ(keys(j.at("checks").at(check)), keys(shape.at("checks").at(check))) << check;
    }
    EXPECT_TRUE(j.at("n").is_number_unsigned());
    EXPECT_TRUE(j.at("checks").at("mann_kendall").at("s").is_number_integer());
    ASSERT_EQ(j.at("levels").size(), 6U);
    EXPECT_EQ(keys(j.at("levels")[0]),
              (std::vector<std::string>{"ci95", "latency_s", "per_run_p"}));
    EXPECT_EQ(keys(j.at("levels")[3]), (std::vector<std::string>{"ci95", "latency_s", "period_s"}));
    EXPECT_EQ(j.at("levels")[0].at("per_run_p"), 1e-3);
    EXPECT_EQ(j.at("levels")[4].at("period_s"), 86400.0);
    EXPECT_TRUE(j.at("refused").is_null());

    const nlohmann::json refused = rtsurvey::projectionToJson(projectSample("trend"));
    EXPECT_TRUE(refused.at("levels").is_null());
    EXPECT_TRUE(refused.at("refused").is_string());
    EXPECT_TRUE(refused.at("gev").is_object());
}

TEST(ProjectionJson, ReadsBackWhatItWrote)
{
    for (const std::string name : {"gumbel", "mixture", "n29"}) {
        const Projection projection = projectSample(name);
        const Projection read = rtsurvey::projectionFromJson(
            nlohmann::json::parse(rtsurvey::projectionToJson(projection).dump()));
        EXPECT_EQ(rtsurvey::projectionDifference(read, projection, 0.0), std::nullopt) << name;
        EXPECT_EQ(rtsurvey::projectionToJson(read), rtsurvey::projectionToJson(projection));
    }
}

TEST(ProjectionJson, NamesWhereAStoredProjectionIsNotTheOneTheRunsGive)
{
    const Projection runs = projectSample("gumbel");
    const nlohmann::json written = rtsurvey::projectionToJson(runs);
    // Within the tolerance: the same.
    nlohmann::json close = written;
    close["levels"][4]["latency_s"] = written["levels"][4]["latency_s"].get<double>() * (1 + 1e-8);
    EXPECT_EQ(rtsurvey::projectionDifference(rtsurvey::projectionFromJson(close), runs),
              std::nullopt);
    for (const auto &[edit, member] :
         std::vector<std::pair<std::function<void(nlohmann::json &)>, std::string>>{
             {[](nlohmann::json &j) {
                  j["levels"][4]["latency_s"] = j["levels"][4]["latency_s"].get<double>() * 1.001;
              },
              "levels[4].latency_s: "},
             {[](nlohmann::json &j) { j["levels"][2]["ci95"][1] = 1.0; }, "levels[2].ci95[1]: "},
             {[](nlohmann::json &j) { j["gev"]["xi"] = j["gev"]["xi"].get<double>() + 1e-3; },
              "gev.xi: "},
             {[](nlohmann::json &j) { j["checks"]["mann_kendall"]["s"] = 3; },
              "checks.mann_kendall.s: 3 stored"},
             {[](nlohmann::json &j) { j["n"] = 121; }, "n: 121 stored, 120 from the runs"},
             {[](nlohmann::json &j) {
                  j["refused"] = "no trend: Mann-Kendall p 0.01 < 0.05";
                  j["levels"] = nullptr;
              },
              "refused: no trend: Mann-Kendall p 0.01 < 0.05 stored, null from the runs"},
             {[](nlohmann::json &j) { j["levels"].erase(5); }, "levels: 5 stored, 6 from the runs"},
         }) {
        nlohmann::json stored = written;
        edit(stored);
        const std::optional<std::string> difference =
            rtsurvey::projectionDifference(rtsurvey::projectionFromJson(stored), runs);
        ASSERT_TRUE(difference) << member;
        EXPECT_EQ(difference->rfind(member, 0), 0U) << *difference;
    }
}

TEST(ProjectionJson, RefusesARecordOfTheWrongShapeNamingTheMember)
{
    const nlohmann::json written = rtsurvey::projectionToJson(projectSample("gumbel"));
    for (const auto &[edit, message] :
         std::vector<std::pair<std::function<void(nlohmann::json &)>, std::string>>{
             {[](nlohmann::json &j) { j.erase("n"); }, "the projection has no n"},
             {[](nlohmann::json &j) { j["gev"].erase("sigma_s"); },
              "the projection has no gev.sigma_s"},
             {[](nlohmann::json &j) { j["checks"]["ks"]["p"] = "0.5"; },
              "the projection's checks.ks.p is not a number"},
             {[](nlohmann::json &j) { j["checks"]["mann_kendall"]["s"] = 1.5; },
              "the projection's checks.mann_kendall.s is not an integer"},
             {[](nlohmann::json &j) { j["loglik"] = nullptr; },
              "the projection has one of gev and loglik without the other"},
             {[](nlohmann::json &j) { j["levels"] = nullptr; }, "the projection has no levels"},
             {[](nlohmann::json &j) { j["levels"][1]["period_s"] = 60; },
              "the projection's levels[1]. has not one of per_run_p and period_s"},
             {[](nlohmann::json &j) { j["levels"][0]["per_run_p"] = 1.0; },
              "the projection's levels[0]. is not of a probability between 0 and 1"},
             {[](nlohmann::json &j) { j["levels"][3]["period_s"] = 5.0; },
              "the projection's levels[3]. is not of a probability between 0 and 1"},
             {[](nlohmann::json &j) { j["levels"][0]["ci95"] = {1.0}; },
              "the projection's levels[0].ci95 is not [low, high]"},
             {[](nlohmann::json &j) { j["refused"] = 3; },
              "the projection's refused is neither null nor a reason"},
         }) {
        nlohmann::json bad = written;
        edit(bad);
        try {
            rtsurvey::projectionFromJson(bad);
            ADD_FAILURE() << "read: " << message;
        } catch (const std::invalid_argument &e) {
            EXPECT_EQ(std::string(e.what()), message);
        }
    }
}

} // namespace
