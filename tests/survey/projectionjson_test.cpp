// SPDX-License-Identifier: MIT
// Tests of the projection's record in a survey file: its shape, read back as written,
// refused naming the member when it is of the wrong shape, and compared with the
// projection the maxima give (the samples of the extremes tests' fixture).
#include "fixture.h"
#include "projection.h"
#include "projectionjson.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using extremesfixture::maxima;
using extremesfixture::sample;
using rtsurvey::Projection;

// Projects named samples of maxima, turns the result into its JSON record and back, and checks
// both directions. The tests start from a record that is written correctly, then edit a copy of
// it: an edit that keeps the shape must be found by projectionDifference against the original
// projection, and one that breaks the shape must be refused by the reader. The two report places
// differently: the reader's messages start from the root name projection, the difference's from
// the member itself.
Projection projectSample(const std::string &name)
{
    return rtsurvey::projectExtremes(maxima(name), sample(name).at("block_s").get<double>());
}

// Reads a record under the root name "projection", which is why the messages expected below begin
// with it. A record of the wrong shape throws JsonFieldError.
Projection readRecord(const nlohmann::json &record)
{
    return rtsurvey::projectionFromJson(rtsurvey::CheckedJson(record, "projection"));
}

TEST(ProjectionJson, HasTheRecordsShape)
{
    const nlohmann::json j = rtsurvey::projectionToJson(projectSample("gumbel"));
    // A pattern of member names: the zeros and the empty array are never compared, just the keys.
    const nlohmann::json shape = {{"n", 0},
                                  {"block_s", 0},
                                  {"gev", {{"mu_s", 0}, {"sigma_s", 0}, {"xi", 0}}},
                                  {"loglik", 0},
                                  {"checks",
                                   {{"ljung_box", {{"lags", 0}, {"q", 0}, {"p", 0}}},
                                    {"mann_kendall", {{"s", 0}, {"z", 0}, {"p", 0}}},
                                    {"ks", {{"d", 0}, {"p", 0}, {"resolution_s", 0}}}}},
                                  {"levels", nlohmann::json::array()},
                                  {"refused", nullptr}};
    // The same members at every level of the object, and nothing more.
    const auto keys = [](const nlohmann::json &object) {
        // nlohmann's default object keeps its keys sorted, so two lists are equal whatever order
        // the members were written in. That is also why ci95 comes first in the lists below.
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
    // A count must be written as an integer; a value such as 120.0 would fail here.
    EXPECT_TRUE(j.at("n").is_number_unsigned());
    EXPECT_TRUE(j.at("checks").at("mann_kendall").at("s").is_number_integer());
    // The elements 0, 3 and 4 are read below, so the test stops if they are not there.
    ASSERT_EQ(j.at("levels").size(), 6U);
    EXPECT_EQ(keys(j.at("levels")[0]),
              (std::vector<std::string>{"ci95", "latency_s", "per_run_p"}));
    // From index 3 on a level is named by its period in place of its probability; a level has one
    // of the two.
    EXPECT_EQ(keys(j.at("levels")[3]), (std::vector<std::string>{"ci95", "latency_s", "period_s"}));
    EXPECT_EQ(j.at("levels")[0].at("per_run_p"), 1e-3);
    EXPECT_EQ(j.at("levels")[4].at("period_s"), 86400.0);
    EXPECT_TRUE(j.at("refused").is_null());

    // A refusal takes away the levels but not the fit: gev stays an object, so a reader can see
    // what was refused.
    const nlohmann::json refused = rtsurvey::projectionToJson(projectSample("trend"));
    EXPECT_TRUE(refused.at("levels").is_null());
    EXPECT_TRUE(refused.at("refused").is_string());
    EXPECT_TRUE(refused.at("gev").is_object());
}

TEST(ProjectionJson, ReadsBackWhatItWrote)
{
    for (const std::string name : {"gumbel", "mixture", "n29"}) {
        const Projection projection = projectSample(name);
        // Goes through text, not just the JSON object, so a loss of digits in writing would show.
        const Projection read =
            readRecord(nlohmann::json::parse(rtsurvey::projectionToJson(projection).dump()));
        // A tolerance of 0 asks for the same doubles. That can hold because nlohmann writes enough
        // digits for a double to read back unchanged.
        EXPECT_EQ(rtsurvey::projectionDifference(read, projection, 0.0), std::nullopt) << name;
        // Compares the two as whole records as well, which would catch a member that
        // projectionDifference does not look at.
        EXPECT_EQ(rtsurvey::projectionToJson(read), rtsurvey::projectionToJson(projection));
    }
}

// Changes one place at a time and expects the difference to name it. A member's path comes first,
// then the stored value, then the one from the runs.
TEST(ProjectionJson, NamesWhereAStoredProjectionIsNotTheOneTheRunsGive)
{
    const Projection runs = projectSample("gumbel");
    const nlohmann::json written = rtsurvey::projectionToJson(runs);
    // Within the tolerance: the same.
    nlohmann::json close = written;
    // A relative change of 1e-8 passes under the default tolerance, while the factor 1.001 in the
    // first case below, a change of 1e-3, must not.
    close["levels"][4]["latency_s"] = written["levels"][4]["latency_s"].get<double>() * (1 + 1e-8);
    EXPECT_EQ(rtsurvey::projectionDifference(readRecord(close), runs), std::nullopt);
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
             {[](nlohmann::json &j) { j["checks"]["ks"]["resolution_s"] = 1e-6; },
              "checks.ks.resolution_s: 1e-06 stored, 0 from the runs"},
             {[](nlohmann::json &j) {
                  j["refused"] = "no trend: Mann-Kendall p 0.01 < 0.05";
                  // Without this the reader would throw, as a refused record must have null
                  // levels. The levels now differ as well, yet the refusal is what must be
                  // reported.
                  j["levels"] = nullptr;
              },
              "refused: no trend: Mann-Kendall p 0.01 < 0.05 stored, null from the runs"},
             {[](nlohmann::json &j) { j["levels"].erase(5); }, "levels: 5 stored, 6 from the runs"},
         }) {
        // Edits a copy, so that a case starts from the record as written.
        nlohmann::json stored = written;
        edit(stored);
        const std::optional<std::string> difference =
            rtsurvey::projectionDifference(readRecord(stored), runs);
        // Stops before the optional is dereferenced below, naming the case by its member.
        ASSERT_TRUE(difference) << member;
        // rfind with position 0 tests whether the message starts with the member. What follows may
        // hold fitted numbers, which most cases leave unchecked.
        EXPECT_EQ(difference->rfind(member, 0), 0U) << *difference;
    }
}

// Spoils one thing in a valid record at a time, so the message can have no other cause. Where two
// members contradict each other, the error names the object that holds them, as for gev and
// loglik, or the one that has to give way, as for levels beside a refusal.
TEST(ProjectionJson, RefusesARecordOfTheWrongShapeNamingTheMember)
{
    const nlohmann::json written = rtsurvey::projectionToJson(projectSample("gumbel"));
    // The bound on S follows from the record's own n: 120 × 119 / 2 = 7140 pairs, so -7141 is one
    // too far.
    for (const auto &[edit, message] :
         std::vector<std::pair<std::function<void(nlohmann::json &)>, std::string>>{
             {[](nlohmann::json &j) { j.erase("n"); }, "projection.n: missing"},
             {[](nlohmann::json &j) { j["gev"].erase("sigma_s"); },
              "projection.gev.sigma_s: missing"},
             {[](nlohmann::json &j) { j["block_s"] = 0; },
              "projection.block_s: expected a positive duration, got 0"},
             {[](nlohmann::json &j) { j["checks"]["ks"]["p"] = "0.5"; },
              "projection.checks.ks.p: expected a number, got \"0.5\""},
             {[](nlohmann::json &j) { j["checks"]["ks"].erase("resolution_s"); },
              "projection.checks.ks.resolution_s: missing"},
             {[](nlohmann::json &j) { j["checks"]["ks"]["resolution_s"] = -1e-6; },
              "projection.checks.ks.resolution_s: expected a unit of 0 or more seconds, got "
              "-1e-06"},
             // 120 maxima make 7140 pairs, the most |S| can be.
             {[](nlohmann::json &j) { j["checks"]["mann_kendall"]["s"] = 1.5; },
              "projection.checks.mann_kendall.s: expected an integer from -7140 to 7140, got 1.5"},
             {[](nlohmann::json &j) { j["checks"]["mann_kendall"]["s"] = -7141; },
              "projection.checks.mann_kendall.s: expected an integer from -7140 to 7140, got "
              "-7141"},
             {[](nlohmann::json &j) { j["checks"]["ljung_box"]["lags"] = 0; },
              "projection.checks.ljung_box.lags: expected an integer from 1 to 1000, got 0"},
             {[](nlohmann::json &j) { j["loglik"] = nullptr; },
              "projection: one of gev and loglik without the other"},
             {[](nlohmann::json &j) { j["levels"] = nullptr; },
              "projection.levels: expected the levels of a projection not refused, got null"},
             {[](nlohmann::json &j) { j["levels"][1]["period_s"] = 60; },
              "projection.levels[1]: both per_run_p and period_s"},
             {[](nlohmann::json &j) { j["levels"][1].erase("per_run_p"); },
              "projection.levels[1]: neither per_run_p nor period_s"},
             {[](nlohmann::json &j) { j["levels"][0]["per_run_p"] = 1.0; },
              "projection.levels[0].per_run_p: expected a probability between 0 and 1, got 1.0"},
             {[](nlohmann::json &j) { j["levels"][3]["period_s"] = 5.0; },
              "projection.levels[3].period_s: expected a period longer than a block, got 5.0"},
             {[](nlohmann::json &j) { j["levels"][0]["ci95"] = {1.0}; },
              "projection.levels[0].ci95: expected [low, high], got an array of 1 element"},
             {[](nlohmann::json &j) { j["refused"] = 3; },
              "projection.refused: expected a string or null, got 3"},
             {[](nlohmann::json &j) { j["refused"] = "trend"; },
              "projection.levels: expected null where the projection is refused, got an array "
              "of 6 elements"},
         }) {
        nlohmann::json bad = written;
        edit(bad);
        try {
            readRecord(bad);
            // Reached when the bad record is read without an error; the expected message tells
            // which case it was.
            ADD_FAILURE() << "read: " << message;
        } catch (const rtsurvey::JsonFieldError &e) {
            // The whole message must match, unlike the prefix test above, since the values in it
            // come from the edit and not from a fit.
            EXPECT_EQ(std::string(e.what()), message);
        }
    }
}

} // namespace
