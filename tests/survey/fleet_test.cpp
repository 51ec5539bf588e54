// SPDX-License-Identifier: MIT
// Tests of the fleet table: its units (metric names, the ranking, the rows, finding
// files in folders, text safety) and `rtsurvey fleet` run as a process over a table
// of fixture files (good, broken, of another version, two hosts of one name).
#include "fleet.h"

#include "child_limit.h"
#include "outputforms.h"
#include "process.h"
#include "scratchfolder.h"
#include "survey_samples.h"

#include <gtest/gtest.h>

#include <ostream>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using nlohmann::json;
using rtsurvey::Fleet;
using rtsurvey::FleetRow;
using rtsurvey::FleetStats;
using rtsurvey::MetricKey;

const std::string kFixtures = RTC_SURVEY_FIXTURES;
// Ends in a slash so that a test can append a bare file name. It is built from kFixtures, which
// therefore has to stay defined above it: constants of one file are initialised from top to
// bottom.
const std::string kExpected = kFixtures + "/fleet-expected/";

// Reads the whole file as bytes, so the carriage returns of a CSV file survive. A file that does
// not open gives an empty string and no error here: a text comparison then sees no text, and
// json::parse throws.
std::string readText(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// rtsurvey run from the fixtures folder, so that the paths it shows are short and
// the same wherever the checkout is.
ProcessResult fleet(const std::vector<std::string> &arguments)
{
    // env -C changes the folder of the child alone, so the test process and its other tests keep
    // theirs. Relative arguments such as "fleet/beta.json" are looked up in the fixtures folder,
    // and so would a relative RTSURVEY_PATH be.
    std::vector<std::string> argv{"env", "-C", kFixtures, RTSURVEY_PATH, "fleet"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return runChild(argv);
}

// Builds a row by hand with one metric, fifoprobe.threaded_s, whose max is set to the p99. With
// p99 given as nullopt the metric is still in the map but has no p99, which is a different case
// from a row without the metric. The median of 1.0 s applies where a test does not set it and
// shows as 1000000.0 µs in the tables.
FleetRow row(const std::string &file, const std::string &host, std::optional<double> p99,
             std::optional<double> median = 1.0)
{
    FleetRow r;
    r.file = file;
    r.host = host;
    r.metrics["fifoprobe.threaded_s"] = FleetStats{median, p99, p99};
    return r;
}

// Reduces rows to their file names, so that an order can be compared in one expectation. The rows
// of a test need distinct file names for this to tell them apart.
std::vector<std::string> filesOf(const std::vector<FleetRow> &rows)
{
    std::vector<std::string> files;
    files.reserve(rows.size());
    for (const FleetRow &r : rows) {
        files.push_back(r.file);
    }
    return files;
}

// --- units ---

struct KeyCase {
    const char *text;
    // Whether parseMetricKey should give a key for the text; if so, toString must also turn that
    // key back into the same text.
    bool known;
};

// GoogleTest shows a case by its text, quoted and escaped, in the test list.
void PrintTo(const KeyCase &c, std::ostream *os) // NOLINT(readability-identifier-naming)
{
    *os << ::testing::PrintToString(std::string(c.text == nullptr ? "(none)" : c.text));
}

class MetricKeyTest : public ::testing::TestWithParam<KeyCase> {};

TEST_P(MetricKeyTest, OnlyAKnownProgramsOwnMetricIsAKey)
{
    const auto key = rtsurvey::parseMetricKey(GetParam().text);
    ASSERT_EQ(key.has_value(), GetParam().known) << GetParam().text;
    // A refused text has no key to convert, so the round trip is checked for the known ones alone.
    if (key) {
        EXPECT_EQ(rtsurvey::toString(*key), GetParam().text);
    }
}

// The refused texts cover each way to miss: a metric that belongs to another program
// (cyclemeter.threaded_s), a missing half on either side of the dot, a statistic added as a third
// part, no dot at all, and nothing.
INSTANTIATE_TEST_SUITE_P(
    Keys, MetricKeyTest,
    ::testing::Values(KeyCase{"fifoprobe.threaded_s", true}, KeyCase{"cyclemeter32.cpi", true},
                      KeyCase{"cyclemeter.calibration_ppm", true},
                      KeyCase{"cyclemeter.threaded_s", false}, KeyCase{"fifoprobe", false},
                      KeyCase{"fifoprobe.", false}, KeyCase{".threaded_s", false},
                      KeyCase{"fifoprobe.threaded_s.p99", false}, KeyCase{"threaded_s", false},
                      KeyCase{"", false}));

TEST(FleetSort, RanksByP99NotMedianLowestFirstAndRowsWithoutItLast)
{
    // The medians are set against the p99s: slow.json has median 1.0 and p99 9.0, fast.json has
    // median 5.0 and p99 2.0. Ranking by the median would put slow.json first.
    std::vector<FleetRow> rows{row("none.json", "a", std::nullopt), row("slow.json", "b", 9.0, 1.0),
                               row("fast.json", "c", 2.0, 5.0)};
    // This row lacks the metric altogether, while none.json has it with a null p99. Both count as
    // having no value and go last. They share host "a", so the file name decides between them, and
    // absent.json comes out ahead although it is inserted after none.json.
    FleetRow absent;
    absent.file = "absent.json";
    absent.host = "a";
    rows.insert(rows.begin() + 1, absent);
    rtsurvey::sortRows(rows, MetricKey{"fifoprobe", "threaded_s"});
    EXPECT_EQ(filesOf(rows),
              (std::vector<std::string>{"fast.json", "slow.json", "absent.json", "none.json"}));
}

// A row read from a survey whose cyclemeter runs gave these calibration errors.
FleetRow ppmRow(const std::string &host, const std::vector<double> &ppm)
{
    // Goes through makeSurvey and fleetRow instead of filling in the figures, so the magnitudes
    // are worked out from the single values by the code under test. An empty list gives a row with
    // nothing to rank by. The file is named after the host, which is what the expected orders
    // list.
    return rtsurvey::fleetRow(
        samples::makeSurvey({{"cyclemeter", {{"calibration_ppm", ppm}}}}, host), host + ".json");
}

// One ranking to check: the rows as given, the metric to sort by and the order they should end in.
struct DirectionCase {
    // Also becomes the last part of the test's name, so it must be unique in the suite and made of
    // letters, digits and underscores, as GoogleTest requires.
    const char *name;
    // Written as PROGRAM.METRIC. It must be a metric parseMetricKey knows, because the test
    // dereferences the result without checking it.
    std::string sort;
    std::vector<FleetRow> rows;
    std::vector<std::string> expected; // files, best first
};

// GoogleTest finds this overload through the argument's namespace; without it a failing case would
// be shown as raw bytes.
void PrintTo(const DirectionCase &c, std::ostream *os) // NOLINT(readability-identifier-naming)
{
    *os << c.name;
}

class FleetDirectionTest : public ::testing::TestWithParam<DirectionCase> {};

TEST_P(FleetDirectionTest, TheWorstForTheMetricsDirectionIsLast)
{
    const DirectionCase &c = GetParam();
    // sortRows orders in place and the parameter is const, so the test sorts a copy.
    std::vector<FleetRow> rows = c.rows;
    rtsurvey::sortRows(rows, *rtsurvey::parseMetricKey(c.sort));
    EXPECT_EQ(filesOf(rows), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Fleet, FleetDirectionTest,
    ::testing::Values(
        // By magnitude: -800 is the worst, though it is the lowest.
        DirectionCase{
            "MagnitudeOfSingleValues",
            "cyclemeter.calibration_ppm",
            {ppmRow("minus800", {-800}), ppmRow("plus50", {50}), ppmRow("plus300", {300})},
            {"plus50.json", "plus300.json", "minus800.json"}},
        // The p99 of the magnitudes, not the magnitude of the p99: a machine that swings
        // from -700 to +10 is worse than one steady at +300.
        DirectionCase{"MagnitudeOfTheSpread",
                      "cyclemeter.calibration_ppm",
                      {ppmRow("swing", {-700, 10, 10, 10}), ppmRow("steady", {300, 300, 300, 300}),
                       ppmRow("none", {})},
                      {"steady.json", "swing.json", "none.json"}},
        // Lower is better: the largest is worst, whatever its sign.
        DirectionCase{
            "LowerIsBetter",
            "fifoprobe.threaded_s",
            {row("b.json", "b", 0.002), row("a.json", "a", -0.001), row("c.json", "c", 0.001)},
            {"a.json", "c.json", "b.json"}}),
    [](const ::testing::TestParamInfo<DirectionCase> &test) { return test.param.name; });

TEST(FleetSort, ARowIsRankedByTheFigureOfTheMetricsDirection)
{
    // By sign the largest of these is 20; by magnitude they are 800, 790 and 20, so the rig must
    // rank by a figure taken from the 800 end.
    const FleetRow r = ppmRow("rig", {-800, -790, 20});
    // The expected value comes from summarise over the magnitudes, not from a literal, so this
    // checks which values are ranked and does not depend on how a p99 is worked out.
    EXPECT_EQ(rtsurvey::rankingValue(r, {"cyclemeter", "calibration_ppm"}),
              rtsurvey::summarise({800, 790, 20}).p99);
    // No figure rather than zero: the row holds no calibration_hz, and that metric is not in the
    // rankable list below either. A zero would rank the row among the best.
    EXPECT_EQ(rtsurvey::rankingValue(r, {"cyclemeter", "calibration_hz"}), std::nullopt);
    // For a metric where lower is better the row's own p99 is used as it stands.
    EXPECT_EQ(rtsurvey::rankingValue(row("a.json", "a", 0.5), {"fifoprobe", "threaded_s"}), 0.5);
    // The order matters as well as the content. The message for a metric that cannot rank lists
    // the same fifteen names in this order, so a new rankable metric has to be added here and in
    // AMetricWithNoBetterDirectionCannotRank.
    EXPECT_EQ(
        rtsurvey::rankableMetrics(),
        (std::vector<std::string>{
            "cyclemeter.calibration_ppm", "cyclemeter.cycles", "cyclemeter.cpi",
            "cyclemeter32.calibration_ppm", "cyclemeter32.cycles", "cyclemeter32.cpi",
            "fifoprobe.threaded_s", "fifoprobe.sequential_s", "cyclictest.latency_min_s",
            "cyclictest.latency_mean_s", "cyclictest.latency_p99_s", "cyclictest.latency_p999_s",
            "cyclictest.latency_max_s", "cyclictest.missed", "cyclictest.projected_day_s"}));
}

TEST(FleetText, TheHeadingSaysWorstLastOnlyWhereThereIsARanking)
{
    // One metric for each form of heading: ranked by the plain p99, ranked by the p99 of
    // magnitude, and no ranking, where the rows go by host and "worst last" would be untrue. The
    // unit in brackets follows the metric.
    const std::vector<std::pair<MetricKey, std::string>> cases{
        {{"fifoprobe", "threaded_s"},
         "1 survey, ranked by fifoprobe.threaded_s p99 (µs), worst last"},
        {{"cyclemeter", "calibration_ppm"},
         "1 survey, ranked by cyclemeter.calibration_ppm p99 of magnitude (ppm), worst last"},
        {{"cyclemeter", "calibration_hz"},
         "1 survey, by host, with cyclemeter.calibration_hz (MHz)"},
    };
    for (const auto &[key, heading] : cases) {
        Fleet f;
        f.sort = key;
        // The same row serves all three metrics, although it holds calibration_ppm alone: the
        // heading is decided by the sort metric, not by what the rows contain.
        f.rows.push_back(ppmRow("rig", {-800}));
        const std::string text = rtsurvey::fleetToText(f);
        // Compares the first line alone, so changes to the table's layout do not touch this test.
        EXPECT_EQ(text.substr(0, text.find('\n')), heading);
    }
}

TEST(FleetSort, TiesGoByHostThenFileWhateverTheOrderGiven)
{
    // Three rows tie at 3.0. Host "a" puts y.json ahead of the two on host "b", and between those
    // the file name puts x.json before z.json. w.json leads on its 1.0 although its host is last.
    std::vector<FleetRow> rows{row("z.json", "b", 3.0), row("y.json", "a", 3.0),
                               row("x.json", "b", 3.0), row("w.json", "c", 1.0)};
    const std::vector<std::string> expected{"w.json", "y.json", "x.json", "z.json"};
    // next_permutation stops when it wraps round to the sorted order, so the loop must start
    // there, sorted by the same comparison, to visit all 24 orders. The file names are distinct,
    // so no order is skipped as a repeat.
    std::sort(rows.begin(), rows.end(),
              [](const FleetRow &a, const FleetRow &b) { return a.file < b.file; });
    do {
        // A copy, because next_permutation steps on from the order in rows; sorting rows itself
        // would upset the sequence.
        std::vector<FleetRow> sorted = rows;
        rtsurvey::sortRows(sorted, MetricKey{"fifoprobe", "threaded_s"});
        EXPECT_EQ(filesOf(sorted), expected);
    } while (
        std::next_permutation(rows.begin(), rows.end(), [](const FleetRow &a, const FleetRow &b) {
            return a.file < b.file;
        }));
}

TEST(FleetRowOf, TakesTheContextTheWarningsInOrderTheRunsNotOkAndTheSummaries)
{
    rtsurvey::Survey survey;
    survey.context["host"] = {"rig-3", "/proc/sys/kernel/hostname"};
    // A context entry can be present with a null value, which must become an absent kernel in the
    // row and not an empty or "null" text.
    survey.context["kernel_release"] = {nullptr, "/proc/sys/kernel/osrelease"};
    survey.context["preemption"] = {"PREEMPT_RT", "/proc/sys/kernel/version"};
    survey.warnings = {{"smt-active", "", "", nullptr}, {"hypervisor", "", "", nullptr}};
    rtsurvey::ProgramSurvey probe;
    probe.name = "fifoprobe";
    // Two runs are Ok, one was not permitted and one timed out, so the row must count 2 not ok.
    // The Ok runs stand first and last, so a count that stops at the first failure would be
    // caught.
    for (const auto status : {rtsurvey::RunStatus::Ok, rtsurvey::RunStatus::NotPermitted,
                              rtsurvey::RunStatus::TimedOut, rtsurvey::RunStatus::Ok}) {
        rtsurvey::RunResult run;
        run.status = status;
        probe.runs.push_back(run);
    }
    rtsurvey::Summary summary;
    summary.n = 2;
    summary.median = 0.5;
    // The p90 has no place in the row. Every figure of the summary differs from the others, so a
    // statistic taken from the wrong field shows up.
    summary.p90 = 0.7;
    summary.p99 = 0.8;
    summary.max = 0.9;
    probe.summary["threaded_s"] = summary;
    survey.programs.push_back(probe);

    const FleetRow r = rtsurvey::fleetRow(survey, "rig-3.json");
    EXPECT_EQ(r.file, "rig-3.json");
    EXPECT_EQ(r.host, "rig-3");
    EXPECT_EQ(r.kernel, std::nullopt);
    EXPECT_EQ(r.preemption, "PREEMPT_RT");
    EXPECT_EQ(r.warnings, (std::vector<std::string>{"smt-active", "hypervisor"}));
    EXPECT_EQ(r.runsNotOk, 2U);
    EXPECT_EQ(r.interrupted, std::nullopt);
    // Set after the first row was made, so that one survey shows both cases: not interrupted, and
    // the signal's name carried over.
    survey.interrupted = "SIGHUP";
    EXPECT_EQ(rtsurvey::fleetRow(survey, "rig-3.json").interrupted, "SIGHUP");
    // An assertion and not an expectation, since at() below throws if the metric is missing.
    ASSERT_EQ(r.metrics.count("fifoprobe.threaded_s"), 1U);
    const FleetStats &stats = r.metrics.at("fifoprobe.threaded_s");
    EXPECT_EQ(stats.median, 0.5);
    EXPECT_EQ(stats.p99, 0.8);
    EXPECT_EQ(stats.max, 0.9);
}

// A scratch folder removed afterwards.
class FleetFolderTest : public ::testing::Test {
protected:
    // The content is two braces, not a survey. That is enough because surveyFiles decides by name
    // and kind of entry: the test expects none of these files to be reported as unreadable.
    void touch(const std::string &name) { std::ofstream(folder + "/" + name) << "{}"; }
    // Must stay declared before the member folder, which is initialised from its path; members are
    // initialised in the order of declaration.
    testsupport::ScratchFolder scratch{"fleet_test"};
    std::string folder = scratch.path().string();
};

TEST_F(FleetFolderTest, AFolderGivesItsJsonFilesSortedWithoutTheFleetFileOrHiddenOnes)
{
    // Three of these should be listed. The others are the fleet's own output name, two names that
    // begin with a dot, and two that do not end in .json. 10.json tells the order apart: names
    // sort as text, so digits come before letters.
    for (const char *name : {"b.json", "a.json", "fleet.json", ".a.json.x1Yz2Q", ".hidden.json",
                             "notes.txt", "a.json.txt", "10.json"}) {
        touch(name);
    }
    // A folder whose name ends in .json is not a survey file and must be passed over, without
    // being searched either.
    std::filesystem::create_directory(folder + "/sub.json");
    std::vector<rtsurvey::UnreadableFile> unreadable;
    // Names given outright are passed on as they stand, in the order given: missing.json is
    // neither dropped nor reported at this stage, and a.json appears a second time although its
    // folder already gave it. Sorting applies within a folder, not across the arguments.
    const auto files =
        rtsurvey::surveyFiles({folder, "missing.json", folder + "/a.json"}, unreadable);
    EXPECT_EQ(files,
              (std::vector<std::string>{folder + "/10.json", folder + "/a.json", folder + "/b.json",
                                        "missing.json", folder + "/a.json"}));
    EXPECT_TRUE(unreadable.empty());
}

TEST(FleetText, TextFromAnotherMachineCannotBreakALineOrMoveTheCursor)
{
    Fleet f;
    f.sort = MetricKey{"fifoprobe", "threaded_s"};
    // Each text that can come from elsewhere gets something harmful to a terminal or a line: a
    // newline and a clear-screen sequence in the host, a carriage return in the kernel, a bell in
    // the warning, and below them a newline, a tab and a byte that is not valid UTF-8.
    f.rows.push_back(row("a.json", "evil\nhost\x1b[2J", 0.001));
    f.rows.back().kernel = "6.1\r";
    f.rows.back().warnings = {"id\x07"};
    f.unreadable.push_back({"b\n.json", "not JSON:\nline 2"});
    f.failed.push_back({"c\td", "exited\n"});
    f.rows.back().file = "a\xff.json";
    // In the raw strings a backslash is a character of the output, so \n there is two visible
    // characters; the real line ends are in the ordinary strings. Column widths follow the escaped
    // text: the host takes 17 characters, and the next column starts two further on.
    EXPECT_EQ(
        rtsurvey::fleetToText(f),
        "1 survey, ranked by fifoprobe.threaded_s p99 (µs), worst last\n"
        "\n"
        "#  host               file        kernel  preemption     median     p99     max  not "
        "ok  warnings\n"
        R"(1  evil\nhost\x1B[2J  a\xFF.json  6.1\r   -           1000000.0  1000.0  1000.0)"
        "       0  1 (id\\x07)\n"
        "\n"
        R"(failed: c\td: exited\n)"
        "\n"
        R"(unreadable: b\n.json: not JSON:\nline 2)"
        "\n");
}

// A column of its own, only where a survey was stopped: a fleet of whole surveys reads
// as it always did.
TEST(FleetText, AStoppedSurveyIsMarkedInAColumnOfItsOwn)
{
    Fleet f;
    f.sort = MetricKey{"fifoprobe", "threaded_s"};
    f.rows.push_back(row("a.json", "alpha", 0.001));
    f.rows.push_back(row("b.json", "beta", 0.002));
    // The same two rows are rendered before one is marked, so the column's absence and its
    // presence are checked on otherwise equal fleets.
    const std::string whole = rtsurvey::fleetToText(f);
    EXPECT_EQ(whole.find("stopped"), std::string::npos) << whole;
    f.rows.back().interrupted = "SIGINT";
    f.rows.back().runsNotOk = 1;
    // Once one row is stopped the column appears for all, with a dash for the whole survey. The
    // figures are seconds shown in µs: a p99 of 0.002 becomes 2000.0.
    EXPECT_EQ(
        rtsurvey::fleetToText(f),
        "2 surveys, ranked by fifoprobe.threaded_s p99 (µs), worst last\n"
        "\n"
        "#  host   file    kernel  preemption     median     p99     max  stopped  not ok  "
        "warnings\n"
        "1  alpha  a.json  -       -           1000000.0  1000.0  1000.0  -             0  0\n"
        "2  beta   b.json  -       -           1000000.0  2000.0  2000.0  SIGINT        1  0\n");
    // Unlike the table, the JSON has the member for every row, null where the survey was not
    // stopped, so a reader need not test for its presence.
    const json document = rtsurvey::fleetToJson(f);
    EXPECT_TRUE(document["rows"][0]["interrupted"].is_null());
    EXPECT_EQ(document["rows"][1]["interrupted"], "SIGINT");
}

// Splits at every comma and knows nothing of quotes, so it suits text without quoted fields, such
// as the heading and the part of a record after the file and host.
std::vector<std::string> splitFields(const std::string &text)
{
    std::vector<std::string> fields;
    std::istringstream in(text);
    for (std::string field; std::getline(in, field, ',');) {
        fields.push_back(field);
    }
    // getline reports no field after a final comma, so the last empty one is added here. For "a,,"
    // the loop finds "a" and an empty field, and this makes it three. Without it a record ending
    // in empty columns would come out shorter than its heading.
    if (!text.empty() && text.back() == ',') {
        fields.emplace_back();
    }
    return fields;
}

TEST(FleetCsv, FieldsAreQuotedAndEachStatisticInItsOwnColumn)
{
    Fleet f;
    f.sort = MetricKey{"fifoprobe", "threaded_s"};
    // The file name holds a comma and the host holds quotes, the two characters that force
    // quoting. The p99 is absent while the median is 0.25, so an empty column stands right beside
    // a filled one.
    f.rows.push_back(row("a,b.json", "say \"hi\"", std::nullopt, 0.25));
    const std::string csv = rtsurvey::fleetToCsv(f);
    const std::string::size_type end = csv.find("\r\n");
    ASSERT_NE(end, std::string::npos);
    const std::vector<std::string> heading = splitFields(csv.substr(0, end));
    const std::string record = csv.substr(end + 2);
    // Six fields: the quoted file, the quoted host with its inner quotes doubled, two empty ones,
    // and two zeros. They are compared as text because splitFields would cut the file name at its
    // comma.
    const std::string prefix = "\"a,b.json\",\"say \"\"hi\"\"\",,,0,0,";
    ASSERT_EQ(record.rfind(prefix, 0), 0U) << record;
    ASSERT_EQ(record.substr(record.size() - 2), "\r\n");
    // Leaves out the prefix and the two characters of the line end. The fleet has one row, so
    // nothing follows that line end.
    std::vector<std::string> fields =
        splitFields(record.substr(prefix.size(), record.size() - prefix.size() - 2));
    // Puts the remaining fields at the same indexes as their headings. The 6 here and the index 6
    // in the last check must change together with the prefix.
    fields.insert(fields.begin(), 6, ""); // the six fields the prefix holds
    ASSERT_EQ(fields.size(), heading.size());
    // The column is looked up by name, so metrics added before it do not break the test; what is
    // fixed is that p99 and max come right after the median.
    const auto column = std::find(heading.begin(), heading.end(), "fifoprobe.threaded_s.median");
    ASSERT_NE(column, heading.end());
    const auto at = static_cast<std::size_t>(column - heading.begin());
    EXPECT_EQ(fields[at], "0.25");
    EXPECT_EQ(fields[at + 1], ""); // p99 null
    EXPECT_EQ(heading[at + 1], "fifoprobe.threaded_s.p99");
    EXPECT_EQ(heading[at + 2], "fifoprobe.threaded_s.max");
    EXPECT_EQ(fields[6], ""); // no warnings
}

// --- rtsurvey fleet as a process ---

struct ProcessCase {
    const char *name;
    std::vector<std::string> arguments;
    int exitStatus;
    // A name containing ".json" is also what makes the test compare parsed documents instead of
    // exact text.
    const char *expectedOut; // a file in fleet-expected/
    const char *expectedErr; // exact
};

// GoogleTest shows a case by its name in the test list.
void PrintTo(const ProcessCase &c, std::ostream *os) // NOLINT(readability-identifier-naming)
{
    *os << c.name;
}

class FleetProcessTest : public ::testing::TestWithParam<ProcessCase> {};

// Standard output is compared with a fixture and standard error with a literal, so a stray message
// on either one fails the case.
TEST_P(FleetProcessTest, GivesTheExpectedOutputAndStatus)
{
    const ProcessCase &c = GetParam();
    const ProcessResult r = fleet(c.arguments);
    EXPECT_EQ(r.exitStatus, c.exitStatus) << r.err;
    EXPECT_EQ(r.err, c.expectedErr);
    const std::string expected = readText(kExpected + c.expectedOut);
    if (std::string(c.expectedOut).find(".json") != std::string::npos) {
        json wanted = json::parse(expected);
        // The version of the tool under test replaces the one in the fixture, so a new release
        // does not need a new fixture. All other members must match; parsing first makes spacing
        // and the order of members irrelevant.
        wanted["tool_version"] = std::string(rtsurvey::toolVersion());
        EXPECT_EQ(json::parse(r.out), wanted) << r.out;
    } else {
        EXPECT_EQ(r.out, expected);
    }
}

// Expected where the table does not go to standard output; otherwise these files are listed in the
// table and standard error stays empty. The position and wording after "not JSON" come from the
// JSON library reading broken.json, so editing that fixture or changing the library can alter
// them.
const char *const kUnreadableLines =
    "rtsurvey: unreadable: fleet/broken.json: not JSON: parse error at line 109, column 7: "
    "syntax error while parsing object key - unexpected end of input; expected string literal\n"
    "rtsurvey: unreadable: fleet/version2.json: format_version: expected 1, got 2 (a version "
    "this rtsurvey cannot read)\n";

// The exit statuses follow one rule: 1 when a file could not be read, though the rest is still
// shown; 0 when every file was read, even if hosts are listed as unreachable or failed; 2 when the
// command line is refused.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, FleetProcessTest,
    ::testing::Values(
        // Two rows of host beta, gamma (no fifoprobe) last, the broken file and the one
        // of another version listed at the end; fleet.json and notes.txt not read.
        ProcessCase{"Folder", {"fleet"}, 1, "folder.txt", ""},
        ProcessCase{"FolderAsJson", {"fleet", "--json", "-"}, 1, "folder.json", kUnreadableLines},
        // Another metric, the files in another order, and the hosts the playbook names.
        ProcessCase{"SortedByCycles",
                    {"--sort", "cyclemeter.cycles", "fleet/beta.json", "fleet/gamma.json",
                     "fleet/alpha.json", "--unreachable", "board-9", "--failed", "board-7",
                     "rtsurvey exited with status 2: rtsurvey: --cpu 9: CPU 9 does not exist"},
                    0,
                    "cycles.txt",
                    ""},
        ProcessCase{"Csv", {"--csv", "-", "fleet/beta.json", "fleet/gamma.json"}, 0, "two.csv", ""},
        ProcessCase{"UnknownSortMetric",
                    {"--sort", "fifoprobe.latency", "fleet"},
                    2,
                    "empty.txt",
                    "rtsurvey: --sort: \"fifoprobe.latency\" is not a metric the survey knows "
                    "(PROGRAM.METRIC, such as fifoprobe.threaded_s)\n"},
        ProcessCase{"BothToStandardOutput",
                    {"--csv", "-", "--json", "-", "fleet"},
                    2,
                    "empty.txt",
                    "rtsurvey: --csv - and --json - cannot both be standard output\n"},
        ProcessCase{"EmptyJsonName",
                    {"--json", "", "fleet"},
                    2,
                    "empty.txt",
                    "rtsurvey: --json: the file name is empty (see rtsurvey --help)\n"},
        ProcessCase{"NothingGiven",
                    {},
                    2,
                    "empty.txt",
                    "rtsurvey: fleet: no survey file or folder given\n"}),
    [](const ::testing::TestParamInfo<ProcessCase> &test) { return test.param.name; });

// Machines at -800, +50 and +300 ppm as files, ranked by the calibration error.
TEST(FleetProcess, RanksTheCalibrationErrorByMagnitude)
{
    const samples::ScratchFolder folder;
    for (const auto &[host, ppm] : std::vector<std::pair<std::string, double>>{
             {"minus800", -800.0}, {"plus50", 50.0}, {"plus300", 300.0}}) {
        // The three values are one apart so that the statistics differ. For -800 they are -800,
        // -799 and -801: the median is -800.0, the signed p99 and max are -799.0, and the p99 of
        // magnitude is 801.0.
        samples::writeSurvey(
            folder / (host + ".json"),
            samples::makeSurvey({{"cyclemeter", {{"calibration_ppm", {ppm, ppm + 1, ppm - 1}}}}},
                                host));
    }
    // The folder is given as ".", which is why the files show as "./plus50.json" and the scratch
    // path does not appear in the output.
    const ProcessResult r = runChild({"env", "-C", folder.path().string(), RTSURVEY_PATH, "fleet",
                                      "--sort", "cyclemeter.calibration_ppm", "."});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The tables of the other cyclemeter metrics have these same rows, since the surveys recorded
    // the calibration error alone. They keep the order of the main ranking although they have no
    // figures of their own.
    const std::string none = "#  host      file             median  p99  max\n"
                             "1  plus50    ./plus50.json         -    -    -\n"
                             "2  plus300   ./plus300.json        -    -    -\n"
                             "3  minus800  ./minus800.json       -    -    -\n";
    // The extra "magnitude p99" column shows the figure the rows are ranked by: 51.0, 301.0, 801.0
    // rises down the table, while the signed p99 column does not.
    EXPECT_EQ(
        r.out,
        "3 surveys, ranked by cyclemeter.calibration_ppm p99 of magnitude (ppm), worst last\n"
        "\n"
        "#  host      file             kernel  preemption       median     p99     max  "
        "magnitude p99  not ok  warnings\n"
        "1  plus50    ./plus50.json    -       PREEMPT_DYNAMIC    50.0    51.0    51.0        "
        "   51.0       0  0\n"
        "2  plus300   ./plus300.json   -       PREEMPT_DYNAMIC   300.0   301.0   301.0       "
        "   301.0       0  0\n"
        "3  minus800  ./minus800.json  -       PREEMPT_DYNAMIC  -800.0  -799.0  -799.0       "
        "   801.0       0  0\n"
        "\ncyclemeter.calibration_hz (MHz)\n" +
            none + "\ncyclemeter.cycles (ticks)\n" + none + "\ncyclemeter.cpi (ticks/instr)\n" +
            none);
}

// With the table on standard output taken, the files that did not read are listed on
// standard error, as safely as in the table.
TEST(FleetProcess, UnreadableFilesOnStandardErrorAreShownEscaped)
{
    const samples::ScratchFolder folder;
    // Both the name and the content carry control characters, since the message repeats the name
    // and the JSON library may quote what it could not parse.
    std::ofstream(folder / "bad\x1b[2J\n.json") << "\x1b]0;x\x07";
    const ProcessResult r =
        runChild({"env", "-C", folder.path().string(), RTSURVEY_PATH, "fleet", "--json", "-", "."});
    EXPECT_EQ(r.exitStatus, 1);
    // The name shown escaped; the rest of the line is the JSON library's own words.
    const std::string begins = "rtsurvey: unreadable: ./bad\\x1B[2J\\n.json: not JSON: ";
    // rfind with position 0 tests for a prefix without searching further into the text.
    EXPECT_EQ(r.err.rfind(begins, 0), 0U) << r.err;
    EXPECT_EQ(r.err.find_first_of("\x1b\x07"), std::string::npos) << r.err;
    EXPECT_EQ(splitLines(r.err).size(), 1U) << r.err;
}

TEST(FleetProcess, AMetricWithNoBetterDirectionCannotRank)
{
    // Both are metrics the survey knows, so they are refused for a different reason than an
    // unknown name and get a message that lists what can be used instead.
    for (const char *metric : {"cyclemeter.calibration_hz", "fifoprobe.overflow_warnings"}) {
        const ProcessResult r = fleet({"--sort", metric, "fleet"});
        EXPECT_EQ(r.exitStatus, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err,
                  "rtsurvey: --sort: " + std::string(metric) +
                      " has no better direction to rank machines by; the metrics that can "
                      "rank are cyclemeter.calibration_ppm, cyclemeter.cycles, "
                      "cyclemeter.cpi, cyclemeter32.calibration_ppm, cyclemeter32.cycles, "
                      "cyclemeter32.cpi, fifoprobe.threaded_s, fifoprobe.sequential_s, "
                      "cyclictest.latency_min_s, cyclictest.latency_mean_s, "
                      "cyclictest.latency_p99_s, cyclictest.latency_p999_s, "
                      "cyclictest.latency_max_s, cyclictest.missed, cyclictest.projected_day_s\n");
    }
}

TEST(FleetProcess, WritesTheJsonAndCsvFilesBesideTheTable)
{
    const testsupport::ScratchFolder scratch("fleet_test");
    const std::string folder = scratch.path().string();
    const ProcessResult r =
        fleet({"fleet", "--json", folder + "/f.json", "--csv", folder + "/f.csv"});
    // Status 1 comes from the two unreadable fixtures, not from the writing: the table and both
    // files are still complete.
    EXPECT_EQ(r.exitStatus, 1) << r.err;
    EXPECT_EQ(r.out, readText(kExpected + "folder.txt"));
    json wanted = json::parse(readText(kExpected + "folder.json"));
    wanted["tool_version"] = std::string(rtsurvey::toolVersion());
    EXPECT_EQ(json::parse(readText(folder + "/f.json")), wanted);
    const std::vector<std::string> csv = splitLines(readText(folder + "/f.csv"));
    // An assertion, because the lines below index up to 4. The unreadable files get no record in
    // the CSV.
    ASSERT_EQ(csv.size(), 5U); // the heading and the four rows, in table order
    EXPECT_EQ(csv[1].rfind("fleet/alpha.json,", 0), 0U);
    EXPECT_EQ(csv[4].rfind("fleet/gamma.json,", 0), 0U);
}

TEST(FleetProcess, AnOutputThatCannotBeWrittenIsAUsageErrorBeforeAnythingIsRead)
{
    // The fleet folder holds files that cannot be read, which would give status 1 and further
    // lines. Status 2, no output and a single line of error show that the output was checked
    // first.
    const ProcessResult r = fleet({"fleet", "--json", "/nonexistent/folder/f.json"});
    EXPECT_EQ(r.exitStatus, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(splitLines(r.err).size(), 1U) << r.err;
    // The text after the colon is the reason for the failure and is left out of the comparison.
    EXPECT_EQ(r.err.rfind("rtsurvey: --json \"/nonexistent/folder/f.json\" cannot be written: ", 0),
              0U)
        << r.err;
}

TEST(FleetProcess, NoFileButHostsNotSurveyedStillGivesTheListing)
{
    // A host that could not be reached is enough to list, so this is not the "no survey file or
    // folder given" error that an empty command line gets.
    const ProcessResult r = fleet({"--unreachable", "board-1", "--json", "-"});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    const json document = json::parse(r.out);
    EXPECT_EQ(document["format"], "rtsurvey-fleet");
    // An empty array and not null or a missing member, so that a reader can loop over the rows
    // without a special case.
    EXPECT_EQ(document["rows"], json::array());
    EXPECT_EQ(document["unreachable"], json::array({"board-1"}));
}

} // namespace
