// SPDX-License-Identifier: MIT
// Tests of comparing surveys: the verdict of each kind of metric, the runs that
// count, the context differences, the JSON, and rtsurvey compare run as a process.
#include "child_limit.h"
#include "compare.h"
#include "process.h"
#include "survey_samples.h"
#include "surveyoutput.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using nlohmann::json;
using rtsurvey::Verdict;
using samples::makeSurvey;
using samples::series;

// One row of the table test: a program and metric, the values of the two sides, and what comparing
// them at alpha must give. An empty p means only the verdict, and whether a p exists at all, is
// checked for that row.
struct VerdictCase {
    std::string name;
    std::string program, metric;
    std::vector<double> baseline, other;
    double alpha;
    Verdict verdict;
    std::optional<double> p; // from SciPy, where the figure is worth pinning
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of VerdictCase. With it a failing row is reported by its name instead of as a dump of the
// object's bytes.
void PrintTo(const VerdictCase &c, std::ostream *out) // NOLINT(readability-identifier-naming)
{
    *out << c.name;
}

// The table is a function-local static, built at the first call, so it is ready whenever the
// instantiation below asks for it, and the reference handed out stays valid afterwards.
const std::vector<VerdictCase> &verdictCases()
{
    // The values 1 to 10, copied into the static rows at the first call. Against 5 to 14 the U
    // statistic is 18 of 100 pairs (15 pairs the wrong way round and 6 ties at a half). With a
    // mean of 50 and a deviation of about 13.2, less the 0.5 continuity correction, z is about
    // 2.39 and p about 0.0170: below an alpha of 0.05, above one of 0.01.
    const std::vector<double> ten = series(1, 1, 10);
    // The pinned p values follow from how far the sets overlap. 1 to 10 against 4 to 13 gives U
    // 24.5 and p 0.058, just over 0.05, so the row is the same; the two sets of twelve sequential
    // times do not overlap at all, so U is 0 and p about 3.7e-5. The rows with 8 and 9 runs hold
    // the limit from both sides: 8 on either side is too few even when the sets lie far apart.
    static const std::vector<VerdictCase> table{
        {"fewer cycles is better", "cyclemeter", "cycles", series(5, 1, 10), ten, 0.05,
         Verdict::Better, 0.017006577801423665},
        {"more cycles is worse", "cyclemeter", "cycles", ten, series(5, 1, 10), 0.05,
         Verdict::Worse, 0.017006577801423665},
        {"a smaller alpha needs more", "cyclemeter", "cycles", ten, series(5, 1, 10), 0.01,
         Verdict::Same, 0.017006577801423665},
        {"equal sets are the same", "cyclemeter32", "cpi", ten, ten, 0.05, Verdict::Same, 1.0},
        {"overlap above alpha is the same", "fifoprobe", "threaded_s", ten, series(4, 1, 10), 0.05,
         Verdict::Same, 0.05811687556969589},
        {"a slower sequential phase is worse", "fifoprobe", "sequential_s", series(1e-4, 1e-6, 12),
         series(2e-4, 1e-6, 12), 0.05, Verdict::Worse, 3.6584553538971e-05},
        // Larger values that lie closer to zero: better, as the magnitude is what counts.
        {"a calibration error nearer zero is better", "cyclemeter", "calibration_ppm",
         series(-30, 1, 10), series(2, 0.5, 10), 0.05, Verdict::Better, std::nullopt},
        {"a calibration error further from zero is worse", "cyclemeter", "calibration_ppm",
         series(-3, 0.5, 10), series(20, 1, 10), 0.05, Verdict::Worse, std::nullopt},
        {"the rate itself has no direction", "cyclemeter", "calibration_hz", series(2.0e9, 100, 10),
         series(2.1e9, 100, 10), 0.05, Verdict::Different, std::nullopt},
        {"the rate itself, unchanged", "cyclemeter", "calibration_hz", series(2.0e9, 100, 10),
         series(2.0e9, 100, 10), 0.05, Verdict::Same, 1.0},
        {"8 runs are too few", "cyclemeter", "cycles", series(1, 1, 8), series(100, 1, 20), 0.05,
         Verdict::TooFew, std::nullopt},
        {"8 runs on the other side too", "cyclemeter", "cycles", series(1, 1, 20),
         series(100, 1, 8), 0.05, Verdict::TooFew, std::nullopt},
        {"9 runs are enough", "cyclemeter", "cycles", series(1, 1, 9), series(100, 1, 9), 0.05,
         Verdict::Worse, std::nullopt},
        {"all values equal, no division by zero", "fifoprobe", "overflow_warnings",
         std::vector<double>(10, 0.0), std::vector<double>(10, 0.0), 0.05, Verdict::Same, 1.0},
    };
    return table;
}

// The fixture has no state of its own; a test gets its row through GetParam.
class VerdictTable : public ::testing::TestWithParam<VerdictCase> {};

// Each row becomes two surveys with a single program and metric, so the comparison must hold
// exactly one result, whose fields are then checked against the row.
TEST_P(VerdictTable, FollowsTheMetricsDirection)
{
    const VerdictCase &c = GetParam();
    // The first survey in the list is the baseline and those after it are compared with it.
    // Swapping the two would turn better into worse and exchange the two run counts.
    const rtsurvey::Comparison comparison = rtsurvey::compareSurveys(
        {{"base.json", makeSurvey({{c.program, {{c.metric, c.baseline}}}})},
         {"other.json", makeSurvey({{c.program, {{c.metric, c.other}}}})}},
        c.alpha);
    // An ASSERT, as the reference taken next would point outside an empty vector.
    ASSERT_EQ(comparison.comparisons.size(), 1U);
    const rtsurvey::MetricComparison &row = comparison.comparisons[0];
    EXPECT_EQ(row.verdict, c.verdict) << toString(row.verdict);
    EXPECT_EQ(row.metric, c.metric);
    // The unit is looked up in the registry, not repeated in the table. The result is dereferenced
    // unchecked, so a new row has to name a program and metric that the registry knows.
    EXPECT_EQ(row.unit, rtsurvey::findMetric(c.program, c.metric)->unit);
    EXPECT_EQ(row.baselineN, c.baseline.size());
    EXPECT_EQ(row.otherN, c.other.size());
    // Without enough runs no test is made, so the p must be absent, not a number such as 0 or 1
    // that a reader could take for a result.
    if (c.verdict == Verdict::TooFew) {
        EXPECT_FALSE(row.pValue.has_value());
    } else {
        // Stops here if the p is missing, since the lines below dereference it. The bound of 1
        // matters for equal sets, where doubling one tail with a continuity correction gives
        // slightly more than 1 unless it is capped.
        ASSERT_TRUE(row.pValue.has_value());
        EXPECT_LE(*row.pValue, 1.0);
    }
    // The tolerance is relative, a billionth of the expected value: for 3.66e-05 it is about
    // 3.7e-14, where a fixed tolerance fit for 1.0 would be loose. A too-few row must leave p
    // empty, as there is then no value to dereference.
    if (c.p) {
        EXPECT_NEAR(*row.pValue, *c.p, *c.p * 1e-9);
    }
}

// No name generator is given, so GoogleTest numbers the tests by position, as in
// Compare/VerdictTable.FollowsTheMetricsDirection/0. Inserting a row in the middle shifts the
// numbers of those after it.
INSTANTIATE_TEST_SUITE_P(Compare, VerdictTable, ::testing::ValuesIn(verdictCases()));

// Both sets are out of order on purpose, as a median taken without sorting would come out wrong.
// The baseline has an even count, so its median is the mean of 50 and 60; the other has nine, so
// it is the fifth sorted value, 9.
TEST(Compare, MediansExtremesAndRatioComeFromTheCompletedRuns)
{
    rtsurvey::Survey baseline =
        makeSurvey({{"cyclemeter", {{"cycles", {50, 10, 40, 20, 30, 60, 70, 80, 90, 100}}}}});
    // A failed run's value must not count, however it got there.
    rtsurvey::RunResult failed = baseline.programs[0].runs[0];
    // If this run were counted the baseline would have 11 values, a median of 60 and a maximum of
    // 1e9, so the checks of count, median and maximum below would each fail.
    failed.status = rtsurvey::RunStatus::Failed;
    failed.metrics["cycles"] = 1e9;
    baseline.programs[0].runs.push_back(failed);
    const rtsurvey::Survey other =
        makeSurvey({{"cyclemeter", {{"cycles", {5, 6, 7, 8, 9, 200, 11, 12, 13}}}}});
    const rtsurvey::Comparison comparison =
        rtsurvey::compareSurveys({{"a.json", baseline}, {"b.json", other}}, 0.05);
    ASSERT_EQ(comparison.comparisons.size(), 1U);
    const rtsurvey::MetricComparison &row = comparison.comparisons[0];
    EXPECT_EQ(row.file, "b.json");
    EXPECT_EQ(row.program, "cyclemeter");
    EXPECT_EQ(row.baselineN, 10U);
    EXPECT_EQ(row.otherN, 9U);
    EXPECT_DOUBLE_EQ(row.baselineMedian, 55.0);
    EXPECT_DOUBLE_EQ(row.otherMedian, 9.0);
    // The ratio is the other median over the baseline's, about 0.16 here, so a value below 1 means
    // the other survey's figure is smaller.
    EXPECT_DOUBLE_EQ(*row.ratio, 9.0 / 55.0);
    EXPECT_DOUBLE_EQ(row.baselineMin, 10.0);
    EXPECT_DOUBLE_EQ(row.otherMin, 5.0);
    EXPECT_DOUBLE_EQ(row.baselineMax, 100.0);
    // The single 200 moves the maximum but leaves the median at 9.
    EXPECT_DOUBLE_EQ(row.otherMax, 200.0);
}

// Nine zeros against nine twos would make the ratio 2 / 0. The ratio must be absent, while the
// verdict still comes out, as it does not depend on the ratio; it is Different because this metric
// has no better direction.
TEST(Compare, AZeroBaselineGivesNoRatio)
{
    const rtsurvey::Comparison comparison = rtsurvey::compareSurveys(
        {{"a.json",
          makeSurvey({{"fifoprobe", {{"overflow_warnings", std::vector<double>(9, 0)}}}})},
         {"b.json",
          makeSurvey({{"fifoprobe", {{"overflow_warnings", std::vector<double>(9, 2)}}}})}},
        0.05);
    ASSERT_EQ(comparison.comparisons.size(), 1U);
    EXPECT_FALSE(comparison.comparisons[0].ratio.has_value());
    EXPECT_EQ(comparison.comparisons[0].verdict, Verdict::Different);
    const std::string text = rtsurvey::dumpJson(rtsurvey::comparisonToJson(comparison));
    // JSON has no way to write infinity or not-a-number, so the missing ratio has to arrive as
    // null. The text is searched as well, as that is what other readers of the file would get.
    EXPECT_EQ(json::parse(text)["comparisons"][0]["ratio"], nullptr);
    EXPECT_EQ(text.find("Infinity"), std::string::npos);
    EXPECT_EQ(text.find("NaN"), std::string::npos);
}

// Beside the baseline a.json, b.json lacks fifoprobe and brings a cpi the baseline has no values
// for, and c.json lacks cyclemeter. Each therefore shares one metric with the baseline, which
// leaves two rows.
TEST(Compare, OnlyWhatBothSurveysHaveIsCompared)
{
    // calibration_ppm is null in every run (kernel rate unknown), fifoprobe only in one.
    const rtsurvey::Comparison comparison = rtsurvey::compareSurveys(
        {{"a.json", makeSurvey({{"cyclemeter", {{"cycles", series(1, 1, 9)}}},
                                {"fifoprobe", {{"threaded_s", series(1, 1, 9)}}}})},
         {"b.json", makeSurvey({{"cyclemeter", {{"cycles", series(1, 1, 9)}, {"cpi", {1.0}}}}})},
         {"c.json", makeSurvey({{"fifoprobe", {{"threaded_s", series(1, 1, 9)}}}})}},
        0.05);
    // The rows follow the order in which the surveys were given, so b.json's comes before
    // c.json's. The two are not compared with each other.
    ASSERT_EQ(comparison.comparisons.size(), 2U);
    EXPECT_EQ(comparison.comparisons[0].file, "b.json");
    EXPECT_EQ(comparison.comparisons[0].metric, "cycles");
    EXPECT_EQ(comparison.comparisons[1].file, "c.json");
    EXPECT_EQ(comparison.comparisons[1].metric, "threaded_s");
    // The list of files keeps all names with the baseline first, whatever the number of rows each
    // file gave.
    EXPECT_EQ(comparison.files, (std::vector<std::string>{"a.json", "b.json", "c.json"}));
}

TEST(Compare, ListsTheContextItemsThatDiffer)
{
    rtsurvey::Survey baseline = makeSurvey({{"cyclemeter", {{"cycles", series(1, 1, 9)}}}});
    // The copy has to come before smt_active is set on the baseline below; taken later, both would
    // have the item and it would not be a difference.
    rtsurvey::Survey other = baseline;
    other.context["pinned_cpu"].value = 2;
    other.context["pinned_cpu"].source = "elsewhere"; // the source alone is no difference
    // Only the source of preemption changes, so it must not be listed. That is why three
    // differences are expected although four items were touched in the other survey or the
    // baseline.
    other.context["preemption"].source = "/sys/kernel/realtime";
    other.context["isolated_cpus"] = {json::array({2, 3}), "/sys/devices/system/cpu/isolated"};
    baseline.context["smt_active"] = {true, "/sys/devices/system/cpu/smt/active"};
    const rtsurvey::Comparison comparison =
        rtsurvey::compareSurveys({{"a.json", baseline}, {"b.json", other}}, 0.05);
    // The differences come sorted by item name, not in the order they were set. A side without a
    // value for an item gives null, as the baseline does for isolated_cpus and the other survey
    // for smt_active.
    ASSERT_EQ(comparison.contextDifferences.size(), 3U);
    EXPECT_EQ(comparison.contextDifferences[0].item, "isolated_cpus");
    EXPECT_EQ(comparison.contextDifferences[0].baseline, nullptr);
    EXPECT_EQ(comparison.contextDifferences[0].other, json::array({2, 3}));
    EXPECT_EQ(comparison.contextDifferences[1].item, "pinned_cpu");
    EXPECT_EQ(comparison.contextDifferences[1].other, 2);
    EXPECT_EQ(comparison.contextDifferences[2].item, "smt_active");
    EXPECT_EQ(comparison.contextDifferences[2].other, nullptr);
    EXPECT_EQ(comparison.contextDifferences[2].file, "b.json");

    // Above the table, one item a line, with both values.
    const std::string text = rtsurvey::comparisonText(comparison);
    // The spacing is part of the check: names are padded to the longest, isolated_cpus with 13
    // characters, so pinned_cpu with 10 is followed by three spaces of padding and two of gap.
    const std::string::size_type pinned = text.find("  pinned_cpu     null  ->  2\n");
    EXPECT_NE(pinned, std::string::npos) << text;
    EXPECT_LT(pinned, text.find("program"));
}

// Compares the whole document with a literal one, so a field added, dropped or renamed fails here.
// Such a change alters what readers of the format rely on.
TEST(Compare, TheJsonHasTheDocumentedFields)
{
    rtsurvey::Survey other = makeSurvey({{"cyclemeter", {{"cycles", series(5, 1, 10)}}}});
    other.context["pinned_cpu"].value = 3;
    // The interruptions are listed in the order of the files, so the baseline's null comes first
    // and the signal second.
    other.interrupted = "SIGTERM";
    const rtsurvey::Comparison comparison = rtsurvey::compareSurveys(
        {{"a.json", makeSurvey({{"cyclemeter", {{"cycles", series(1, 1, 10)}}}})},
         {"b.json", other}},
        0.05);
    const json document = rtsurvey::comparisonToJson(comparison);
    // The ratio is 9.5 / 5.5, and the shift of 4 is the middle of the differences between 5 to 14
    // and 1 to 10. Whole numbers such as 1 and 5 match the doubles of the real document, as
    // nlohmann::json compares numbers by value.
    const json expected = json::parse(R"({
      "format": "rtsurvey-compare", "format_version": 1, "files": ["a.json", "b.json"],
      "interrupted": [null, "SIGTERM"],
      "context_differences": [{"file": "b.json", "item": "pinned_cpu", "baseline": null, "other": 3}],
      "comparisons": [{"file": "b.json", "program": "cyclemeter", "metric": "cycles",
        "unit": "ticks", "baseline_n": 10, "other_n": 10, "baseline_median": 5.5,
        "other_median": 9.5, "ratio": 1.7272727272727273, "baseline_min": 1, "other_min": 5,
        "baseline_max": 10, "other_max": 14, "p_value": 0.017006577801423665, "verdict": "worse",
        "shift": 4.0, "shift_ci95": [1.0, 7.0]}],
      "latency": []
    })");
    ASSERT_EQ(document.size(), expected.size());
    EXPECT_EQ(document["comparisons"][0].size(), expected["comparisons"][0].size());
    EXPECT_NEAR(document["comparisons"][0]["p_value"].get<double>(), 0.017006577801423665, 1e-12);
    // The p comes out of floating-point functions whose last digits may vary, so it is checked
    // with a tolerance above and then overwritten in a copy. Everything else can then be compared
    // exactly in one go.
    json withoutP = document;
    withoutP["comparisons"][0]["p_value"] = 0.017006577801423665;
    EXPECT_EQ(withoutP, expected) << withoutP.dump(2);
}

// Mixes a metric with five runs, which is too few, with one that has ten equal runs and no better
// direction, so one table has to show both direction lines and the note.
TEST(Compare, TheTableStatesDirectionsOnceAndNotesTooFewRuns)
{
    const rtsurvey::Comparison comparison = rtsurvey::compareSurveys(
        {{"a.json",
          makeSurvey({{"cyclemeter",
                       {{"cycles", series(1, 1, 5)}, {"calibration_hz", series(1, 1, 10)}}}})},
         {"b.json",
          makeSurvey({{"cyclemeter",
                       {{"cycles", series(1, 1, 5)}, {"calibration_hz", series(1, 1, 10)}}}})}},
        0.05);
    const std::string text = rtsurvey::comparisonText(comparison);
    EXPECT_NE(text.find("lower is better: cycles\n"), std::string::npos) << text;
    EXPECT_NE(text.find("no better direction (different or same): calibration_hz\n"),
              std::string::npos);
    EXPECT_NE(text.find("too-few"), std::string::npos);
    EXPECT_NE(text.find("note: too-few means fewer than 9 completed runs on a side"),
              std::string::npos);
    // Seen in MHz in the table.
    EXPECT_NE(text.find("MHz"), std::string::npos);
}

// A stopped survey is told under the heading of every pair it is in: the baseline's
// in each, another's in its own only.
TEST(Compare, SaysUnderEachPairWhichSurveyWasStoppedEarly)
{
    // Makes the same survey each time apart from how it was stopped, so a difference in the text
    // can come only from the interruption.
    const auto survey = [](std::optional<std::string> interrupted) {
        rtsurvey::Survey s = makeSurvey({{"cyclemeter", {{"cycles", series(1, 1, 10)}}}});
        s.interrupted = std::move(interrupted);
        return s;
    };
    // Reduces the text to its pair headings and the lines about stopped surveys, in their order,
    // so the expectations show which note stands under which heading.
    const auto headings = [](const std::vector<rtsurvey::NamedSurvey> &surveys) {
        const rtsurvey::Comparison comparison = rtsurvey::compareSurveys(surveys, 0.05);
        std::string shown;
        for (const std::string &line : splitLines(rtsurvey::comparisonText(comparison))) {
            // rfind with position 0 can match only at the very start, so this is a prefix test
            // that does not scan the rest of the line.
            if (line.find("against") != std::string::npos || line.rfind("stopped", 0) == 0) {
                shown += line + "\n";
            }
        }
        return shown;
    };
    // The baseline's stop is repeated under both pairs, while c's stands only under its own. The
    // line break in c's name must be shown escaped, or the heading would be split in two.
    EXPECT_EQ(headings({{"a.json", survey("SIGINT")},
                        {"b.json", survey(std::nullopt)},
                        {"c\n.json", survey("SIGHUP")}}),
              "a.json (baseline) against b.json\n"
              "stopped early by SIGINT: a.json (fewer runs than asked)\n"
              "a.json (baseline) against c\\n.json\n"
              "stopped early by SIGINT: a.json (fewer runs than asked)\n"
              "stopped early by SIGHUP: c\\n.json (fewer runs than asked)\n");
    EXPECT_EQ(headings({{"a.json", survey(std::nullopt)}, {"b.json", survey("SIGTERM")}}),
              "a.json (baseline) against b.json\n"
              "stopped early by SIGTERM: b.json (fewer runs than asked)\n");
    EXPECT_EQ(headings({{"a.json", survey(std::nullopt)}, {"b.json", survey(std::nullopt)}}),
              "a.json (baseline) against b.json\n");
    // The heading is followed by the stop, then the context, as before.
    const std::vector<std::string> lines =
        splitLines(rtsurvey::comparisonText(rtsurvey::compareSurveys(
            {{"a.json", survey(std::nullopt)}, {"b.json", survey("SIGINT")}}, 0.05)));
    ASSERT_GE(lines.size(), 3U);
    EXPECT_EQ(lines[1], "stopped early by SIGINT: b.json (fewer runs than asked)");
    EXPECT_EQ(lines[2], "context: no item differs");
    // Unlike the table, the notes name each stopped survey once: a.json is part of two pairs here
    // but gives a single line.
    EXPECT_EQ(
        rtsurvey::stoppedNotes(rtsurvey::compareSurveys({{"a.json", survey("SIGHUP")},
                                                         {"b.json", survey(std::nullopt)},
                                                         {"c.json", survey("SIGINT")}},
                                                        0.05)),
        (std::vector<std::string>{"stopped early by SIGHUP: a.json (fewer runs than asked)",
                                  "stopped early by SIGINT: c.json (fewer runs than asked)"}));
}

// Two surveys whose cyclictest measured differently are told so after the context,
// before the verdicts; every latency setting counts, and no other item does.
TEST(Compare, SaysWhereCyclictestMeasuredDifferently)
{
    // Puts the given items over those of a made survey; the source is the same text for both
    // sides, so only the values can differ.
    const auto survey = [](const std::map<std::string, json> &items) {
        rtsurvey::Survey s = makeSurvey({{"cyclemeter", {{"cycles", series(1, 1, 10)}}}});
        for (const auto &[name, value] : items) {
            s.context[name] = {value, "--made"};
        }
        return s;
    };
    // Gives the line saying that cyclictest measured differently, or an empty string when the text
    // has none.
    const auto told = [&survey](const std::map<std::string, json> &base,
                                const std::map<std::string, json> &other) {
        const std::vector<std::string> lines = splitLines(rtsurvey::comparisonText(
            rtsurvey::compareSurveys({{"a.json", survey(base)}, {"b.json", survey(other)}}, 0.05)));
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (lines[i].rfind("cyclictest measured differently", 0) == 0) {
                // Before the table of verdicts.
                EXPECT_EQ(lines.at(i + 1).rfind("program ", 0), 0U) << lines.at(i + 1);
                return lines[i];
            }
        }
        return std::string();
    };
    // Seven latency settings and, as a control, the host, which may differ without making the
    // measurements unlike.
    const std::map<std::string, json> settings{
        {"latency_interval_us", 1000}, {"latency_duration_s", 2}, {"latency_histogram_us", 10000},
        {"latency_threads", 1},        {"latency_cpus", {2}},     {"latency_priority", 99},
        {"latency_policy", "fifo"},    {"host", "bench"}};
    EXPECT_EQ(told(settings, settings), "");
    std::map<std::string, json> faster = settings;
    faster["latency_interval_us"] = 200;
    faster["latency_duration_s"] = 1;
    // The items are named in sorted order, so the duration comes first although the interval was
    // changed first.
    EXPECT_EQ(told(settings, faster), "cyclictest measured differently (latency_duration_s, "
                                      "latency_interval_us): its verdicts below set unlike "
                                      "measurements side by side");
    // Takes the value away from one item at a time. A null on one side counts as a difference, so
    // the line must appear for each setting and stay away for the host alone.
    for (const auto &[name, value] : settings) {
        std::map<std::string, json> changed = settings;
        changed[name] = nullptr;
        EXPECT_EQ(told(settings, changed).empty(), name == "host") << name;
    }
}

TEST(Compare, ShowsEachMetricWithTheDisplayRulesOfTheRegistry)
{
    // The same rules as the survey's table and the fleet's: ppm with one decimal, the
    // timed phases in µs with one, cycles with none.
    const auto survey = [] {
        return makeSurvey(
            {{"cyclemeter",
              {{"calibration_ppm", series(0.5, 0.125, 10)}, {"cycles", series(1000, 1, 10)}}},
             {"fifoprobe", {{"threaded_s", series(0.004, 0.000125, 10)}}}});
    };
    const std::string text = rtsurvey::comparisonText(
        rtsurvey::compareSurveys({{"a", survey()}, {"b", survey()}}, 0.05));
    // Finds the table row of a metric and splits it at white space. The test on the second word
    // skips headings and direction lines, where the metric's name stands elsewhere.
    const auto row = [&text](const std::string &metric) {
        std::vector<std::string> cells;
        for (const std::string &line : splitLines(text)) {
            std::istringstream words(line);
            // The empty braces make a default istream_iterator, which marks the end of the stream.
            std::vector<std::string> found{std::istream_iterator<std::string>(words), {}};
            if (found.size() > 2 && found[1] == metric) {
                cells = found;
            }
        }
        return cells;
    };
    // program, metric, unit, base n, n, base median, median, ratio, p, shift and its
    // interval's two bounds, verdict, base min, ...
    const std::vector<std::string> ppm = row("calibration_ppm");
    // There are 17 cells and not 16 because the interval is written with a space, as in [-3, 3],
    // and so splits into two. Cells after it, such as the base minimum at 13, are shifted by that
    // one.
    ASSERT_EQ(ppm.size(), 17U) << text;
    EXPECT_EQ(ppm[2], "ppm");
    // The ten values run from 0.5 to 1.625, so the median is 1.0625 and shows as 1.1 with one
    // decimal.
    EXPECT_EQ(ppm[5], "1.1");
    EXPECT_EQ(ppm[9], "0.0");
    EXPECT_EQ(ppm[13], "0.5");
    const std::vector<std::string> cycles = row("cycles");
    ASSERT_EQ(cycles.size(), 17U) << text;
    // The median of 1000 to 1009 is 1004.5, a tie that is shown as 1004 without decimals.
    EXPECT_EQ(cycles[5], "1004");
    EXPECT_EQ(cycles[10], "[-3,");
    const std::vector<std::string> threaded = row("threaded_s");
    ASSERT_EQ(threaded.size(), 17U) << text;
    EXPECT_EQ(threaded[2], "µs");
    // The median is 0.0045625 s, shown as 4562.5 once scaled to µs; the unit cell must change
    // together with the value.
    EXPECT_EQ(threaded[5], "4562.5");
}

TEST(Compare, AShiftWhoseIntervalExcludesZeroAgreesWithASmallP)
{
    // The shifts by hand: the differences of two evenly spaced series of ten are
    // (their offset) + steps; the cases on either side of the U test's 0.05.
    struct Case {
        double offset;
        bool excludesZero;
    };
    // For these series the interval is the offset plus or minus 3: offset 2 gives -1 to 5, which
    // contains zero, and offset 4 gives 1 to 7, which does not. Offset 3 would put the lower bound
    // on zero itself.
    for (const Case c : {Case{0, false}, Case{2, false}, Case{4, true}, Case{9, true}}) {
        const rtsurvey::Comparison comparison = rtsurvey::compareSurveys(
            {{"a", makeSurvey({{"cyclemeter", {{"cycles", series(100, 1, 10)}}}})},
             {"b", makeSurvey({{"cyclemeter", {{"cycles", series(100 + c.offset, 1, 10)}}}})}},
            0.05);
        const rtsurvey::MetricComparison &row = comparison.comparisons.at(0);
        ASSERT_TRUE(row.shiftCi95.has_value());
        EXPECT_EQ(row.shift, c.offset);
        // Looking at the lower bound is enough, as none of the offsets is negative. The interval
        // and the p must give the same answer, or a row could show a verdict its own shift
        // contradicts.
        EXPECT_EQ(row.shiftCi95->low > 0, c.excludesZero) << c.offset;
        EXPECT_EQ(*row.pValue < 0.05, c.excludesZero) << c.offset;
    }
}

// rtsurvey compare as a process, over files written here.
class CompareProcess : public ::testing::Test {
protected:
    // Must be declared before the two paths: members are initialised in the order of declaration,
    // and both paths are built from the folder.
    samples::ScratchFolder folder;
    std::string base = (folder / "pinned.json").string();
    std::string other = (folder / "unpinned.json").string();
    // Writes two surveys of twelve runs that differ in two ways: the second has cycles higher by
    // 100, and only the first names a pinned CPU. The cpi and threaded_s values are identical, so
    // exactly one of the three metrics should get a verdict other than same.
    void SetUp() override
    {
        rtsurvey::Survey pinned = makeSurvey(
            {{"cyclemeter", {{"cycles", series(50000, 10, 12)}, {"cpi", series(1.0, 0.01, 12)}}},
             {"fifoprobe", {{"threaded_s", series(0.004, 1e-5, 12)}}}},
            "pinned-host", "2026-12-18T15:00:00Z");
        pinned.context["pinned_cpu"].value = 2;
        samples::writeSurvey(base, pinned);
        samples::writeSurvey(
            other,
            makeSurvey({{"cyclemeter",
                         {{"cycles", series(50100, 10, 12)}, {"cpi", series(1.0, 0.01, 12)}}},
                        {"fifoprobe", {{"threaded_s", series(0.004, 1e-5, 12)}}}},
                       "pinned-host", "2026-12-18T16:00:00Z"));
    }
};

TEST_F(CompareProcess, PrintsTheTableAndExitsZero)
{
    const ProcessResult result = runChild({RTSURVEY_PATH, "compare", base, other});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.err, "");
    const std::vector<std::string> lines = splitLines(result.out);
    ASSERT_GE(lines.size(), 7U) << result.out;
    EXPECT_EQ(lines[0], base + " (baseline) against " + other);
    EXPECT_EQ(lines[1], "context that differs:");
    EXPECT_EQ(lines[2], "  pinned_cpu  2  ->  null");
    EXPECT_EQ(lines[3].rfind("program     metric      unit         base n   n", 0), 0U) << lines[3];
    // Pins a full row, spacing included. The medians are 50055 and 50155, so the ratio is 1.002
    // and the shift +100; the sets share only 50100 and 50110, which leaves a p too small for four
    // decimals.
    EXPECT_EQ(
        lines[4],
        "cyclemeter  cycles      ticks            12  12        50055   50155  1.002  <0.0001  "
        "      +100 [+70, +130]  worse       50000   50100     50110   50210");
    EXPECT_EQ(lines[5].find("cyclemeter  cpi"), 0U);
    EXPECT_NE(lines[5].find("  same  "), std::string::npos) << lines[5];
    EXPECT_EQ(lines[6].find("fifoprobe   threaded_s  µs"), 0U) << lines[6];
}

// A load that differs is shown as its command line, as the table's header shows it,
// not as the record the file keeps.
TEST(Compare, ALoadThatDiffersIsShownAsItsCommandLine)
{
    const samples::Samples runs{{"cyclemeter", {{"cycles", series(50000, 10, 12)}}}};
    rtsurvey::Survey idle = makeSurvey(runs);
    idle.context["load"] = {nullptr, "--load"};
    rtsurvey::Survey loaded = makeSurvey(runs);
    loaded.context["load"] = {json{{"command", {"stress-ng", "--cpu", "2"}},
                                   {"cpus", "0-1"},
                                   {"ran_to_end", false},
                                   {"log", "s.json.load.log"}},
                              "--load"};
    const std::string text = rtsurvey::comparisonText(
        rtsurvey::compareSurveys({{"a.json", idle}, {"b.json", loaded}}, 0.05));
    // The record's ran_to_end of false becomes "ended early", and the CPUs follow the command. The
    // log's name is left out, and the side without a load stays a plain null.
    EXPECT_NE(text.find("\n  load  null  ->  stress-ng --cpu 2 on CPUs 0-1, ended early\n"),
              std::string::npos)
        << text;
}

// Names and values from the files, and the files' own names, cannot drive the terminal
// or break a line: they are shown escaped, also bytes that are not UTF-8.
TEST_F(CompareProcess, ShowsTextFromTheFilesEscaped)
{
    // The name holds a line break and a byte that is not valid in UTF-8, both of which a Linux
    // file name may contain.
    const std::string evil = (folder / "evil\nname\xff.json").string();
    const std::string odd = (folder / "odd\x1b[2J.json").string();
    const samples::Samples runs{{"cyclemeter", {{"cycles", series(50000, 10, 12)}}}};
    // Both surveys get the same host, so it does not show up as a difference and the context lists
    // just the one odd item.
    rtsurvey::Survey first = makeSurvey(runs, "host\x1b]0;title\x07");
    // The literal is split because a hex escape takes in as many hex digits as follow, so a b
    // directly after \x9b would become part of it.
    first.context["evil\x1b[2J\nitem"] = {"a\xc2\x9b"
                                          "b\xe2\x80\xae",
                                          "/proc/evil"};
    samples::writeSurvey(evil, first);
    rtsurvey::Survey second = makeSurvey(runs, "host\x1b]0;title\x07");
    second.context["evil\x1b[2J\nitem"] = {"x\ny\tz", "/proc/evil"};
    samples::writeSurvey(odd, second);
    const ProcessResult result = runChild({RTSURVEY_PATH, "compare", evil, odd});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    const std::vector<std::string> lines = splitLines(result.out);
    ASSERT_GE(lines.size(), 4U) << result.out;
    const std::string shownFolder = folder.path().string();
    EXPECT_EQ(lines[0], shownFolder + R"(/evil\nname\xFF.json (baseline) against )" + shownFolder +
                            R"(/odd\x1B[2J.json)");
    EXPECT_EQ(lines[1], "context that differs:");
    EXPECT_EQ(lines[2], R"(  evil\x1B[2J\nitem  "a\u009Bb\u202E"  ->  "x\ny\tz")");
    EXPECT_EQ(lines[3].rfind("program     metric  unit   base n   n", 0), 0U) << lines[3];
    // Searches the raw output for each sequence, also where no line above looks. The line break is
    // not among them, as the output has its own.
    for (const char *raw : {"\x1b", "\x07", "\xc2\x9b", "\xe2\x80\xae", "\xff", "\t"}) {
        EXPECT_EQ(result.out.find(raw), std::string::npos) << result.out;
    }
}

TEST_F(CompareProcess, WritesTheJsonToAFileOrAloneToStandardOutput)
{
    const std::string path = (folder / "comparison.json").string();
    const ProcessResult toFile =
        runChild({RTSURVEY_PATH, "compare", "--json", path, "--alpha", "0.001", base, other});
    EXPECT_EQ(toFile.exitStatus, 0) << toFile.err;
    // With a file for the JSON the table still goes to standard output and names the alpha in use.
    // The cycles stay worse even at 0.001, as their p is below 0.0001.
    EXPECT_NE(toFile.out.find("verdict at alpha 0.001"), std::string::npos);
    std::ifstream in(path);
    const json written = json::parse(in);
    EXPECT_EQ(written["format"], "rtsurvey-compare");
    EXPECT_EQ(written["comparisons"][0]["verdict"], "worse");

    const ProcessResult toOut = runChild({RTSURVEY_PATH, "compare", "--json", "-", base, other});
    EXPECT_EQ(toOut.exitStatus, 0) << toOut.err;
    // Parsing the whole output is the check itself: json::parse throws on any text before or after
    // the document, such as a table or a note.
    const json shown = json::parse(toOut.out); // nothing else on standard output
    EXPECT_EQ(shown["files"], json::array({base, other}));
    EXPECT_EQ(shown["comparisons"].size(), 3U);
}

TEST_F(CompareProcess, TooFewRunsAreNotedOnStandardErrorWhenTheJsonIsOnStandardOutput)
{
    // Five runs of one metric against the twelve of the base survey, so the only row in the
    // comparison is the too-few one.
    const std::string few = (folder / "few.json").string();
    samples::writeSurvey(few, makeSurvey({{"cyclemeter", {{"cycles", series(50000, 10, 5)}}}},
                                         "pinned-host", "2026-12-18T17:00:00Z"));
    const ProcessResult result = runChild({RTSURVEY_PATH, "compare", "--json", "-", base, few});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(json::parse(result.out)["comparisons"][0]["verdict"], "too-few");
    EXPECT_NE(result.err.find("note: too-few"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("-n 9 or more"), std::string::npos) << result.err;

    // Counterpart to the case above: twelve runs on both sides must leave standard error empty.
    const ProcessResult enough = runChild({RTSURVEY_PATH, "compare", "--json", "-", base, other});
    EXPECT_EQ(enough.err, "");
}

TEST_F(CompareProcess, RefusesBadFilesAndOptionsWithExitTwo)
{
    // This file and list.json below join the two surveys from SetUp, which makes the four entries
    // counted at the end. The output file or a leftover temporary would be a fifth.
    const std::string broken = (folder / "broken.json").string();
    // Starts from a valid document and spoils a single field, so the message has to point at
    // exactly that path and nothing else can cause the refusal.
    json document = rtsurvey::toJson(makeSurvey({{"cyclemeter", {{"cycles", {1}}}}}));
    document["programs"][0]["runs"][0]["status"] = "crashed";
    // The stream is a temporary, closed at the end of the statement, so the content is on disk
    // before the child process reads it.
    std::ofstream(broken) << document.dump();
    const std::string notSurvey = (folder / "list.json").string();
    std::ofstream(notSurvey) << "[1, 2, 3]";
    const std::string output = (folder / "out.json").string();
    // The arguments after "compare" and the exact standard error expected. An empty error asks
    // only for a single line, whatever it says.
    struct Bad {
        std::vector<std::string> arguments;
        std::string error;
    };
    const std::vector<Bad> cases = {
        {{base, broken},
         "rtsurvey: " + broken +
             ": programs[0].runs[0].status: expected one of ok, failed, timed-out, killed, "
             "not-permitted, got \"crashed\"\n"},
        {{notSurvey, base},
         "rtsurvey: " + notSurvey +
             ": (the document): expected an object, got an array of 3 elements\n"},
        {{base, (folder / "missing.json").string()},
         "rtsurvey: open(\"" + (folder / "missing.json").string() +
             "\"): No such file or directory\n"},
        {{base}, "rtsurvey: files: At least 2 required but received 1 (see rtsurvey --help)\n"},
        {{"--alpha", "0", base, other},
         "rtsurvey: --alpha: 0 is not a number more than 0 and less than 1 (see "
         "rtsurvey --help)\n"},
        {{"--alpha", "1", base, other},
         "rtsurvey: --alpha: 1 is not a number more than 0 and less than 1 (see "
         "rtsurvey --help)\n"},
        {{"--alpha", "0.05x", base, other},
         "rtsurvey: --alpha: \"0.05x\" is not a number more than 0 and less than 1 (see "
         "rtsurvey --help)\n"},
        {{"--json", "", base, other},
         "rtsurvey: --json: the file name is empty (see rtsurvey --help)\n"},
        {{"--alpha", "abc", base, other},
         "rtsurvey: --alpha: \"abc\" is not a number more than 0 and less than 1 (see "
         "rtsurvey --help)\n"},
        {{"--json", (folder / "no/such/folder.json").string(), base, other}, ""},
    };
    for (const Bad &bad : cases) {
        std::vector<std::string> argv{RTSURVEY_PATH, "compare"};
        // Cases without a --json of their own get one here, so that the check for a written file
        // at the end of the loop has something to catch. The others keep theirs, as a second one
        // would change what is tested.
        if (bad.arguments[0] != "--json") {
            argv.insert(argv.end(), {"--json", output});
        }
        argv.insert(argv.end(), bad.arguments.begin(), bad.arguments.end());
        const ProcessResult result = runChild(argv);
        EXPECT_EQ(result.exitStatus, 2) << bad.error;
        EXPECT_EQ(result.out, "");
        if (!bad.error.empty()) {
            EXPECT_EQ(result.err, bad.error);
        } else {
            EXPECT_EQ(splitLines(result.err).size(), 1U) << result.err;
        }
        // A refusal must come before anything is written, so that a script cannot pick up a result
        // from a failed call.
        EXPECT_FALSE(std::filesystem::exists(output)) << "a comparison was written";
    }
    // Nothing but the two surveys is left in the folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()),
                            std::filesystem::directory_iterator()),
              4);
}

// One run of the real survey compared with itself: the same everywhere. A sanitized
// build compares a made survey of the same size instead: the real survey's 18 s
// show nothing more there than in the plain build, and the comparing is the same.
TEST(CompareRealSurvey, ASurveyIsTheSameAsItself)
{
    const samples::ScratchFolder folder;
    const std::string path = (folder / "real.json").string();
#ifdef RTC_SANITIZED
    // Nine runs, the fewest that get a verdict, of three metrics. Used for two programs this gives
    // six rows, the least the check below accepts.
    const auto profiler = [](double rate) {
        return std::map<std::string, std::vector<double>>{
            {"calibration_hz", samples::series(rate, 1000, 9)},
            {"cycles", samples::series(51000, 13, 9)},
            {"cpi", samples::series(1.05, 0.001, 9)}};
    };
    samples::writeSurvey(path, samples::makeSurvey({{"cyclemeter", profiler(2.0e9)},
                                                    {"cyclemeter32", profiler(2.1e9)}}));
#else
    // Nine runs are asked for because fewer would make the verdicts too-few; the duration is kept
    // at 1 to shorten the test.
    const ProcessResult survey =
        runChild({RTSURVEY_PATH, "-n", "9", "--latency-duration", "1", "-q", "--json", path});
    // 1 where fifoprobe may not use SCHED_FIFO here; the others are still surveyed.
    ASSERT_TRUE(survey.exitStatus == 0 || survey.exitStatus == 1) << survey.err;
#endif
    // The same path is given twice, so whatever the machine measured, the two sides hold identical
    // values and the outcome is known beforehand.
    const ProcessResult result = runChild({RTSURVEY_PATH, "compare", "--json", "-", path, path});
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    const json comparison = json::parse(result.out);
    EXPECT_EQ(comparison["context_differences"], json::array());
    // Both profilers' rate, cycles and CPI at least; the ppm where the kernel's rate is known.
    EXPECT_GE(comparison["comparisons"].size(), 6U) << result.out;
    // Equal counts and medians must hold for each row, also for one with too few runs, so they are
    // checked before such a row is skipped.
    for (const json &row : comparison["comparisons"]) {
        EXPECT_EQ(row["baseline_n"], row["other_n"]) << row.dump();
        EXPECT_EQ(row["baseline_median"], row["other_median"]);
        // A cyclictest percentile is unknown in a run where it falls among the
        // overflows, as a loaded machine may give: then that metric has too few runs.
        if (row["program"] == "cyclictest" && row["baseline_n"] < 9) {
            EXPECT_EQ(row["verdict"], "too-few") << row.dump();
            continue;
        }
        EXPECT_EQ(row["verdict"], "same") << row.dump();
        // An exact 1 is expected, not a value near it: identical sets lie at the centre of the
        // test's distribution, where the p has its upper limit.
        EXPECT_EQ(row["p_value"], 1.0) << row.dump();
        EXPECT_EQ(row["baseline_n"], 9);
        EXPECT_EQ(row["baseline_max"], row["other_max"]);
    }
}

} // namespace
