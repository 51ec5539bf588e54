// SPDX-License-Identifier: MIT
// The cyclictest program's projected worst case end to end: its record in the survey
// file against SciPy's values (fixtures/projection, with the script that made them),
// its refusals, the reader's check of a stored record, and the table's line.
#include "child_limit.h"
#include "compare.h"
#include "fleet.h"
#include "latencyprojection.h"
#include "plot.h"
#include "returnlevelplot.h"
#include "scratchfolder.h"
#include "stats.h"
#include "surveyfile.h"
#include "surveyoutput.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace {

using nlohmann::json;

// Feeds block maxima from a JSON fixture through a survey built in memory and checks what comes
// out: the projection in the survey's JSON, the reader's check of it, the table, the comparison,
// the fleet ranking and the return-level plot. The survey builder stores no projection, so what
// the tests see is derived from the runs' latency_max_s and the --duration in the command line.
// Cases vary by cutting the maxima to 29, shifting them, or dropping --duration. The record's
// levels and the fixture's intervals are paired by index: 0 to 2 per run, then hour, day and year.
json fixture()
{
    // The folder comes from a macro set at build time. With a missing file the parse throws on the
    // empty input, so a test stops there instead of comparing against nothing.
    std::ifstream in(std::string(RTC_SURVEY_FIXTURES) + "/projection/projection.json");
    return json::parse(in);
}

// Reads the file afresh on each call and hands the caller a vector of its own, so a test may cut
// or shift its maxima without touching the expected values.
std::vector<double> fixtureMaxima()
{
    return fixture()["maxima"].get<std::vector<double>>();
}

// A survey of one cyclictest program whose ok runs have these maxima, in order, with a
// failed run among them, whose value must not count.
rtsurvey::Survey cyclictestSurvey(const std::vector<double> &maximaS)
{
    rtsurvey::ProgramSurvey program;
    program.name = "cyclictest";
    // The 10 of --duration becomes the record's block_s. Tests that want no projection replace
    // this command line with one that lacks it.
    program.commandLine = {"cyclictest", "--mlockall", "--duration=10", "--quiet"};
    program.version = "cyclictest V 2.60";
    // The bound is inclusive because the failed run takes a place of its own: 40 maxima make 41
    // runs.
    for (std::size_t i = 0; i <= maximaS.size(); ++i) {
        rtsurvey::RunResult run;
        run.repetition = static_cast<int>(i) + 1;
        // Set before the branch, so the failed run keeps the program's unknown metrics apart from
        // the maximum planted in it.
        run.metrics = rtsurvey::unknownMetrics("cyclictest");
        if (i == 3) {
            run.status = rtsurvey::RunStatus::Failed;
            run.error = "exit status 1";
            run.exitCode = 1;
            run.metrics["latency_max_s"] = 1.0; // far beyond every ok run's
        } else {
            // Past the failed run the index steps back by one: i = 2 takes maximum 2, i = 4 takes
            // maximum 3 and i = 40 takes maximum 39, so none is skipped or used twice. At least
            // three maxima are needed, as the first three indices are used without that step.
            const double maximum = maximaS[i < 3 ? i : i - 1];
            run.status = rtsurvey::RunStatus::Ok;
            run.exitCode = 0;
            run.wallSeconds = 10.1;
            // A quarter of the maximum keeps both below it: a maximum of 52 µs gives 13 µs.
            for (const char *metric : {"latency_min_s", "latency_mean_s"}) {
                run.metrics[metric] = maximum / 4;
            }
            run.metrics["latency_max_s"] = maximum;
        }
        program.runs.push_back(run);
    }
    // Has to follow the loop, since it summarises the runs collected there, and to precede the
    // push_back below, which copies the program into the survey.
    program.summary = rtsurvey::summariseRuns(program.name, program.runs);
    rtsurvey::Survey survey;
    survey.toolVersion = "0.2.0";
    survey.commandLine = {"rtsurvey", "--programs", "cyclictest"};
    survey.started = "2026-12-20T10:00:00Z";
    survey.finished = "2026-12-20T10:07:00Z";
    survey.programs.push_back(program);
    return survey;
}

// Difference as a share of the larger magnitude, so the order of the arguments does not matter:
// 100 and 101 give 1/101, about 0.0099. Two zeros give NaN, which fails any EXPECT_LT. JSON
// numbers passed in convert to double implicitly.
double relative(double a, double b)
{
    return std::fabs(a - b) / std::max(std::fabs(a), std::fabs(b));
}

TEST(Projection, RecordOfTheOkRunsAgreesWithScipy)
{
    const json expected = fixture();
    const json record =
        rtsurvey::toJson(cyclictestSurvey(fixtureMaxima()))["programs"][0]["projection"];
    // 40 of the 41 runs: the failed one is left out, or its 1 s maximum would also wreck the fit
    // compared below.
    EXPECT_EQ(record["n"], 40);
    EXPECT_EQ(record["block_s"], 10.0);
    EXPECT_TRUE(record["refused"].is_null()) << record["refused"];
    const double scipy = expected["fit"]["loglik"].get<double>();
    // One-sided: a likelihood higher than SciPy's passes, and one lower by more than a millionth
    // of its size fails. The fabs keeps the margin positive when the log-likelihood is negative.
    EXPECT_GE(record["loglik"].get<double>(), scipy - 1e-6 * std::fabs(scipy));
    EXPECT_LT(relative(record["gev"]["mu_s"], expected["fit"]["mu"]), 1e-4);
    EXPECT_LT(relative(record["gev"]["sigma_s"], expected["fit"]["sigma"]), 1e-3);
    // An absolute tolerance, because a shape parameter may lie near zero, where a relative error
    // says little.
    EXPECT_NEAR(record["gev"]["xi"].get<double>(), expected["fit"]["xi"].get<double>(), 1e-3);
    EXPECT_NEAR(record["checks"]["ljung_box"]["q"].get<double>(),
                expected["checks"]["ljung_box"]["q"].get<double>(), 1e-9);
    // S is a whole number, a count of rising pairs less falling ones, so it must match exactly.
    EXPECT_EQ(record["checks"]["mann_kendall"]["s"], expected["checks"]["mann_kendall"]["s"]);
    // Whole microseconds: compared with the fit rounded to them.
    EXPECT_EQ(record["checks"]["ks"]["resolution_s"], 1e-6);
    EXPECT_NEAR(record["checks"]["ks"]["d"].get<double>(),
                expected["checks"]["ks"]["d"].get<double>(), 1e-4);
    // The levels per run (1e-3, 1e-6, 1e-9) and per hour, day and year, in that order.
    const json &levels = record["levels"];
    // Stops the test on a mismatch, since the loop indexes both arrays by the same i.
    ASSERT_EQ(levels.size(), expected["intervals"].size());
    for (std::size_t i = 0; i < levels.size(); ++i) {
        SCOPED_TRACE(i);
        const json &want = expected["intervals"][i];
        // The first three levels carry their probability. The others carry a period, turned into a
        // probability per run as block over period: the hour gives 10 / 3600, about 0.00278, and
        // the day 10 / 86400, about 0.000116.
        const double p = i < 3 ? levels[i]["per_run_p"].get<double>()
                               : 10.0 / levels[i]["period_s"].get<double>();
        EXPECT_LT(relative(p, want["p"]), 1e-12);
        EXPECT_LT(relative(levels[i]["latency_s"], want["estimate"]), 1e-3);
        EXPECT_LT(relative(levels[i]["ci95"][0], want["ci95"][0]), 2e-3);
        // The upper ends of the hour (3) and the year (5) are left to the next test, which holds
        // them to the same 2e-3.
        if (i != 3 && i != 5) {
            EXPECT_LT(relative(levels[i]["ci95"][1], want["ci95"][1]), 2e-3);
        }
    }
}

// The hour's and the year's upper ends, where an optimiser once stopped inside the
// likelihood region (SciPy's profile deviance there 2.5 and 2.7, short of chi^2_1's
// 3.84), at 163 and 2410 µs for 200 and 5149.
TEST(Projection, UpperEndsOfTheHourAndTheYearAgreeWithScipy)
{
    const json expected = fixture();
    const json record =
        rtsurvey::toJson(cyclictestSurvey(fixtureMaxima()))["programs"][0]["projection"];
    for (const std::size_t i : {3U, 5U}) {
        SCOPED_TRACE(i);
        // The tolerance is tight enough to catch an early stop: 163 for 200 is off by 0.185, and
        // 2410 for 5149 by 0.53, against 0.002 allowed.
        EXPECT_LT(relative(record["levels"][i]["ci95"][1], expected["intervals"][i]["ci95"][1]),
                  2e-3);
    }
}

TEST(Projection, MaximaNotAllInWholeMicrosecondsAreTakenAsExact)
{
    std::vector<double> maxima = fixtureMaxima();
    // A quarter of a microsecond on a single maximum is enough to turn the resolution from 1e-6 to
    // 0 for the whole sample.
    maxima[5] += 0.25e-6;
    const json record = rtsurvey::toJson(cyclictestSurvey(maxima))["programs"][0]["projection"];
    EXPECT_EQ(record["checks"]["ks"]["resolution_s"], 0.0);
}

TEST(Projection, TableLineGivesTheLevelsAndTheMeasuredMaximum)
{
    const rtsurvey::Survey survey = cyclictestSurvey(fixtureMaxima());
    const std::string line = fixture()["line"].get<std::string>() + "\n";
    EXPECT_EQ(rtsurvey::projectionLine(survey.programs[0]), line);
    // The newline put in front requires the projection to start a line of its own in the table.
    EXPECT_NE(rtsurvey::formatTable(survey).find("\n" + line), std::string::npos);
}

TEST(Projection, TwentyNineOkRunsAreRefusedInTheFileAndTheTable)
{
    std::vector<double> maxima = fixtureMaxima();
    // Keeps the first 29, one short of the minimum. With the failed run the survey still has 30
    // runs, so the refusal shows that ok runs are what is counted.
    maxima.resize(29);
    const rtsurvey::Survey survey = cyclictestSurvey(maxima);
    const json record = rtsurvey::toJson(survey)["programs"][0]["projection"];
    EXPECT_EQ(record["n"], 29);
    EXPECT_EQ(record["refused"], "29 maxima; the projection needs at least 30");
    // A refused record is still written, with its reason and null levels, unlike a program without
    // a block, which gets no projection member at all.
    EXPECT_TRUE(record["levels"].is_null());
    EXPECT_EQ(rtsurvey::projectionLine(survey.programs[0]),
              "worst case: no projection (29 maxima; the projection needs at least 30)\n");
    // The refused record reads back as the runs give it.
    EXPECT_NO_THROW(rtsurvey::surveyFromJson(rtsurvey::toJson(survey), "s.json"));
}

TEST(Projection, NoLineOrRecordForAProgramWithoutLatency)
{
    rtsurvey::Survey survey = cyclictestSurvey(fixtureMaxima());
    // The maxima stay as they were; losing --duration alone takes the projection away.
    survey.programs[0].commandLine = {"cyclictest", "--quiet"}; // no block
    EXPECT_FALSE(rtsurvey::toJson(survey)["programs"][0].contains("projection"));
    EXPECT_EQ(rtsurvey::projectionLine(survey.programs[0]), "");
}

// One edit of a valid survey document and the error it must cause. The text is matched as a part
// of the message, so a case may stop before the recomputed number, which depends on the fit.
struct StoredCase {
    const char *name;
    std::function<void(json &)> edit;
    std::string error; // the reader's message after the file's name
};

// The reader works the projection out again from the runs and compares it with the stored one, so
// an edit on either side, to the record or to a run, is caught.
TEST(Projection, AStoredRecordTheRunsDoNotGiveIsRefusedWithItsPlace)
{
    const std::string kWhy = " (the file was edited, or written by a faulty tool)";
    const std::vector<StoredCase> cases{
        {"a day's level moved",
         [](json &d) { d["programs"][0]["projection"]["levels"][4]["latency_s"] = 0.001; },
         "programs[0].projection: levels[4].latency_s: 0.001 stored, "},
        {"a run's maximum changed",
         [](json &d) { d["programs"][0]["runs"][0]["metrics"]["latency_max_s"] = 80e-6; },
         "programs[0].projection: "},
        {"refused where the runs give one",
         [](json &d) {
             json &p = d["programs"][0]["projection"];
             p["refused"] = "no trend: Mann-Kendall p 0.01 < 0.05";
             // The levels must go too: a refusal beside an array of levels is an error of shape,
             // and the comparison with the runs would not be reached.
             p["levels"] = nullptr;
         },
         "programs[0].projection: refused: no trend: Mann-Kendall p 0.01 < 0.05 stored, "},
        {"a projection where the runs give none",
         [](json &d) {
             d["programs"][0]["command_line"] = {"cyclictest", "--quiet"};
         },
         "programs[0].projection: a projection, but its runs give none" + kWhy},
        {"a record of the wrong shape",
         [](json &d) { d["programs"][0]["projection"]["n"] = "forty"; },
         "programs[0].projection.n: expected an integer from 0 to 9223372036854775807, got "
         "\"forty\""},
    };
    json document = rtsurvey::toJson(cyclictestSurvey(fixtureMaxima()));
    // The document must read before it is edited, or the errors below could have a cause other
    // than the edit.
    ASSERT_NO_THROW(rtsurvey::surveyFromJson(document, "s.json"));
    for (const StoredCase &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy for each case, so that edits do not pile up.
        json edited = document;
        c.edit(edited);
        try {
            rtsurvey::surveyFromJson(edited, "s.json");
            // Reached when the reader accepts the edited document. An exception of another type is
            // not caught here and fails the test through the framework.
            ADD_FAILURE() << "read";
        } catch (const rtsurvey::SurveyFileError &e) {
            const std::string what = e.what();
            EXPECT_NE(what.find(c.error), std::string::npos) << what;
        }
    }
}

// The fixture's maxima 20 µs later: a location shift, which moves every level by as much.
std::vector<double> shiftedMaxima()
{
    std::vector<double> maxima = fixtureMaxima();
    for (double &m : maxima) {
        m += 20e-6;
    }
    return maxima;
}

TEST(Projection, CompareSetsTheDaysLevelsSideBySide)
{
    // The third survey has too few maxima for a projection, to show how a missing level is set
    // beside a present one.
    std::vector<double> few = fixtureMaxima();
    few.resize(29);
    // The first survey is the baseline, and the other two are each compared with it.
    const rtsurvey::Comparison comparison =
        rtsurvey::compareSurveys({{"a.json", cyclictestSurvey(fixtureMaxima())},
                                  {"b.json", cyclictestSurvey(shiftedMaxima())},
                                  {"c.json", cyclictestSurvey(few)}},
                                 0.05);
    // Adding 20 to SciPy's day level and its ends gives 149.5 [109.8, 593.2], printed in whole
    // microseconds as 150 [110, 593].
    const std::string text = rtsurvey::comparisonText(comparison);
    // SciPy's day level is 129.5 µs [89.8, 573.2]; 20 µs more for b.json.
    EXPECT_NE(text.find("exceeded once a day  unit           base               other\n"
                        "cyclictest           µs    130 [90, 573]  ->  150 [110, 593]\n"),
              std::string::npos)
        << text;
    // The refused survey shows a dash in place of its level, and the columns narrow to fit.
    EXPECT_NE(text.find("exceeded once a day  unit           base      other\n"
                        "cyclictest           µs    130 [90, 573]  ->      -\n"),
              std::string::npos)
        << text;
    // One entry per survey other than the baseline, so three surveys give two.
    const json days = rtsurvey::comparisonToJson(comparison)["projected_day"];
    ASSERT_EQ(days.size(), 2U);
    const double day = fixture()["intervals"][4]["estimate"].get<double>();
    EXPECT_EQ(days[0]["file"], "b.json");
    EXPECT_LT(relative(days[0]["baseline"]["latency_s"], day), 1e-3);
    EXPECT_LT(relative(days[0]["other"]["latency_s"], day + 20e-6), 1e-3);
    // The pair is kept with a null rather than dropped; the file without a projection stays
    // visible to whoever reads the JSON.
    EXPECT_TRUE(days[1]["other"].is_null());
}

TEST(Projection, FleetRanksByTheDaysLevel)
{
    std::vector<double> few = fixtureMaxima();
    few.resize(29);
    // Given in the reverse of the expected order, so that the sort has to move them.
    std::vector<rtsurvey::FleetRow> rows{
        rtsurvey::fleetRow(cyclictestSurvey(few), "c.json"),
        rtsurvey::fleetRow(cyclictestSurvey(shiftedMaxima()), "b.json"),
        rtsurvey::fleetRow(cyclictestSurvey(fixtureMaxima()), "a.json")};
    const std::optional<rtsurvey::MetricKey> key =
        rtsurvey::parseMetricKey(rtsurvey::kProjectedDayFleetSort);
    // The key is optional and is dereferenced below, so the test stops here if the name does not
    // parse.
    ASSERT_TRUE(key);
    const std::vector<std::string> rankable = rtsurvey::rankableMetrics();
    EXPECT_NE(std::find(rankable.begin(), rankable.end(), "cyclictest.projected_day_s"),
              rankable.end());
    // Ascending by the day's level: about 129.5 µs, then 149.5 µs, then the row that has none.
    rtsurvey::sortRows(rows, *key);
    ASSERT_EQ(rows.size(), 3U);
    EXPECT_EQ(rows[0].file, "a.json");
    EXPECT_EQ(rows[1].file, "b.json");
    EXPECT_EQ(rows[2].file, "c.json"); // none: last
    const double day = fixture()["intervals"][4]["estimate"].get<double>();
    EXPECT_LT(relative(*rows[0].projectedDayS, day), 1e-3);
    EXPECT_FALSE(rows[2].projectedDayS);
    rtsurvey::Fleet fleet;
    fleet.sort = *key;
    fleet.rows = rows;
    const std::string text = rtsurvey::fleetToText(fleet);
    EXPECT_EQ(text.substr(0, text.find('\n')),
              "3 surveys, ranked by cyclictest.projected_day_s (µs), worst last");
    EXPECT_NE(text.find(" day (µs) "), std::string::npos) << text;
    EXPECT_EQ(rtsurvey::fleetToJson(fleet)["rows"][1]["projected_day_s"], *rows[1].projectedDayS);
    // Here a missing level leaves the member out, where the comparison's JSON writes null.
    EXPECT_FALSE(rtsurvey::fleetToJson(fleet)["rows"][2].contains("projected_day_s"));
}

// The return-level plot's series: the curve and its band through SciPy's levels and
// intervals at the projection's own periods, the maxima at their empirical return
// periods (the fixture script's), from a run's block to a year.
TEST(ReturnLevelPlot, CurveAndBandAgreeWithScipyAndTheMaximaStandAtTheirPeriods)
{
    const json expected = fixture();
    const std::vector<rtsurvey::ReturnLevelSeries> all =
        rtsurvey::returnLevelSeries({cyclictestSurvey(fixtureMaxima())});
    ASSERT_EQ(all.size(), 1U);
    const rtsurvey::ReturnLevelSeries &series = all[0];
    EXPECT_EQ(series.survey, 0U);
    EXPECT_EQ(series.blockS, 10.0);
    const json &points = expected["measured_points"];
    // The sizes must agree before the loop indexes both.
    ASSERT_EQ(series.measured.size(), points.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        EXPECT_LT(relative(series.measured[i].periodS, points[i][0]), 1e-12) << i;
        // The series is in microseconds and the fixture in seconds, hence the factor of 1e6 here
        // and below.
        EXPECT_LT(relative(series.measured[i].maximumUs, points[i][1].get<double>() * 1e6), 1e-12)
            << i;
    }
    // The per-run 1e-3 level (a period of 10000 s), the hour, the day and the year.
    for (const std::size_t level : {0U, 3U, 4U, 5U}) {
        SCOPED_TRACE(level);
        const json &want = expected["intervals"][level];
        // Period is block over probability: 10 / 1e-3 is 10000 s. The per-run levels 1 and 2 are
        // left out, as their periods of 1e7 s times 1 and 1000 do not all fit below the curve's
        // end at a year.
        const double period = 10.0 / want["p"].get<double>();
        // Looked up with a tolerance, because a period got by division need not equal the curve's
        // own bit for bit. The curve must hold a point at the period itself, not merely points
        // around it.
        const auto at = std::find_if(series.curve.begin(), series.curve.end(),
                                     [period](const rtsurvey::ReturnLevelPoint &point) {
                                         return relative(point.periodS, period) < 1e-12;
                                     });
        ASSERT_NE(at, series.curve.end());
        EXPECT_LT(relative(at->levelUs, want["estimate"].get<double>() * 1e6), 1e-3);
        EXPECT_LT(relative(at->lowUs, want["ci95"][0].get<double>() * 1e6), 2e-3);
        EXPECT_LT(relative(at->highUs, want["ci95"][1].get<double>() * 1e6), 2e-3);
    }
    ASSERT_FALSE(series.curve.empty());
    // The curve begins at the lowest maximum's period. With 40 maxima that is 10 s over 40/41, or
    // 10.25 s.
    EXPECT_LT(relative(series.curve.front().periodS, series.measured.front().periodS), 1e-12);
    // A year of 365 days: 365 × 86400 = 31536000 s.
    EXPECT_EQ(series.curve.back().periodS, 31536000.0);
    for (std::size_t i = 0; i < series.curve.size(); ++i) {
        const rtsurvey::ReturnLevelPoint &point = series.curve[i];
        // The band may touch the curve, but it must contain it at each point.
        EXPECT_LE(point.lowUs, point.levelUs) << i;
        EXPECT_LE(point.levelUs, point.highUs) << i;
        if (i > 0) {
            // Period and level must both rise strictly, so a repeated point fails.
            EXPECT_GT(point.periodS, series.curve[i - 1].periodS) << i;
            EXPECT_GT(point.levelUs, series.curve[i - 1].levelUs) << i;
        }
    }
}

TEST(ReturnLevelPlot, NoSeriesWhereTheProjectionIsRefusedOrAbsent)
{
    std::vector<double> maxima = fixtureMaxima();
    maxima.resize(29);
    // A refusal yields no series at all, not one with an empty curve.
    EXPECT_TRUE(rtsurvey::returnLevelSeries({cyclictestSurvey(maxima)}).empty());
    rtsurvey::Survey noBlock = cyclictestSurvey(fixtureMaxima());
    noBlock.programs[0].commandLine = {"cyclictest", "--quiet"};
    EXPECT_TRUE(rtsurvey::returnLevelSeries({noBlock}).empty());
    // Only the survey that projects has a series, named by its place among them.
    const std::vector<rtsurvey::ReturnLevelSeries> one =
        rtsurvey::returnLevelSeries({noBlock, cyclictestSurvey(fixtureMaxima())});
    ASSERT_EQ(one.size(), 1U);
    // The index counts the surveys passed in, not the series returned: the survey without a block
    // still takes place 0.
    EXPECT_EQ(one[0].survey, 1U);
}

// Drawn by the real gnuplot: the panel on a logarithmic period axis named in periods,
// the band reaching far above the maxima on a logarithmic latency axis, in the SVG.
TEST(ReturnLevelPlot, ThePictureHasThePanelOnALogarithmicPeriodAxis)
{
    const testsupport::ScratchFolder folder("projection_test");
    const std::filesystem::path script = folder.path() / "p.gp";
    // Writes the picture and keeps the gnuplot script at the second path; the data file read
    // further down lies beside the script, with .dat added to its name.
    rtsurvey::plotSurveys({cyclictestSurvey(fixtureMaxima())}, {folder.path() / "p.svg", script});
    std::ifstream in(script);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    const auto from = std::find(lines.begin(), lines.end(),
                                "# return levels: the fitted level by return period, its 95 % "
                                "band, the maxima");
    ASSERT_NE(from, lines.end());
    // Cuts the script down to this panel, so that a logarithmic axis or a curve of another panel
    // cannot satisfy the checks.
    const std::vector<std::string> panel(from, std::find(from, lines.end(), "unset multiplot"));
    // Matches a whole line, for settings whose exact text is known; drawn, below, matches a part,
    // for plot commands that also hold file names and styles.
    const auto has = [&panel](const std::string &line) {
        return std::find(panel.begin(), panel.end(), line) != panel.end();
    };
    EXPECT_TRUE(has("set logscale x 10"));
    EXPECT_TRUE(has("set xtics ('10 s' 10, '1 min' 60, '1 h' 3600, '1 day' 86400, '1 week' "
                    "604800, '1 year' 31536000)"));
    EXPECT_TRUE(has("set ylabel 'latency (µs, log scale)'")); // the year's band reaches 5 ms
    EXPECT_TRUE(has("set logscale y 10"));
    const auto drawn = [&panel](const std::string &part) {
        return std::any_of(panel.begin(), panel.end(), [&part](const std::string &line) {
            return line.find(part) != std::string::npos;
        });
    };
    // Column 1 is the period; gnuplot fills the area between columns 3 and 4, the band's ends.
    EXPECT_TRUE(drawn("using 1:3:4 with filledcurves"));
    EXPECT_TRUE(drawn("using 1:2 with points"));
    std::ifstream data(script.string() + ".dat");
    const std::string text{std::istreambuf_iterator<char>(data), std::istreambuf_iterator<char>()};
    // Surveys are numbered from 1 in the data file, though the series counts them from 0. The
    // first row is the lowest maximum, 52 µs, at its period of 10.25 s.
    EXPECT_NE(text.find("# measured maxima, survey 1: period (s), µs\n10.25 52\n"),
              std::string::npos);
    // Parsing the SVG as XML needs python3 and proves the file well formed. Each text element is
    // printed on a line with its nested pieces joined, since a label may be split among child
    // elements.
    const ProcessResult svg =
        runChild({"python3", "-c",
                  "import sys, xml.etree.ElementTree as E\n"
                  "for e in E.parse(sys.argv[1]).iter('{http://www.w3.org/2000/svg}text'):\n"
                  "    print(''.join(e.itertext()).strip())\n",
                  (folder.path() / "p.svg").string()});
    // A file that is missing or not XML makes the script exit with an error, shown here with its
    // message.
    ASSERT_EQ(svg.exitStatus, 0) << svg.err;
    EXPECT_NE(svg.out.find("cyclictest: return levels, 95 % band, maxima as points\n"),
              std::string::npos);
    EXPECT_NE(svg.out.find("1 year\n"), std::string::npos);
}

} // namespace
