// SPDX-License-Identifier: MIT
// Tests of the soak over time: cyclictest's per-run maximum and p99.9 drawn against
// the time since the start where every run says when it started, else against the
// run's number; runs that did not complete left out; drawn by the real gnuplot.
#include "child_limit.h"
#include "plot.h"
#include "plottime.h"
#include "survey_samples.h"
#include "tally.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using samples::makeSurvey;
using samples::series;

// A cyclictest run: its number, status, maximum and p99.9 in µs, when it started.
struct LatencyRun {
    int repetition;
    // Only Ok lets maxUs and p999Us reach the run; with another status both are ignored, so the
    // cases write 0 there.
    rtsurvey::RunStatus status;
    double maxUs;
    double p999Us;
    // Seconds since the survey's start; nullopt means the run does not say, and one such run is
    // enough to move the whole picture to the run-number axis.
    std::optional<double> startedS;
};

// Builds a survey of two programs: a fixed cyclemeter, which must not leak into the latency data,
// and a cyclictest with one result for each entry of runs, in the order given.
rtsurvey::Survey withRuns(const std::string &host, const std::vector<LatencyRun> &runs)
{
    rtsurvey::Survey survey =
        makeSurvey({{"cyclemeter", {{"cycles", series(51000, 13, 3)}}}}, host);
    rtsurvey::ProgramSurvey program;
    program.name = "cyclictest";
    for (const LatencyRun &made : runs) {
        rtsurvey::RunResult run;
        run.repetition = made.repetition;
        run.status = made.status;
        // Every run starts with its metrics unknown, so one that did not complete keeps no latency
        // at all rather than a 0 that could be drawn as a point.
        run.metrics = rtsurvey::unknownMetrics("cyclictest");
        if (made.status == rtsurvey::RunStatus::Ok) {
            // Metrics are held in seconds while the plotted data is in µs: a maxUs of 12 is stored
            // as 12e-6 and expected back as 12.
            run.metrics["latency_max_s"] = made.maxUs * 1e-6;
            run.metrics["latency_p999_s"] = made.p999Us * 1e-6;
        }
        run.startedSeconds = made.startedS;
        program.runs.push_back(run);
    }
    // cyclictest goes in last; the tally test reaches it with programs.back() and depends on this
    // order.
    survey.programs.push_back(program);
    return survey;
}

std::string colourOf(std::size_t survey)
{
    return survey == 0 ? "#aa0000" : "#00aa00";
}

// Legends count from 1 although surveys are indexed from 0, so index 1 reads survey2, in step with
// the headings in the data.
std::string legendOf(std::size_t survey)
{
    return "survey" + std::to_string(survey + 1);
}

// Calls latencyOverTime with the fixed colours and legends. The block is the gnuplot index of the
// part's first data block, 0 when the part stands alone.
rtsurvey::PlotPart partOf(const std::vector<rtsurvey::Survey> &surveys, std::size_t block = 0)
{
    const std::optional<rtsurvey::PlotPart> part =
        rtsurvey::latencyOverTime(surveys, block, colourOf, legendOf);
    // ASSERT_TRUE needs a function returning void, so a missing part is recorded as a failure here
    // and an empty one returned; the caller's own checks then fail instead of reading an empty
    // optional.
    EXPECT_TRUE(part.has_value());
    return part.value_or(rtsurvey::PlotPart{});
}

// Matches whole lines only. The newlines put around both strings let the first and last lines
// match too, and keep a line that merely begins with the wanted text from counting.
bool hasLine(const std::string &text, const std::string &line)
{
    return ("\n" + text + "\n").find("\n" + line + "\n") != std::string::npos;
}

constexpr auto kOk = rtsurvey::RunStatus::Ok;
constexpr auto kFailed = rtsurvey::RunStatus::Failed;

TEST(LatencyOverTime, WithoutStartsEachRunIsDrawnAtItsNumberAndOnlyCompletedOnes)
{
    // Run 3 failed; the second survey's maximum is far above its p99.9 (a burst).
    const rtsurvey::PlotPart part = partOf(
        {withRuns("alpha", {{1, kOk, 12, 8, std::nullopt},
                            {2, kOk, 30, 9, std::nullopt},
                            {3, kFailed, 0, 0, std::nullopt},
                            {4, kOk, 15, 8.5, std::nullopt}}),
         withRuns("beta", {{1, kOk, 11, 7, std::nullopt}, {2, kOk, 900, 7.5, std::nullopt}})},
        5);
    // The x value is the run's own number, so the failed run 3 leaves a gap and run 4 stays at 4.
    // The two empty lines after each block are what gnuplot needs to count them as separate
    // indexes.
    EXPECT_EQ(part.data, "# wake-up latency max over the survey, survey 1\n1 12\n2 30\n4 15\n\n\n"
                         "# wake-up latency p99.9 over the survey, survey 1\n1 8\n2 9\n4 8.5\n\n\n"
                         "# wake-up latency max over the survey, survey 2\n1 11\n2 900\n\n\n"
                         "# wake-up latency p99.9 over the survey, survey 2\n1 7\n2 7.5\n\n\n");
    EXPECT_TRUE(hasLine(part.script, "set xlabel 'run'")) << part.script;
    // 7 µs to 900 µs is wide: a logarithmic latency axis.
    EXPECT_TRUE(hasLine(part.script, "set ylabel 'latency (µs, log scale)'")) << part.script;
    EXPECT_TRUE(hasLine(part.script, "set logscale y 10")) << part.script;
    // Blocks from the first given; each survey its colour, the p99.9 dashed.
    EXPECT_NE(part.script.find("plot datafile index 5 using 1:2 with linespoints pointtype 7 "
                               "pointsize 0.4 dashtype 1 lc rgb '#aa0000' title 'survey1 max'"),
              std::string::npos)
        << part.script;
    // Each survey takes two blocks, maximum then p99.9. Starting from 5, the first survey has 5
    // and 6, the second 7 and 8, so its p99.9 is index 8.
    EXPECT_NE(part.script.find("datafile index 8 using 1:2 with linespoints pointtype 7 "
                               "pointsize 0.4 dashtype 2 lc rgb '#00aa00' title 'survey2 p99.9'"),
              std::string::npos)
        << part.script;
}

struct AxisCase {
    const char *name;
    std::vector<double> starts; // of four runs, seconds since the survey's start
    std::string xlabel;
    std::string maxData; // the first survey's maximum block, after its heading
};

// GoogleTest looks for this name.
void PrintTo(const AxisCase &c, std::ostream *os) // NOLINT(readability-identifier-naming)
{
    *os << c.name;
}

class TimeAxis : public testing::TestWithParam<AxisCase> {};

// The last start decides the unit: 599 s stays in seconds, 900 s is drawn in minutes and 18000 s
// in hours.
TEST_P(TimeAxis, IsInTheUnitOfTheLongestSurvey)
{
    const AxisCase &c = GetParam();
    std::vector<LatencyRun> runs;
    for (std::size_t i = 0; i < c.starts.size(); ++i) {
        // The maxima rise as 10, 11, 12, 13, so each data line shows which run it came from; the
        // p99.9 stays at 8 to keep the latency range narrow.
        runs.push_back(
            {static_cast<int>(i + 1), kOk, 10.0 + static_cast<double>(i), 8, c.starts[i]});
    }
    const rtsurvey::PlotPart part = partOf({withRuns("alpha", runs)});
    EXPECT_TRUE(hasLine(part.script, "set xlabel '" + c.xlabel + "'")) << part.script;
    // 8 µs to 13 µs is narrow: a linear latency axis from 0.
    EXPECT_TRUE(hasLine(part.script, "set ylabel 'latency (µs)'")) << part.script;
    EXPECT_TRUE(hasLine(part.script, "set yrange [0:*]")) << part.script;
    // rfind from position 0 can match only at the very start, so this is a prefix test: the p99.9
    // block that follows is not compared.
    EXPECT_EQ(part.data.rfind("# wake-up latency max over the survey, survey 1\n" + c.maxData, 0),
              0U)
        << part.data;
}

// The expected x values are the starts divided by the unit: 300 s / 60 gives 5 min, 5400 s / 3600
// gives 1.5 h. The name of each case becomes part of the test's name, so it must be unique and
// free of spaces.
INSTANTIATE_TEST_SUITE_P(Units, TimeAxis,
                         testing::Values(AxisCase{"Seconds",
                                                  {0.5, 11, 21.5, 599},
                                                  "time since the start (s)",
                                                  "0.5 10\n11 11\n21.5 12\n599 13\n\n\n"},
                                         AxisCase{"MinutesFromTen",
                                                  {0, 300, 600, 900},
                                                  "time since the start (min)",
                                                  "0 10\n5 11\n10 12\n15 13\n\n\n"},
                                         AxisCase{"HoursFromThree",
                                                  {0, 5400, 10800, 18000},
                                                  "time since the start (h)",
                                                  "0 10\n1.5 11\n3 12\n5 13\n\n\n"}),
                         [](const auto &param) { return std::string(param.param.name); });

// Surveys share one x axis, so alpha's known starts of 0 and 3600 s are given up and its runs
// drawn at 1 and 2, since beta has none.
TEST(LatencyOverTime, OneSurveyWithoutStartsPutsEveryOneOnTheRunsAxis)
{
    const rtsurvey::PlotPart part =
        partOf({withRuns("alpha", {{1, kOk, 12, 8, 0.0}, {2, kOk, 14, 8, 3600.0}}),
                withRuns("beta", {{1, kOk, 11, 7, std::nullopt}, {2, kOk, 13, 7, std::nullopt}})});
    EXPECT_TRUE(hasLine(part.script, "set xlabel 'run'")) << part.script;
    EXPECT_EQ(part.data.rfind("# wake-up latency max over the survey, survey 1\n1 12\n2 14\n", 0),
              0U)
        << part.data;
}

// The survey's own picture holds its runs as tallies only: drawn in their order.
TEST(LatencyOverTime, FromATallyTheCompletedRunsInTheirOrder)
{
    rtsurvey::Survey survey = withRuns("alpha", {{1, kOk, 12, 8, std::nullopt},
                                                 {2, kFailed, 0, 0, std::nullopt},
                                                 {3, kOk, 40, 9, std::nullopt}});
    rtsurvey::ProgramSurvey &program = survey.programs.back();
    rtsurvey::RunTally tally;
    // Runs are added in survey order, the failed one included, so leaving it out is up to the
    // tally and the plot, not this loop.
    for (const rtsurvey::RunResult &run : program.runs) {
        rtsurvey::addToTally(tally, run);
    }
    program.tally = tally;
    // With the runs gone, the tally is the only source left for the points.
    program.runs.clear();
    const rtsurvey::PlotPart part = partOf({survey});
    // The run numbered 3 is drawn at 2: from a tally, x is the place among the completed runs.
    // Drawn from the runs themselves it would stay at 3.
    EXPECT_EQ(
        part.data.rfind("# wake-up latency max over the survey, survey 1\n1 12\n2 40\n\n\n", 0), 0U)
        << part.data;
    EXPECT_TRUE(hasLine(part.script, "set xlabel 'run'")) << part.script;
}

TEST(LatencyOverTime, NoneWithoutALatencyRun)
{
    // Two ways to have nothing to draw: a survey without cyclictest, and one whose only cyclictest
    // run failed.
    const std::vector<rtsurvey::Survey> surveys{
        makeSurvey({{"cyclemeter", {{"cycles", series(51000, 13, 3)}}}}),
        withRuns("beta", {{1, kFailed, 0, 0, std::nullopt}})};
    // The query and the drawing function must agree that there is no panel.
    EXPECT_FALSE(rtsurvey::hasLatencyOverTime(surveys));
    EXPECT_FALSE(rtsurvey::latencyOverTime(surveys, 0, colourOf, legendOf).has_value());
}

// gnuplot draws it as a panel of the picture, its title once, after the others.
TEST(LatencyOverTime, IsAPanelOfThePicture)
{
    const samples::ScratchFolder folder;
    const fs::path script = folder / "p.gp";
    // Both runs have a start, so the panel is drawn over time. The script is kept beside the
    // picture so that its text can be checked as well.
    rtsurvey::plotSurveys({withRuns("alpha", {{1, kOk, 12, 8, 0.0}, {2, kOk, 30, 9, 11.0}})},
                          {folder / "p.svg", script});
    std::ifstream in(folder / "p.svg");
    const std::string svg{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // The apostrophe may be written into the SVG as an entity or as it is; either form counts as
    // the title.
    const std::string title = "wake-up latency over the survey: each run&apos;s maximum and p99.9";
    const std::string plain = "wake-up latency over the survey: each run's maximum and p99.9";
    const bool drawn = svg.find(title) != std::string::npos || svg.find(plain) != std::string::npos;
    EXPECT_TRUE(drawn) << "no title in the picture";
    std::ifstream kept(script);
    const std::string text{std::istreambuf_iterator<char>(kept), std::istreambuf_iterator<char>()};
    // Two panels of cyclemeter's and cyclictest's metrics with runs, the latency over time.
    EXPECT_NE(text.find("# wake-up latency over the survey"), std::string::npos);
    // The panel's commands must come before multiplot is closed, or it would not be part of the
    // same picture.
    EXPECT_LT(text.find("# wake-up latency over the survey"), text.find("unset multiplot"));
}

} // namespace
