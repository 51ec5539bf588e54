// SPDX-License-Identifier: MIT
// What the survey tells a person as it goes: the progress line's time left, which
// counts cyclictest's runs at their length and counts down during a run; the
// expected length said at the start; the lines its stop signals write.
#include "progress.h"
#include "surveystart.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using rtsurvey::ProgressPlan;
using rtsurvey::ProgressPoint;

struct LeftCase {
    const char *name;
    std::vector<std::string> programs;
    std::optional<double> durationSeconds;
    ProgressPoint point;
    std::string left;
};

ProgressPoint at(std::size_t done, std::optional<std::size_t> total, std::string program,
                 double elapsed, double runElapsed,
                 std::map<std::string, std::pair<std::size_t, double>, std::less<>> timed = {})
{
    ProgressPoint point;
    point.done = done;
    point.total = total;
    point.program = std::move(program);
    point.elapsedSeconds = elapsed;
    point.runElapsedSeconds = runElapsed;
    point.timed = std::move(timed);
    return point;
}

TEST(TimeLeft, CountsEachRunStillToMakeAndCountsDownDuringOne)
{
    const std::vector<std::string> two{"cyclemeter", "cyclictest"};
    const std::vector<LeftCase> cases{
        // cyclemeter's first run not timed yet: cyclictest's ten runs are known.
        {"NothingTimed", two, std::nullopt, at(0, 20, "cyclemeter", 0.0, 0.0),
         "at least 1 min 40 s left"},
        // The running cyclictest run's 7 s left, then 9 of each at 0.5 s and 10 s.
        {"InARun", two, std::nullopt, at(1, 20, "cyclictest", 3.5, 3.0, {{"cyclemeter", {1, 0.5}}}),
         "about 1 min 42 s left"},
        {"LaterInTheSameRun", two, std::nullopt,
         at(1, 20, "cyclictest", 9.5, 9.0, {{"cyclemeter", {1, 0.5}}}), "about 1 min 36 s left"},
        // A run longer than its length leaves none of it, never less.
        {"ARunOverItsLength", two, std::nullopt,
         at(1, 20, "cyclictest", 12.5, 12.0, {{"cyclemeter", {1, 0.5}}}), "about 1 min 35 s left"},
        // Timed runs take the place of the length given: 10.2 s each, 8 more of them.
        {"TimedRunsCount", two, std::nullopt,
         at(4, 20, "cyclemeter", 21.4, 0.0, {{"cyclemeter", {2, 1.0}}, {"cyclictest", {2, 20.4}}}),
         "about 1 min 26 s left"},
        {"TheLastRun", two, std::nullopt,
         at(19, 20, "cyclictest", 100.0, 4.0, {{"cyclemeter", {10, 5.0}}}), "about 6 s left"},
        {"DurationAlone", two, 3600.0, at(7, std::nullopt, "cyclictest", 600.0, 2.0),
         "about 50 min 0 s left"},
        {"DurationEndsFirst", two, 60.0,
         at(1, 20, "cyclictest", 10.0, 3.0, {{"cyclemeter", {1, 0.5}}}), "about 50 s left"},
        // What is known is less than the duration's end, which bounds the rest.
        {"DurationBoundsTheUnknown", two, 3600.0, at(0, 20, "cyclemeter", 0.0, 0.0),
         "at most 1 h 0 min left"},
        {"NothingKnown",
         {"cyclemeter"},
         std::nullopt,
         at(0, 10, "cyclemeter", 0.0, 0.0),
         "time left unknown"},
    };
    for (const LeftCase &c : cases) {
        ProgressPlan plan;
        plan.programs = c.programs;
        plan.durationSeconds = c.durationSeconds;
        plan.runSeconds.emplace("cyclictest", 10.0);
        EXPECT_EQ(rtsurvey::timeLeftText(plan, c.point), c.left) << c.name;
    }
}

struct LengthCase {
    const char *name;
    rtsurvey::SurveyOutlook outlook;
    std::string line;
};

TEST(ExpectedLength, SaysCyclictestsRunsAndWhatBoundsTheSurvey)
{
    const std::vector<std::string> all{"cyclemeter", "cyclemeter32", "fifoprobe", "cyclictest"};
    const std::string lead = "rtsurvey: expected length: ";
    const std::vector<LengthCase> cases{
        {"CyclictestAlone",
         {{"cyclictest"}, 10, std::nullopt, 10, 10},
         "about 1 min 40 s (10 runs of cyclictest, 10 s each)"},
        {"OneRun",
         {{"cyclictest"}, 1, std::nullopt, 30, 1},
         "about 30 s (1 run of cyclictest, 30 s each)"},
        {"EveryProgram",
         {all, 10, std::nullopt, 10, 10},
         "at least 1 min 40 s (10 repetitions: 10 cyclictest runs of 10 s each, and the other "
         "programs' runs on top)"},
        // Resumed after the cyclictest run of its first repetition.
        {"Resumed",
         {all, 4, std::nullopt, 10, 3},
         "at least 30 s (4 repetitions: 3 cyclictest runs of 10 s each, and the other programs' "
         "runs on top)"},
        {"NoCyclictest",
         {{"cyclemeter", "fifoprobe"}, 5, std::nullopt, std::nullopt, std::nullopt},
         "told by the progress line once the first runs are timed (5 repetitions of cyclemeter, "
         "fifoprobe)"},
        {"Duration",
         {all, std::nullopt, 8 * 3600.0, 10, std::nullopt},
         "about 8 h 0 min (--duration; the repetition under way then is finished, up to 10 s "
         "more for cyclictest)"},
        {"DurationWithoutCyclictest",
         {{"fifoprobe"}, std::nullopt, 90.0, std::nullopt, std::nullopt},
         "about 1 min 30 s (--duration; the repetition under way then is finished)"},
        {"DurationBeforeTheRepetitions",
         {{"cyclictest"}, 10, 30.0, 10, 10},
         "about 30 s (--duration; the repetition under way then is finished, up to 10 s more "
         "for cyclictest)"},
        {"RepetitionsMayEndFirst",
         {all, 10, 3600.0, 10, 10},
         "between 1 min 40 s and about 1 h 0 min (10 repetitions or --duration, whichever ends "
         "first)"},
        {"RepetitionsOfUnknownLength",
         {{"cyclemeter"}, 3, 3600.0, std::nullopt, std::nullopt},
         "at most about 1 h 0 min (3 repetitions or --duration, whichever ends first)"},
    };
    for (const LengthCase &c : cases) {
        EXPECT_EQ(rtsurvey::expectedLengthLine(c.outlook), lead + c.line + "\n") << c.name;
    }
}

TEST(StopNotices, SayWhatIsStoppedAndWhatIsKept)
{
    EXPECT_EQ(rtsurvey::firstStopNotice(true, true, false),
              "rtsurvey: stopping: no more runs are made, the one under way is ended "
              "(cyclictest's is asked to end, and keeps the samples it took), the load is "
              "stopped (which may take up to 5 s) and the files are written; a second Ctrl-C "
              "stops at once\n");
    // The progress line is cleared first.
    EXPECT_EQ(rtsurvey::firstStopNotice(false, false, true),
              "\r\033[Krtsurvey: stopping: no more runs are made, the one under way is ended and "
              "the files are written; a second Ctrl-C stops at once\n");
    EXPECT_EQ(rtsurvey::immediateStopNotice(std::string("/data/s.json.journal")),
              "rtsurvey: stopped at once: every run finished is kept in the journal "
              "/data/s.json.journal; rtsurvey recover /data/s.json.journal writes its survey "
              "file\n");
    // recover names the survey file after a journal only when its name ends in .journal.
    EXPECT_EQ(rtsurvey::immediateStopNotice(std::string("/data/soak\nlog")),
              "rtsurvey: stopped at once: every run finished is kept in the journal "
              "/data/soak\\nlog; rtsurvey recover /data/soak\\nlog --json FILE writes its survey "
              "file\n");
    EXPECT_EQ(rtsurvey::immediateStopNotice(std::nullopt),
              "rtsurvey: stopped at once: its runs were kept only in a journal with no name, "
              "which goes with it (--json FILE or --journal PATH keeps one)\n");
}

} // namespace
