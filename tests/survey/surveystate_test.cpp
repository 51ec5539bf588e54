// SPDX-License-Identifier: MIT
// Tests of a survey's state in words: how it ended (complete, stopped, recovered, a
// journal with or without its end line), its resumptions, and its budget's verdict.
#include "latencylimit.h"
#include "surveystate.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <functional>

namespace rtsurvey {
namespace {

// Builds small surveys in memory, sets only the fields that a sentence depends on, and compares
// the returned text with the exact wording. The ending cases run from a table, each on a survey of
// its own, while the resumption, budget and projection tests change one object step by step, so
// the order of their statements matters. Only the projection test reads from disk, taking its
// maxima from a JSON fixture.
struct EndCase {
    const char *name;
    std::function<void(Survey &)> make;
    const char *expected;
};

TEST(SurveyState, SaysHowTheSurveyEnded)
{
    // A survey left untouched counts as complete. The journal wording depends on journalEnded
    // having been set at all: false means no end line, true adds "read from its journal".
    const std::vector<EndCase> cases{
        {"file", [](Survey &) {}, "complete"},
        {"stopped", [](Survey &s) { s.interrupted = "SIGINT"; }, "stopped by a signal (SIGINT)"},
        {"recovered",
         [](Survey &s) {
             s.recovered = true;
             s.lastRunEnded = "2026-12-21T01:02:03Z";
         },
         "recovered from the journal of a survey that died (rtsurvey recover); its last run "
         "ended 2026-12-21T01:02:03Z"},
        {"recovered of no run", [](Survey &s) { s.recovered = true; },
         "recovered from the journal of a survey that died (rtsurvey recover); no run had "
         "ended"},
        {"journal running",
         [](Survey &s) {
             s.journalEnded = false;
             s.lastRunEnded = "2026-12-21T01:02:03Z";
         },
         "not finished: read from a journal with no end line, so its survey is still running "
         "or died (rtsurvey recover makes its file); its last run ended 2026-12-21T01:02:03Z"},
        {"journal stopped",
         [](Survey &s) {
             s.journalEnded = true;
             s.interrupted = "SIGTERM";
         },
         "stopped by a signal (SIGTERM), read from its journal"},
        {"journal complete", [](Survey &s) { s.journalEnded = true; },
         "complete, read from its journal"},
    };
    for (const EndCase &c : cases) {
        Survey survey;
        c.make(survey);
        EXPECT_EQ(endedText(survey), c.expected) << c.name;
    }
}

TEST(SurveyState, ListsEachResumption)
{
    Survey survey;
    EXPECT_TRUE(resumedTexts(survey).empty());
    // Both gaps are exact in binary, so the text shows 12.5 and 0.25 with no rounding digits. The
    // texts keep the order of the list.
    survey.resumptions = {{"2026-12-21T01:00:00Z", 12.5}, {"2026-12-21T02:00:00Z", 0.25}};
    EXPECT_EQ(
        resumedTexts(survey),
        (std::vector<std::string>{"resumed at 2026-12-21T01:00:00Z, 12.5 s after its last run",
                                  "resumed at 2026-12-21T02:00:00Z, 0.25 s after its last run"}));
}

TEST(SurveyState, BudgetIsOverWhereASampleReachedIt)
{
    Survey survey;
    EXPECT_FALSE(budgetText(survey));
    LatencyLimit limit;
    limit.limitS = 0.0001;
    limit.samples = 1000;
    // finishLimit comes after the counts are set and before limitVerdict or budgetText reads the
    // limit, and it runs again once the counts change.
    finishLimit(limit);
    survey.limit = limit;
    // The expected text drops the last character of limitVerdict, so the two wordings are tied
    // together except for that ending.
    EXPECT_EQ(budgetText(survey),
              "within budget: " + limitVerdict(limit).substr(0, limitVerdict(limit).size() - 1));
    limit.exceedingSamples = 1;
    limit.exceedingRuns = 1;
    finishLimit(limit);
    // The survey holds its own copy, so the changed limit has to be assigned again.
    survey.limit = limit;
    // rfind with position 0 matches only at the start, so this checks the prefix and leaves the
    // rest of the sentence free. The 0.0001 s limit reads as 100 µs.
    EXPECT_EQ(budgetText(survey)->rfind("over budget: limit 100 µs: 1 sample in 1 run", 0), 0U)
        << *budgetText(survey);
}

// The day's level of the projection fixture's 40 maxima of 10 s, as SciPy gives it
// (fixtures/projection, with the script that made it), and a refusal with its reason.
TEST(SurveyState, ProjectedDaysLevelWithItsInterval)
{
    std::ifstream in(std::string(RTC_SURVEY_FIXTURES) + "/projection/projection.json");
    const nlohmann::json fixture = nlohmann::json::parse(in);
    ProgramSurvey program;
    program.name = "cyclictest";
    program.commandLine = {"cyclictest", "--duration=10"};
    for (const double maximum : fixture["maxima"].get<std::vector<double>>()) {
        RunResult run;
        run.status = RunStatus::Ok;
        run.metrics = unknownMetrics("cyclictest");
        run.metrics["latency_max_s"] = maximum;
        program.runs.push_back(run);
    }
    EXPECT_EQ(projectedDayText(program), "130 µs [90, 573] (projected from 40 maxima of 10 s)");
    // Dropping the last 11 runs leaves 29 maxima, too few for a projection, and the text then
    // gives a reason in place of a level.
    program.runs.resize(29);
    EXPECT_EQ(projectedDayText(program)->rfind("no projection (", 0), 0U)
        << *projectedDayText(program);
    // A program with no latency maxima gets no text at all, which differs from a refusal.
    ProgramSurvey own;
    own.name = "fifoprobe";
    EXPECT_FALSE(projectedDayText(own));
}

} // namespace
} // namespace rtsurvey
