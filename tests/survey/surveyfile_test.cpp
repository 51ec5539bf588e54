// SPDX-License-Identifier: MIT
// Tests of reading survey files back: a good file, and a table of bad ones, each of
// which must give exactly one error line naming the file and the field.
#include "surveyfile.h"

#include "outputforms.h"
#include "stats.h"
#include "surveyoutput.h"

#include <gtest/gtest.h>

#include "child_limit.h"
#include "process.h"
#include "scratchfolder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace {

using nlohmann::json;
using rtsurvey::SurveyFileError;

// Fixture that most tests here start from. RTC_SURVEY_FIXTURES must come from the build as a
// string literal; wrapping it in std::string makes the + a string join. The pointers, indices and
// numbers in the tables below (programs/0, runs/1, 51234) are those of this file, so an edit to it
// has to be carried into them.
const std::string kSmall = std::string(RTC_SURVEY_FIXTURES) + "/surveys/small.json";

// Parses the fixture afresh on each call, so a test may change its document without touching
// another's. It uses the JSON library directly and not parseSurveyText, so the tables start from a
// plain document. A fixture that cannot be opened makes json::parse throw, which fails the test
// instead of handing it an empty document.
json smallDocument()
{
    std::ifstream in(kSmall);
    return json::parse(in);
}

// The error line surveyFromJson gives, or "" where it reads.
std::string errorOf(const json &document)
{
    // Catches the reader's own exception type and nothing else. Any other exception leaves this
    // function and fails the test, which AWrongTypeAnywhereIsAnError relies on. "a.json" is just
    // the name put at the front of the error line; the document is already in memory.
    try {
        rtsurvey::surveyFromJson(document, "a.json");
    } catch (const SurveyFileError &e) {
        return e.what();
    }
    return "";
}

// A scratch folder removed afterwards.
class SurveyFileTest : public ::testing::Test {
protected:
    std::string write(const std::string &name, const std::string &text)
    {
        std::string path = folder + "/" + name;
        // The stream is a temporary, destroyed at the end of this statement, so the text is
        // flushed and closed before the path is handed to a reader or a child process. Binary mode
        // keeps the bytes exactly as given, such as the \r\n of the CSV case.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    // Must stay declared before folder: members are initialised in order of declaration, and
    // folder's initialiser asks scratch for its path.
    testsupport::ScratchFolder scratch{"surveyfile_test"};
    std::string folder = scratch.path().string();
};

// Goes through readSurveyFile and so covers opening and parsing the file as well as reading its
// fields. The expected values are those of small.json.
TEST(SurveyFile, ReadsEveryFieldOfAGoodFile)
{
    const rtsurvey::Survey survey = rtsurvey::readSurveyFile(kSmall);
    EXPECT_EQ(survey.toolVersion, "0.2.0");
    EXPECT_EQ(survey.commandLine.size(), 5U);
    EXPECT_EQ(survey.started, "2026-12-18T15:30:54Z");
    EXPECT_EQ(survey.finished, "2026-12-18T15:31:02Z");
    // Written before the survey recorded how it ended: neither a time asked for nor a stop.
    EXPECT_FALSE(survey.durationSeconds.has_value());
    // Fields the file does not give come back as empty optionals, so a caller can tell "not
    // recorded" from a real value.
    EXPECT_FALSE(survey.interrupted.has_value());
    EXPECT_FALSE(survey.precisionPct.has_value());
    EXPECT_FALSE(survey.stoppedBy.has_value());
    EXPECT_EQ(survey.context.at("host").value, "bench-7");
    EXPECT_EQ(survey.context.at("host").source, "/proc/sys/kernel/hostname");
    EXPECT_EQ(survey.context.at("pinned_cpu").value, 3);
    // An item this version does not know is kept, for showing differences.
    EXPECT_EQ(survey.context.at("some_later_item").value["deep"][1], 2.5);
    // Sizes are checked with ASSERT before an element is used: with EXPECT the test would go on
    // and index past the end of the vector, which is undefined behaviour.
    ASSERT_EQ(survey.warnings.size(), 1U);
    EXPECT_EQ(survey.warnings[0].id, "hypervisor");
    EXPECT_EQ(survey.warnings[0].evidenceSource, "/proc/cpuinfo");
    EXPECT_EQ(survey.warnings[0].evidenceValue, "hypervisor");

    // The program this version does not know is left out; order is kept.
    ASSERT_EQ(survey.programs.size(), 2U);
    const rtsurvey::ProgramSurvey &cyclemeter = survey.programs[0];
    EXPECT_EQ(cyclemeter.name, "cyclemeter");
    EXPECT_FALSE(cyclemeter.argument.has_value());
    ASSERT_EQ(cyclemeter.runs.size(), 2U);
    const rtsurvey::RunResult &ok = cyclemeter.runs[0];
    EXPECT_EQ(ok.repetition, 1);
    EXPECT_EQ(ok.status, rtsurvey::RunStatus::Ok);
    // An optional compared with a plain value is equal when it holds a value and that value
    // matches, so this also fails on an empty exit code. The same holds for the signal, error and
    // metric comparisons below.
    EXPECT_EQ(ok.exitCode, 0);
    EXPECT_FALSE(ok.signal.has_value());
    EXPECT_EQ(ok.wallSeconds, 1.25);
    EXPECT_EQ(ok.metrics.at("cycles"), 51234.0);
    EXPECT_EQ(ok.metrics.at("cpi"), 1.07);
    EXPECT_FALSE(ok.error.has_value());
    // A run ended by a signal has a signal number and no exit code, the reverse of the run above.
    const rtsurvey::RunResult &killed = cyclemeter.runs[1];
    EXPECT_EQ(killed.status, rtsurvey::RunStatus::Killed);
    EXPECT_FALSE(killed.exitCode.has_value());
    EXPECT_EQ(killed.signal, 11);
    EXPECT_EQ(killed.error, "killed by signal 11");
    // Every metric of the program, and only those: the later metric is ignored.
    EXPECT_EQ(killed.metrics.size(), 4U);
    // A metric the run could not give stays in the map with an empty value. Code that walks the
    // metrics can therefore use at() for a known name even on a killed run.
    EXPECT_FALSE(killed.metrics.at("cycles").has_value());
    // The summaries are the runs' own, for every metric, stored in the file or not.
    EXPECT_EQ(cyclemeter.summary.size(), 4U);
    // Of the two runs, the killed one has no cycles, so n is 1 and the median is the single value
    // 51234. One value has no spread, so the standard deviation is empty and not 0.
    EXPECT_EQ(cyclemeter.summary.at("cycles").n, 1U);
    EXPECT_EQ(cyclemeter.summary.at("cycles").median, 51234.0);
    EXPECT_FALSE(cyclemeter.summary.at("cycles").stddev.has_value());
    EXPECT_EQ(cyclemeter.summary.at("cpi").n, 1U); // not stored in the file
    EXPECT_EQ(cyclemeter.summary.at("cpi").max, 1.07);

    // Index 1 here is /programs/2 in the JSON, because the unknown program between them was left
    // out. Error lines count by the JSON, so the tables below write programs[2] for this program.
    const rtsurvey::ProgramSurvey &fifoprobe = survey.programs[1];
    EXPECT_EQ(fifoprobe.argument, "5000");
    ASSERT_EQ(fifoprobe.runs.size(), 2U);
    EXPECT_EQ(fifoprobe.runs[0].metrics.at("threaded_s"), 0.004512);
    EXPECT_EQ(fifoprobe.runs[1].status, rtsurvey::RunStatus::NotPermitted);
    // The refused run gives no wall time, and that too reads as empty, not as 0.
    EXPECT_FALSE(fifoprobe.runs[1].wallSeconds.has_value());
}

// One change to the good document and the line it must give. The members are pointers to string
// literals, so rows can be copied freely and nothing has to be freed.
struct BadField {
    const char *pointer;  // where the good document is changed
    const char *value;    // the JSON put there; nullptr removes the member
    const char *expected; // the whole error line
};

// googletest finds this function by its name and by argument-dependent lookup, so it must keep
// this spelling and stay in the namespace of BadField. Without it a failing row would be shown as
// raw bytes.
void PrintTo(const BadField &bad, std::ostream *out) // NOLINT(readability-identifier-naming)
{
    *out << bad.pointer << " = " << (bad.value == nullptr ? "(removed)" : bad.value);
}

class BadFieldTest : public ::testing::TestWithParam<BadField> {};

TEST_P(BadFieldTest, NamesTheFileAndTheField)
{
    const BadField &bad = GetParam();
    json document = smallDocument();
    const json::json_pointer at(bad.pointer);
    if (bad.value == nullptr) {
        // erase takes a key of the parent, so a row that removes something must name a member of
        // an object. A key that is not there would be a silent no-op, and the comparison below
        // would then fail on an unexpected error line.
        document[at.parent_pointer()].erase(at.back());
    } else if (std::string_view(bad.value) == "Infinity") {
        document[at] = std::numeric_limits<double>::infinity();
    } else {
        // Indexing a non-const document by pointer creates a last member that is not there yet.
        // That lets rows add fields, such as "/context/odd\x01key" or a cut_short, as well as
        // replace them.
        document[at] = json::parse(bad.value);
    }
    // The whole line is compared, not a part of it, so a change of wording in the reader has to be
    // made in the table too.
    EXPECT_EQ(errorOf(document), bad.expected);
}

// Values are shown as the document holds them, so 1e3 appears as 1000.0 and is refused by an
// integer field though it is whole. In the summary rows the order of checks matters. With run 0's
// cycles set to 51000, n is still 1 and agrees, so min is the first to differ: 51234.0 stored,
// 51000.0 from the runs. With run 0 marked failed its metrics no longer count, n falls from 1 to
// 0, and calibration_hz is named because it is checked before cycles.
const BadField kBadFields[] = {
    {"/format", R"("rtsurvey-compare")",
     R"(a.json: format: expected "rtsurvey", got "rtsurvey-compare" (not a survey file))"},
    {"/format", nullptr, "a.json: format: missing"},
    {"/format_version", "2",
     "a.json: format_version: expected 1, got 2 (a version this rtsurvey cannot read)"},
    {"/format_version", R"("1")",
     R"(a.json: format_version: expected 1, got "1" (a version this rtsurvey cannot read))"},
    {"/tool_version", "0.2", "a.json: tool_version: expected a string, got 0.2"},
    {"/command_line", R"("rtsurvey -n 2")",
     R"(a.json: command_line: expected an array, got "rtsurvey -n 2")"},
    {"/command_line/1", "null", "a.json: command_line[1]: expected a string, got null"},
    {"/started", R"("yesterday")",
     "a.json: started: expected an ISO 8601 UTC time such as 2026-12-18T15:30:54Z, got "
     "\"yesterday\""},
    {"/finished", R"("2026-12-18T15:31:02+01:00")",
     "a.json: finished: expected an ISO 8601 UTC time such as 2026-12-18T15:30:54Z, got "
     "\"2026-12-18T15:31:02+01:00\""},
    {"/finished", nullptr, "a.json: finished: missing"},
    {"/duration_s", "0", "a.json: duration_s: expected a time above 0 or null, got 0"},
    {"/duration_s", "-90", "a.json: duration_s: expected a time above 0 or null, got -90"},
    {"/duration_s", "-0.0", "a.json: duration_s: expected a time above 0 or null, got -0.0"},
    {"/duration_s", R"("90s")", R"(a.json: duration_s: expected a number or null, got "90s")"},
    {"/duration_s", "true", "a.json: duration_s: expected a number or null, got true"},
    {"/label", "7", "a.json: label: expected a string or null, got 7"},
    {"/duration_s", "Infinity",
     "a.json: duration_s: expected a finite number or null, got Infinity"},
    {"/precision_pct", "0", "a.json: precision_pct: expected a per cent above 0 or null, got 0"},
    {"/precision_pct", R"("1%")", R"(a.json: precision_pct: expected a number or null, got "1%")"},
    {"/stopped_by", R"("signal")",
     R"(a.json: stopped_by: expected one of count, duration, precision, got "signal")"},
    {"/stopped_by", "1", "a.json: stopped_by: expected a string or null, got 1"},
    {"/interrupted", R"("SIGKILL")",
     R"(a.json: interrupted: expected one of SIGINT, SIGTERM, SIGHUP, got "SIGKILL")"},
    {"/interrupted", R"("sigint")",
     R"(a.json: interrupted: expected one of SIGINT, SIGTERM, SIGHUP, got "sigint")"},
    {"/interrupted", R"("signal 2")",
     R"(a.json: interrupted: expected one of SIGINT, SIGTERM, SIGHUP, got "signal 2")"},
    {"/interrupted", R"("")",
     R"(a.json: interrupted: expected one of SIGINT, SIGTERM, SIGHUP, got "")"},
    {"/interrupted", R"("SIGINT\u001b[2J")",
     R"(a.json: interrupted: expected one of SIGINT, SIGTERM, SIGHUP, got "SIGINT\u001b[2J")"},
    {"/interrupted", "2", "a.json: interrupted: expected a string or null, got 2"},
    {"/interrupted", "true", "a.json: interrupted: expected a string or null, got true"},
    {"/interrupted", R"(["SIGINT"])",
     "a.json: interrupted: expected a string or null, got an array of 1 element"},
    {"/context", "[]", "a.json: context: expected an object, got an empty array"},
    {"/context/host", R"("bench-7")", R"(a.json: context.host: expected an object, got "bench-7")"},
    {"/context/host/source", nullptr, "a.json: context.host.source: missing"},
    {"/context/host/value", nullptr, "a.json: context.host.value: missing"},
    {"/context/host/value", "7", "a.json: context.host.value: expected a string, got 7"},
    {"/context/preemption/value", R"("RT")",
     "a.json: context.preemption.value: expected one of PREEMPT_RT, PREEMPT_DYNAMIC, PREEMPT, "
     "none, got \"RT\""},
    {"/context/cpus_online/value/2", "-1",
     "a.json: context.cpus_online.value[2]: expected an integer from 0 to 1048576, got -1"},
    {"/context/cpus_online/value/2", "2.5",
     "a.json: context.cpus_online.value[2]: expected an integer from 0 to 1048576, got 2.5"},
    {"/context/kernel_cmdline/value/isolcpus", "3",
     "a.json: context.kernel_cmdline.value.isolcpus: expected a string, got 3"},
    {"/context/cpufreq_governors/value/performance", R"("4")",
     "a.json: context.cpufreq_governors.value.performance: expected an integer from 0 to "
     "1048576, got \"4\""},
    {"/context/cpuidle_states/value/1/disabled", nullptr,
     "a.json: context.cpuidle_states.value[1].disabled: missing"},
    {"/context/cpu_flags/value/hypervisor", R"("no")",
     R"(a.json: context.cpu_flags.value.hypervisor: expected true or false, got "no")"},
    {"/context/rlimit_rtprio/value/hard", R"("infinity")",
     "a.json: context.rlimit_rtprio.value.hard: expected one of unlimited, got \"infinity\""},
    {"/context/smt_active/value", R"("1")",
     R"(a.json: context.smt_active.value: expected true or false, got "1")"},
    {"/context/pinned_cpu/value", "1e3",
     "a.json: context.pinned_cpu.value: expected an integer from 0 to 1048576, got 1000.0"},
    {"/context/odd\x01key", "1", R"(a.json: context["odd\u0001key"]: expected an object, got 1)"},
    {"/context/some_later_item/value/deep/1", "Infinity",
     "a.json: context.some_later_item.value.deep[1]: expected a finite number, got Infinity"},
    {"/warnings/0/evidence", R"("/proc/cpuinfo")",
     R"(a.json: warnings[0].evidence: expected an object, got "/proc/cpuinfo")"},
    {"/warnings/0/evidence/value", nullptr, "a.json: warnings[0].evidence.value: missing"},
    {"/warnings/0/message", nullptr, "a.json: warnings[0].message: missing"},
    {"/programs", "{}", "a.json: programs: expected an array, got an object"},
    {"/programs/0/name", "null", "a.json: programs[0].name: expected a string, got null"},
    {"/programs/2/name", R"("cyclemeter")",
     R"(a.json: programs[2].name: "cyclemeter" appears twice)"},
    {"/programs/0/argument", "5000",
     "a.json: programs[0].argument: expected a string or null, got 5000"},
    {"/programs/0/runs", nullptr, "a.json: programs[0].runs: missing"},
    {"/programs/0/summary", "[]",
     "a.json: programs[0].summary: expected an object, got an empty array"},
    {"/programs/0/runs/1/status", R"("crashed")",
     "a.json: programs[0].runs[1].status: expected one of ok, failed, timed-out, killed, "
     "not-permitted, got \"crashed\""},
    {"/programs/0/runs/1/repetition", "0",
     "a.json: programs[0].runs[1].repetition: expected an integer from 1 to 100000, got 0"},
    {"/programs/0/runs/1/repetition", "18446744073709551615",
     "a.json: programs[0].runs[1].repetition: expected an integer from 1 to 100000, got "
     "18446744073709551615"},
    {"/programs/0/runs/1/exit_code", "256",
     "a.json: programs[0].runs[1].exit_code: expected an integer from 0 to 255 or null, got 256"},
    {"/programs/0/runs/1/signal", R"("SIGSEGV")",
     R"(a.json: programs[0].runs[1].signal: expected an integer from 1 to 128 or null, got "SIGSEGV")"},
    {"/programs/0/runs/1/wall_s", "-0.5",
     "a.json: programs[0].runs[1].wall_s: expected a time of 0 or more, got -0.5"},
    {"/programs/0/runs/0/wall_s", "Infinity",
     "a.json: programs[0].runs[0].wall_s: expected a finite number or null, got Infinity"},
    {"/programs/0/runs/0/metrics/cycles", R"("51234")",
     R"(a.json: programs[0].runs[0].metrics.cycles: expected a number or null, got "51234")"},
    {"/programs/0/runs/0/metrics/cpi", nullptr, "a.json: programs[0].runs[0].metrics.cpi: missing"},
    {"/programs/2/runs/0/metrics/threaded_s", "Infinity",
     "a.json: programs[2].runs[0].metrics.threaded_s: expected a finite number or null, got "
     "Infinity"},
    {"/programs/0/runs/0/error", "false",
     "a.json: programs[0].runs[0].error: expected a string or null, got false"},
    {"/programs/0/summary/cycles/unit", R"("s")",
     R"(a.json: programs[0].summary.cycles.unit: expected one of ticks, got "s")"},
    {"/programs/0/summary/cycles/p99", nullptr, "a.json: programs[0].summary.cycles.p99: missing"},
    {"/programs/0/summary/cycles/n", "-1",
     "a.json: programs[0].summary.cycles.n: expected an integer from 0 to 100000, got -1"},
    // A summary that is not its runs' own: the first statistic that differs is named.
    {"/programs/0/summary/cycles/n", "99999",
     "a.json: programs[0].summary.cycles.n: 99999, but its runs give 1 (the file was edited, or "
     "written by a faulty tool)"},
    {"/programs/0/summary/cycles/min", "60000",
     "a.json: programs[0].summary.cycles.min: 60000.0, but its runs give 51234.0 (the file was "
     "edited, or written by a faulty tool)"},
    {"/programs/0/summary/cycles/p99", "null",
     "a.json: programs[0].summary.cycles.p99: null, but its runs give 51234.0 (the file was "
     "edited, or written by a faulty tool)"},
    {"/programs/0/summary/cycles/stddev", "0",
     "a.json: programs[0].summary.cycles.stddev: 0.0, but its runs give null (the file was "
     "edited, or written by a faulty tool)"},
    {"/programs/0/summary/calibration_hz/mean", "2000012346",
     "a.json: programs[0].summary.calibration_hz.mean: 2000012346.0, but its runs give "
     "2000012345.0 (the file was edited, or written by a faulty tool)"},
    // A run changed under its summary is found the same way.
    {"/programs/0/runs/0/metrics/cycles", "51000",
     "a.json: programs[0].summary.cycles.min: 51234.0, but its runs give 51000.0 (the file was "
     "edited, or written by a faulty tool)"},
    {"/programs/0/runs/0/status", R"("failed")",
     "a.json: programs[0].summary.calibration_hz.n: 1, but its runs give 0 (the file was edited, "
     "or written by a faulty tool)"},
    // A run cut short by the survey's stop names that stop and when it came.
    {"/programs/0/runs/0/cut_short", R"({"by": "SIGKILL", "after_s": 1.5})",
     R"(a.json: programs[0].runs[0].cut_short.by: expected one of SIGINT, SIGTERM, SIGHUP, got "SIGKILL")"},
    {"/programs/0/runs/0/cut_short", R"({"by": "SIGINT", "after_s": -0.5})",
     "a.json: programs[0].runs[0].cut_short.after_s: expected a time of 0 or more, got -0.5"},
    {"/programs/0/runs/0/cut_short", R"({"by": "SIGINT"})",
     "a.json: programs[0].runs[0].cut_short.after_s: missing"},
};

// A run cut short reads back as it was written; a run without the field ran its length.
TEST(SurveyFile, ReadsARunCutShort)
{
    json document = smallDocument();
    // The nested braces become a JSON object with the members by and after_s. 2.25 is exact in
    // binary, so the equality checks below need no tolerance.
    document["programs"][0]["runs"][0]["cut_short"] = {{"by", "SIGTERM"}, {"after_s", 2.25}};
    const rtsurvey::Survey survey = rtsurvey::surveyFromJson(document, "a.json");
    const rtsurvey::RunResult &run = survey.programs[0].runs[0];
    // Stops the test here if the field was dropped; the lines below dereference the optional.
    ASSERT_TRUE(run.cutShort.has_value());
    EXPECT_EQ(run.cutShort->by, "SIGTERM");
    EXPECT_EQ(run.cutShort->afterS, 2.25);
    EXPECT_FALSE(survey.programs[0].runs[1].cutShort.has_value());
    // Writes the run out again and compares that one member with what was put in, so reader and
    // writer must agree on its names and values.
    EXPECT_EQ(rtsurvey::runToJson("cyclemeter", run).at("cut_short"),
              document["programs"][0]["runs"][0]["cut_short"]);
}

// ValuesIn makes one test for each row of kBadFields, so a new row needs no other change. A
// failing test is reported by its row number together with the text from PrintTo.
INSTANTIATE_TEST_SUITE_P(SurveyFile, BadFieldTest, ::testing::ValuesIn(kBadFields));

TEST(SurveyFile, RefusesTheDocumentOfAnotherShape)
{
    // The root has no field name, so the error line puts "(the document)" where the path would
    // stand.
    EXPECT_EQ(errorOf(json::array()),
              "a.json: (the document): expected an object, got an empty array");
    // An empty object lacks all the fields, and format is the one named: it is checked first, so a
    // file of another kind is told so before any other complaint.
    EXPECT_EQ(errorOf(json::object()), "a.json: format: missing");
}

// Every value of the good document replaced by one of another kind: an error or, for
// what this version ignores, a survey; never a crash or another exception.
void collectPointers(const json &value, const json::json_pointer &at,
                     std::vector<json::json_pointer> &out)
{
    // Adds the value itself before its children, so the root comes first, as the empty pointer.
    // For {"a": [1]} the result is "", "/a", "/a/0". Containers are listed as well as the plain
    // values inside them.
    out.push_back(at);
    if (value.is_object()) {
        for (const auto &[key, item] : value.items()) {
            collectPointers(item, at / key, out);
        }
    } else if (value.is_array()) {
        for (std::size_t i = 0; i < value.size(); ++i) {
            collectPointers(value[i], at / i, out);
        }
    }
}

// Walks all the places in the fixture, so a field added to small.json is covered without a new
// row. If the reader ignores that field, its pointer belongs in the list below.
TEST(SurveyFile, AWrongTypeAnywhereIsAnError)
{
    const json good = smallDocument();
    std::vector<json::json_pointer> pointers;
    collectPointers(good, json::json_pointer(), pointers);
    // What this version ignores or keeps as it is.
    const std::vector<std::string> free = {
        "/context/some_later_item/value",   "/programs/1",
        "/programs/0/runs/1/later_field",   "/programs/0/runs/1/metrics/later_metric",
        "/programs/0/summary/later_metric", "/warnings/0/evidence/value",
    };
    std::size_t checked = 0;
    for (const json::json_pointer &at : pointers) {
        json document = good;
        document[at] = good[at].is_object() ? json::array() : json{{"x", 1}};
        const std::string text = at.to_string();
        const bool ignored = std::any_of(free.begin(), free.end(), [&text](const std::string &p) {
            return text.rfind(p, 0) == 0;
        });
        std::string error;
        // Pointers in the free list go through this as well: their values may be ignored but must
        // still not cause a foreign exception. error is declared outside the macro because the
        // checks below use it.
        ASSERT_NO_THROW(error = errorOf(document)) << text;
        if (!ignored) {
            EXPECT_NE(error, "") << text << " took a value of the wrong type";
            ++checked;
        }
    }
    // Guards against a test that passes by checking nothing, for instance if collectPointers
    // stopped descending or the free list came to match too much.
    EXPECT_GT(checked, 100U);
}

TEST_F(SurveyFileTest, EveryTruncationOfAGoodFileIsOneErrorLine)
{
    std::ifstream in(kSmall);
    // Stream buffer iterators copy the characters as they are, white space included, where a
    // formatted read would skip it. The extra parentheses round the first argument keep the line
    // from being parsed as a function declaration.
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(text.size(), 1000U);
    // The loop stops short of the end because a cut that loses just a trailing newline would leave
    // a complete document, which rightly reads. The bound is written as length + 2 < size() so
    // that nothing is subtracted from an unsigned size.
    for (std::size_t length = 0; length + 2 < text.size(); ++length) {
        try {
            // A prefix without the closing brace is not JSON, so the error is expected from
            // parseSurveyText. The same name goes to both calls, so the line starts alike
            // whichever of them throws.
            rtsurvey::surveyFromJson(rtsurvey::parseSurveyText(text.substr(0, length), "t.json"),
                                     "t.json");
            ADD_FAILURE() << "a file cut at " << length << " bytes was read";
        } catch (const SurveyFileError &e) {
            const std::string what = e.what();
            // rfind with start position 0 can match at the very beginning alone, so this tests for
            // a prefix. ASSERT ends the test at the first bad line; otherwise one mistake could be
            // reported once for each byte of the file.
            ASSERT_EQ(what.rfind("t.json: ", 0), 0U) << what;
            ASSERT_EQ(what.find('\n'), std::string::npos) << what;
        }
    }
}

// The good document as text with one value's text replaced, read as the file reader
// reads it: for what only text can hold (numbers past a double or an integer, NaN,
// keys given twice, nesting).
struct OddText {
    const char *pointer; // the value whose text is replaced
    // May hold more than one value: the text can close the value and go on with further members,
    // which is how the rows with repeated keys are made.
    std::string text;    // the text put there
    std::string error;   // the whole line; "" where the document reads
};

// The text is cut to 60 characters to keep the test listing readable, since some rows hold long
// keys or deep nesting.
void PrintTo(const OddText &odd, std::ostream *out) // NOLINT(readability-identifier-naming)
{
    *out << odd.pointer << " = " << odd.text.substr(0, 60);
}

class OddTextTest : public ::testing::TestWithParam<OddText> {};

// The counterpart of errorOf for text. It runs parseSurveyText first, where repeated keys,
// overflowing numbers and deep nesting can be seen; a parsed document no longer shows a repeated
// key, as it keeps one value for each.
std::string errorOfText(const std::string &text)
{
    try {
        rtsurvey::surveyFromJson(rtsurvey::parseSurveyText(text, "a.json"), "a.json");
    } catch (const SurveyFileError &e) {
        return e.what();
    }
    return "";
}

TEST_P(OddTextTest, IsOneLineNamingThePlace)
{
    const OddText &odd = GetParam();
    json document = smallDocument();
    // Puts a marker string at the chosen place, so the library finds the position and the rest of
    // the text stays valid JSON. The marker must not occur elsewhere in the fixture, since the
    // first match is the one replaced.
    document[json::json_pointer(odd.pointer)] = "@odd@";
    std::string text = document.dump();
    const std::string::size_type at = text.find("\"@odd@\"");
    ASSERT_NE(at, std::string::npos);
    // 7 is the length of the marker with its two quotes: 5 characters and 2 quotes. The quotes
    // must go too, or the new text would land inside a JSON string.
    text.replace(at, 7, odd.text);
    EXPECT_EQ(errorOfText(text), odd.error);
}

// n arrays, one in the other.
std::string nested(std::size_t n)
{
    // nested(2) gives "[[]]". Parentheses are needed here: with braces, std::string would take n
    // and the bracket as a list of two characters.
    return std::string(n, '[') + std::string(n, ']');
}

// Start of the error lines for the rows that change /programs/0/runs/1. It ends with the dot
// before a field name; the row whose error is about the run itself cuts that dot off.
const std::string kRun = "a.json: programs[0].runs[1].";

// The depth limit counts the document, context and some_later_item as levels 1 to 3, so 29 arrays
// reach level 32 and read, while 30 reach 33 and are refused. A long key is cut after 40
// characters of its quoted form: the opening quote and 39 of the 100 k's, then "..." with no
// closing quote. A whole number too large for 64 bits arrives as a double, which explains the
// exponents in the first rows, while -0 arrives as the integer 0.
INSTANTIATE_TEST_SUITE_P(
    SurveyFile, OddTextTest,
    ::testing::Values(
        // Numbers past what a field's type holds are read as doubles and refused as such.
        OddText{"/programs/0/runs/1/exit_code", "123456789012345678901234567890",
                kRun + "exit_code: expected an integer from 0 to 255 or null, got "
                       "1.2345678901234568e+29"},
        OddText{"/programs/0/runs/1/repetition", "18446744073709551616",
                kRun + "repetition: expected an integer from 1 to 100000, got "
                       "1.8446744073709552e+19"},
        OddText{"/programs/0/runs/1/signal", "-9223372036854775809",
                kRun + "signal: expected an integer from 1 to 128 or null, got "
                       "-9.223372036854776e+18"},
        OddText{"/programs/0/runs/1/repetition", "2.0",
                kRun + "repetition: expected an integer from 1 to 100000, got 2.0"},
        OddText{"/programs/0/runs/1/repetition", "true",
                kRun + "repetition: expected an integer from 1 to 100000, got true"},
        OddText{"/programs/0/runs/1/repetition", "-0",
                kRun + "repetition: expected an integer "
                       "from 1 to 100000, got 0"},
        // Past a double: the library's own words.
        OddText{"/programs/0/runs/0/metrics/cycles", "1e400",
                "a.json: not JSON: number overflow parsing '1e400'"},
        OddText{"/programs/0/runs/0/wall_s", "-1e400",
                "a.json: not JSON: number overflow parsing '-1e400'"},
        // The largest double reads; the summary it makes is the runs' own.
        OddText{"/context/some_later_item/value", "1.7976931348623157e308", ""},
        OddText{"/context/some_later_item/value", "[1e-400, -0.0, 5e-324]", ""},
        // A key given twice is refused where the library would keep the last in silence.
        OddText{"/programs/0/runs/1/status", R"("ok", "status": "failed")",
                kRun.substr(0, kRun.size() - 1) + R"(: the key "status" appears twice)"},
        OddText{"/format", R"("rtsurvey", "format": "rtsurvey")",
                R"(a.json: (the document): the key "format" appears twice)"},
        OddText{"/context/host", R"({"value": "a", "source": "b", "value": "c"})",
                R"(a.json: context.host: the key "value" appears twice)"},
        OddText{"/context/some_later_item/value", R"([0, [1, {"k\u0000": 1, "k\u0000": 2}]])",
                R"(a.json: context.some_later_item.value[1][1]: the key "k\u0000" appears twice)"},
        OddText{"/warnings/0/evidence/value", R"({"a": {}, "b": {"": 1, "": 2}})",
                R"(a.json: warnings[0].evidence.value.b: the key "" appears twice)"},
        // Nesting: 32 levels in all, with the value three down.
        OddText{"/context/some_later_item/value", nested(29), ""},
        OddText{"/context/some_later_item/value", nested(30),
                "a.json: not a survey file: nested deeper than 32 levels"},
        // Wrong kinds at each level of a run.
        OddText{"/programs/0/runs/1", "true",
                "a.json: programs[0].runs[1]: expected an object, got true"},
        OddText{"/programs/0/runs", R"({"0": {}})",
                "a.json: programs[0].runs: expected an array, got an object"},
        OddText{"/programs/0", "[]", "a.json: programs[0]: expected an object, got an empty array"},
        OddText{"/programs/0/runs/1/metrics", "[null, null]",
                kRun + "metrics: expected an object, got an array of 2 elements"},
        OddText{"/programs/0/runs/1/error", R"({"text": "x"})",
                kRun + "error: expected a string or null, got an object"},
        // Keys that are not plain names are quoted, cut short and free of control text.
        OddText{"/context/some_later_item", R"(1, "": 2)",
                R"(a.json: context[""]: expected an object, got 2)"},
        OddText{"/context/some_later_item", R"({"value": 1, "source": 2})",
                R"(a.json: context.some_later_item.source: expected a string, got 2)"},
        OddText{"/context/some_later_item",
                R"({"source": "s", "value": 1}, "h\u00e9 \u001b[2J": 3)",
                R"(a.json: context["h\u00e9 \u001b[2J"]: expected an object, got 3)"},
        OddText{"/context/some_later_item", "{}, \"" + std::string(100, 'k') + "!\": 3",
                "a.json: context[\"" + std::string(39, 'k') + "...]: expected an object, got 3"}));

// text is a std::string because the deep case is built at run time; the other members point to
// literals.
struct BadFile {
    const char *name;
    std::string text;
    // The error line after "<path>: " begins so; for JSON that does not parse, the
    // rest is the JSON library's own words, of which only the place is checked.
    const char *begins;
    const char *has;
};

TEST_F(SurveyFileTest, RefusesFilesThatAreNotSurveys)
{
    // 100000 levels in a file of 200000 bytes, far below the size limit. A parser or destructor
    // that recursed once per level would go 100000 frames deep, so the depth has to be refused
    // while the text is being read, not afterwards.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    const std::vector<BadFile> cases = {
        {"empty.json", "", "not JSON: ", "line 1, column 1"},
        {"text.json", "cycles: 5\n", "not JSON: ", "line 1, column 1"},
        {"control.json", "\x1b[2J", "not JSON: ", "line 1, column 1"},
        {"deep.json", deep, "not a survey file: nested deeper than 32 levels", ""},
        {"array.json", "[1, 2]\n", "(the document): expected an object, got an array of 2 elements",
         ""},
        {"csv.json", "program,repetition,status,metric,value,unit\r\n",
         "not JSON: ", "line 1, column 1"},
        {"late.json", "{\"format\": \"rtsurvey\",\n \"format_version\": }",
         "not JSON: ", "line 2, column 20"},
        {"overflow.json", "{\"format\": 1e999}", "not JSON: ", "1e999"},
    };
    for (const BadFile &bad : cases) {
        // Each case is written to disk and read by path, so the error line must start with the
        // full path and not merely the file's name.
        const std::string path = write(bad.name, bad.text);
        try {
            rtsurvey::readSurveyFile(path);
            ADD_FAILURE() << bad.name << " was read";
        } catch (const SurveyFileError &e) {
            const std::string what = e.what();
            // Checks the start of the line with the path joined to the expected words, so nothing
            // may come between them.
            EXPECT_EQ(what.rfind(path + ": " + bad.begins, 0), 0U) << what;
            EXPECT_NE(what.find(bad.has), std::string::npos) << what;
            // One line, with no control character from the file.
            EXPECT_EQ(what.find_first_of("\n\x1b"), std::string::npos) << what;
        }
    }
}

// These cases are refused for what the path is and not for what the file says, so no JSON error
// may appear in their lines.
TEST_F(SurveyFileTest, RefusesWhatIsNotARegularFileOfASaneSize)
{
    const std::string missing = folder + "/missing.json";
    // EXPECT_THROW checks the type and drops the exception, so the message is compared in an inner
    // handler that throws it on again. Without that rethrow the macro would report that nothing
    // was thrown.
    EXPECT_THROW(
        {
            try {
                rtsurvey::readSurveyFile(missing);
            } catch (const SurveyFileError &e) {
                // what() gives a C string, but the other side is a std::string, so the characters
                // are compared and not the addresses. The ending is the system's own text for a
                // missing file.
                EXPECT_EQ(e.what(), "open(\"" + missing + "\"): No such file or directory");
                throw;
            }
        },
        SurveyFileError);
    try {
        // A folder can be opened for reading on POSIX systems, so a successful open proves little;
        // the kind of file has to be checked as well.
        rtsurvey::readSurveyFile(folder);
        ADD_FAILURE() << "a folder was read";
    } catch (const SurveyFileError &e) {
        EXPECT_EQ(e.what(), folder + ": not a regular file");
    }
    // A sparse file past the size limit is refused before it is read.
    const std::string huge = write("huge.json", "{");
    // truncate makes the file longer here, by a hole that reads as zero bytes, so a file one byte
    // past the limit takes almost no disk space or time. The cast is needed because off_t is
    // signed.
    ASSERT_EQ(truncate(huge.c_str(), static_cast<off_t>(rtsurvey::kMaxSurveyFileBytes + 1)), 0);
    try {
        rtsurvey::readSurveyFile(huge);
        ADD_FAILURE() << "a file past the limit was read";
    } catch (const SurveyFileError &e) {
        // The 128 MiB is written out here, so a change of kMaxSurveyFileBytes has to be followed
        // in this line.
        EXPECT_EQ(e.what(), huge + ": not a survey file: larger than 128 MiB");
    }
}

TEST(SurveyFile, RefusesAbsurdSizes)
{
    json document = smallDocument();
    document["programs"][0]["runs"] = json::array();
    // Counting with <= adds one element more than the limit, the smallest array that must be
    // refused. The elements are null, which is no valid run, so getting the line about the count
    // shows that the size is checked before the elements are read.
    for (std::size_t i = 0; i <= rtsurvey::kMaxSurveyRuns; ++i) {
        document["programs"][0]["runs"].push_back(nullptr);
    }
    EXPECT_EQ(errorOf(document), "a.json: programs[0].runs: more than 100000 elements");

    document = smallDocument();
    // One byte past the longest string allowed. The field otherwise takes a string, so the length
    // is the one thing wrong with it.
    document["context"]["host"]["value"] = std::string(rtsurvey::kMaxSurveyString + 1, 'h');
    EXPECT_EQ(errorOf(document), "a.json: context.host.value: a string longer than 1048576 bytes");

    document = smallDocument();
    document["warnings"] = json::array();
    // Again one element too many, and again nulls, so the count must be refused before warnings[0]
    // is looked at.
    for (std::size_t i = 0; i <= rtsurvey::kMaxSurveyItems; ++i) {
        document["warnings"].push_back(nullptr);
    }
    EXPECT_EQ(errorOf(document), "a.json: warnings: more than 10000 elements");
}

// A survey with every kind of run and value, and awkward text, as the survey makes it.
rtsurvey::Survey richSurvey()
{
    rtsurvey::Survey survey;
    survey.toolVersion = "0.2.0";
    // The last argument holds quotes, a comma and a newline, which the writer must escape and the
    // reader must restore.
    survey.commandLine = {"rtsurvey", "-n", "3", "--json", "a \"quoted\", file\n.json"};
    survey.started = "2026-12-18T15:30:54Z";
    survey.finished = "2026-12-18T15:31:40Z";
    // The byte \xff is not valid UTF-8 and cannot stand in JSON text. The writer puts U+FFFD in
    // its place, so this is the one value that does not come back as it went in;
    // ReadsBackWhatTheSurveyWrites expects the replacement.
    survey.context["host"] = {"h\"o\\s\tt \xff", "/proc/sys/kernel/hostname"};
    survey.context["preemption"] = {"PREEMPT_RT", "/sys/kernel/realtime"};
    survey.context["cpus_online"] = {json::array({0, 1, 2, 3}), "/sys/devices/system/cpu/online"};
    // A context item may have a null value and still keep its source.
    survey.context["cpufreq_governors"] = {nullptr, "/sys/devices/system/cpu/cpu*/cpufreq"};
    survey.context["rlimit_rtprio"] = {{{"soft", 0}, {"hard", "unlimited"}},
                                       "getrlimit(RLIMIT_RTPRIO)"};
    survey.context["pinned_cpu"] = {2, "--cpu"};
    survey.context["kernel_tsc_hz"] = {2445750000.0, "/dev/kmsg"};
    survey.warnings.push_back({"not-pinned", "The runs were not pinned.", "--cpu", nullptr});
    survey.warnings.push_back(
        {"smt-active", "SMT is on.", "/sys/devices/system/cpu/smt/active", true});
    rtsurvey::ProgramSurvey cyclemeter;
    cyclemeter.name = "cyclemeter";
    cyclemeter.argument = "5000";
    // One status and exit code for each run, in order. Runs that end by a signal have no exit
    // code. Two runs are Ok, the first and the last, so the summaries have two values to work on.
    const std::vector<std::pair<rtsurvey::RunStatus, std::optional<int>>> ends = {
        {rtsurvey::RunStatus::Ok, 0},
        {rtsurvey::RunStatus::Failed, 1},
        {rtsurvey::RunStatus::TimedOut, std::nullopt},
        {rtsurvey::RunStatus::Killed, std::nullopt},
        {rtsurvey::RunStatus::Ok, 0},
    };
    for (std::size_t i = 0; i < ends.size(); ++i) {
        rtsurvey::RunResult run;
        run.repetition = static_cast<int>(i + 1);
        run.status = ends[i].first;
        run.exitCode = ends[i].second;
        // Killed gets signal 11 and TimedOut gets 9; the rest have none. The first branches name
        // std::optional<int> so that the conditional has a common type with std::nullopt.
        run.signal = run.status == rtsurvey::RunStatus::Killed     ? std::optional<int>(11)
                     : run.status == rtsurvey::RunStatus::TimedOut ? std::optional<int>(9)
                                                                   : std::nullopt;
        // The index shifts each run's numbers, so a reader that mixed up the runs would be
        // noticed. The Ok runs are at 0 and 4, which gives cycles of 220 and 224 and a median of
        // 222; RoundingTest depends on these figures.
        const auto step = static_cast<double>(i);
        run.wallSeconds = 1.0 + 0.125 * step;
        const bool ok = run.status == rtsurvey::RunStatus::Ok;
        run.metrics["calibration_hz"] =
            ok ? std::optional<double>(2445812345.0 + step) : std::nullopt;
        // Empty in all the runs, so the summary of a metric without any values makes the round
        // trip too.
        run.metrics["calibration_ppm"] = std::nullopt;
        run.metrics["cycles"] = ok ? std::optional<double>(220.0 + step) : std::nullopt;
        run.metrics["cpi"] = ok ? std::optional<double>(0.30903 + 1e-5 * step) : std::nullopt;
        if (!ok) {
            // Quotes, a line break and a control character, all of which JSON must escape.
            run.error = "line 3: \"Cycles:\" missing,\r\nthen \x01";
        }
        cyclemeter.runs.push_back(run);
    }
    // Has to come after the last run is added. surveyFromJson works the summary out again from the
    // runs and refuses a stored one that differs, so a summary made earlier or by hand would not
    // read back.
    cyclemeter.summary = rtsurvey::summariseRuns(cyclemeter.name, cyclemeter.runs);
    rtsurvey::ProgramSurvey fifoprobe;
    fifoprobe.name = "fifoprobe";
    rtsurvey::RunResult refused;
    refused.repetition = 1;
    refused.status = rtsurvey::RunStatus::NotPermitted;
    refused.exitCode = 255;
    // The run measured nothing, yet all its metrics are listed with empty values: the reader
    // treats a metric that is left out as an error, as the row that removes cpi shows.
    refused.metrics = {{"threaded_s", std::nullopt},
                       {"sequential_s", std::nullopt},
                       {"overflow_warnings", std::nullopt}};
    refused.error = "SCHED_FIFO: Operation not permitted";
    fifoprobe.runs = {refused};
    fifoprobe.summary = rtsurvey::summariseRuns(fifoprobe.name, fifoprobe.runs);
    survey.programs = {cyclemeter, fifoprobe};
    return survey;
}

// What the survey writes, this reader reads back to the same survey.
TEST(SurveyFile, ReadsBackWhatTheSurveyWrites)
{
    // Writes, reads and writes again, then compares the two texts. That covers all fields the
    // writer puts out, including ones added later that no check below names.
    const std::string written = rtsurvey::dumpJson(rtsurvey::toJson(richSurvey()));
    const rtsurvey::Survey read =
        rtsurvey::surveyFromJson(rtsurvey::parseSurveyText(written, "w.json"), "w.json");
    EXPECT_EQ(rtsurvey::dumpJson(rtsurvey::toJson(read)), written);
    // And the fields themselves, where a reader could drop or mix them up.
    EXPECT_EQ(read.commandLine.back(), "a \"quoted\", file\n.json");
    EXPECT_EQ(read.context.at("host").value, "h\"o\\s\tt \xef\xbf\xbd");
    EXPECT_EQ(read.context.at("rlimit_rtprio").value["hard"], "unlimited");
    ASSERT_EQ(read.programs.size(), 2U);
    ASSERT_EQ(read.programs[0].runs.size(), 5U);
    EXPECT_EQ(read.programs[0].argument, "5000");
    EXPECT_EQ(read.programs[0].runs[2].status, rtsurvey::RunStatus::TimedOut);
    EXPECT_EQ(read.programs[0].runs[2].signal, 9);
    EXPECT_EQ(read.programs[0].runs[1].exitCode, 1);
    // Exact equality is sound here. The run was given 0.30903 + 1e-5 * 4, and multiplying a double
    // by 4 changes its exponent alone, so the product is the same double as 4e-5.
    EXPECT_EQ(read.programs[0].runs[4].metrics.at("cpi"), 0.30903 + 4e-5);
    EXPECT_EQ(read.programs[0].summary.at("cycles").n, 2U);
    EXPECT_EQ(read.programs[0].summary.at("cycles").median, 222.0);
    EXPECT_EQ(read.programs[1].runs[0].status, rtsurvey::RunStatus::NotPermitted);
    EXPECT_EQ(read.warnings[1].evidenceValue, true);
}

// How a survey ended, as the survey writes it: every stop signal and none, with and
// without a --duration.
struct End {
    // The last two members have defaults so that rows which are just about a signal or a duration
    // can stay short.
    std::optional<std::string> interrupted;
    std::optional<double> durationSeconds;
    std::optional<double> precisionPct = std::nullopt;
    std::optional<rtsurvey::StoppedBy> stoppedBy = std::nullopt;
};

void PrintTo(const End &end, std::ostream *out) // NOLINT(readability-identifier-naming)
{
    *out << end.interrupted.value_or("whole") << ", "
         << (end.durationSeconds ? std::to_string(*end.durationSeconds) : "no --duration") << ", "
         << (end.precisionPct ? std::to_string(*end.precisionPct) : "no --precision") << ", "
         << (end.stoppedBy ? rtsurvey::toString(*end.stoppedBy) : "stopped by nothing told");
}

class EndTest : public ::testing::TestWithParam<End> {};

TEST_P(EndTest, ReadsBackAndWritesTheSameAgain)
{
    // The runs stay the same for all rows; the four fields about the ending are the sole
    // difference, so a failure points to them.
    rtsurvey::Survey survey = richSurvey();
    survey.interrupted = GetParam().interrupted;
    survey.durationSeconds = GetParam().durationSeconds;
    survey.precisionPct = GetParam().precisionPct;
    survey.stoppedBy = GetParam().stoppedBy;
    const std::string written = rtsurvey::dumpJson(rtsurvey::toJson(survey));
    const rtsurvey::Survey read =
        rtsurvey::surveyFromJson(rtsurvey::parseSurveyText(written, "w.json"), "w.json");
    // The fields are compared as well as the text. If writer and reader both left a field out, the
    // two texts would still agree, and just these lines would show the loss.
    EXPECT_EQ(read.interrupted, survey.interrupted);
    EXPECT_EQ(read.durationSeconds, survey.durationSeconds);
    EXPECT_EQ(read.precisionPct, survey.precisionPct);
    EXPECT_EQ(read.stoppedBy, survey.stoppedBy);
    EXPECT_EQ(rtsurvey::dumpJson(rtsurvey::toJson(read)), written);
}

// 0.1 + 0.2 is 0.30000000000000004, a different double from 0.3, so a writer that rounds to fewer
// digits fails that row. The last row has a precision asked for and a signal but no stoppedBy: an
// interrupted survey need not have met any of its own ends.
INSTANTIATE_TEST_SUITE_P(
    SurveyFile, EndTest,
    ::testing::Values(End{"SIGINT", 5400.0}, End{"SIGTERM", std::nullopt}, End{"SIGHUP", 0.001},
                      End{std::nullopt, 30.0}, End{std::nullopt, std::nullopt},
                      // The shortest text that reads back as the same double.
                      End{"SIGINT", 0.1 + 0.2}, End{std::nullopt, 366 * 86400.0},
                      End{std::nullopt, std::nullopt, std::nullopt, rtsurvey::StoppedBy::Count},
                      End{std::nullopt, 60.0, 2.5, rtsurvey::StoppedBy::Duration},
                      End{std::nullopt, std::nullopt, 0.1, rtsurvey::StoppedBy::Precision},
                      End{"SIGINT", std::nullopt, 1.0, std::nullopt}));

// The latency budget reads back as written, and a file without one reads as none.
TEST(SurveyFile, ReadsBackTheLimit)
{
    rtsurvey::Survey survey = richSurvey();
    // Without a budget the member is absent altogether, not null, so the output of such a survey
    // has no trace of it.
    EXPECT_FALSE(rtsurvey::toJson(survey).contains("limit"));
    // Filled by position, so the order of the struct's members matters. 12 samples of 27 exceed
    // the limit, giving a rate of about 0.444, which lies inside the interval from 0.255 to 0.647.
    survey.limit = rtsurvey::LatencyLimit{
        0.0001, 12, 1, 27, 12.0 / 27.0, rtsurvey::Interval{0.2547988066317378, 0.6467357696779974}};
    const std::string written = rtsurvey::dumpJson(rtsurvey::toJson(survey));
    const rtsurvey::Survey read =
        rtsurvey::surveyFromJson(rtsurvey::parseSurveyText(written, "w.json"), "w.json");
    ASSERT_TRUE(read.limit);
    EXPECT_EQ(read.limit->limitS, 0.0001);
    EXPECT_EQ(read.limit->exceedingSamples, 12U);
    EXPECT_EQ(read.limit->exceedingRuns, 1U);
    EXPECT_EQ(rtsurvey::dumpJson(rtsurvey::toJson(read)), written);
}

TEST(SurveyFile, RefusesALimitOutOfItsRange)
{
    // Each row changes one field of a good limit. The two interval rows differ in kind: [0.5, 0.4]
    // has the right shape but its ends are the wrong way round, while [0.5] lacks an end.
    for (const auto &[field, value, says] :
         std::vector<std::tuple<const char *, json, const char *>>{
             {"limit_s", 0, "limit.limit_s: expected a latency above 0"},
             {"exceeding_samples", -1, "limit.exceeding_samples"},
             {"rate", 1.5, "limit.rate: expected a rate from 0 to 1 or null"},
             {"rate_ci95", json::array({0.5, 0.4}), "limit.rate_ci95: expected [low, high] with"},
             {"rate_ci95", json::array({0.5}), "limit.rate_ci95: expected [low, high] or null"}}) {
        json document = smallDocument();
        document["limit"] = {{"limit_s", 0.0001},
                             {"exceeding_samples", 0},
                             {"exceeding_runs", 0},
                             {"rate", 0.0},
                             {"rate_ci95", json::array({0.0, 0.5})}};
        // Checked before the change, so the error found afterwards can come from nothing but the
        // changed field. The document is built anew for each row, so changes do not add up.
        EXPECT_EQ(errorOf(document), "") << "the good limit";
        document["limit"][field] = value;
        // The text is searched for a part of the line, since the rows give the field and the start
        // of the complaint and not the value shown after it.
        EXPECT_NE(errorOf(document).find(says), std::string::npos) << errorOf(document);
    }
}

// Two completed runs whose stored summary is changed by a given amount.
struct Rounding {
    const char *statistic;
    // Multiplied by 224, the larger of the two cycles values. Scaling by the metric and not by the
    // statistic matters for stddev, which is far smaller than the values it comes from.
    double change; // relative to the metric's largest value
    bool reads;
};

void PrintTo(const Rounding &c, std::ostream *out) // NOLINT(readability-identifier-naming)
{
    *out << c.statistic << " by " << c.change;
}

class RoundingTest : public ::testing::TestWithParam<Rounding> {};

// Another build's arithmetic may differ in the last bits; an edit differs by more.
TEST_P(RoundingTest, OnlyADifferenceBeyondRoundingIsAnError)
{
    const Rounding &c = GetParam();
    rtsurvey::Survey survey = richSurvey(); // cycles 220 and 224, calibration_ppm null
    json document = rtsurvey::toJson(survey);
    // A reference into the document, so the assignment below changes the stored summary in place
    // while the runs stay as they were.
    json &stored = document["programs"][0]["summary"]["cycles"][c.statistic];
    // For the median of 222, a change of 1e-13 adds 2.24e-11, which is many steps of a double at
    // that size yet must read. A change of 1e-10 adds 2.24e-8 and must be refused.
    stored = stored.get<double>() + c.change * 224.0;
    const std::string error = errorOf(document);
    EXPECT_EQ(error.empty(), c.reads) << error;
    if (!c.reads) {
        // A refusal must name the statistic that was changed. The others still agree with the
        // runs, so none of them may be reported first.
        EXPECT_EQ(
            error.rfind(std::string("a.json: programs[0].summary.cycles.") + c.statistic + ": ", 0),
            0U)
            << error;
    }
}

// The rows hold the reader's tolerance between 1e-13 and 1e-10 of the largest value, in both
// directions. A new tolerance has to stay inside that span or the rows must change with it.
INSTANTIATE_TEST_SUITE_P(
    SurveyFile, RoundingTest,
    ::testing::Values(Rounding{"median", 1e-13, true}, Rounding{"median", -1e-13, true},
                      Rounding{"stddev", 1e-13, true}, Rounding{"median", 1e-10, false},
                      Rounding{"stddev", -1e-10, false}, Rounding{"max", 1e-6, false}));

// The three commands that read survey files refuse the same edited file, with the
// same line and exit status 2: none of them shows a summary its runs do not give.
TEST_F(SurveyFileTest, EveryCommandRefusesASummaryItsRunsDoNotGive)
{
    json document = rtsurvey::toJson(richSurvey());
    // The two Ok runs give n = 2 and min = 220, so both edits are wrong. The line names n alone
    // because it is checked before min and the reader stops at the first difference.
    document["programs"][0]["summary"]["cycles"]["n"] = 99999;
    document["programs"][0]["summary"]["cycles"]["min"] = 300;
    const std::string edited = write("edited.json", rtsurvey::dumpJson(document));
    const std::string good = write("good.json", rtsurvey::dumpJson(rtsurvey::toJson(richSurvey())));
    const std::string line = edited +
                             ": programs[0].summary.cycles.n: 99999, but its runs give 2 (the "
                             "file was edited, or written by a faulty tool)";
    // compare and plot get the good file first, so they have already read one survey when they
    // meet the edited one; that must not lead to partial output. fleet is given the edited file
    // alone.
    const std::vector<std::vector<std::string>> commands = {
        {RTSURVEY_PATH, "compare", good, edited},
        {RTSURVEY_PATH, "plot", good, edited, "-o", folder + "/p.png"},
        {RTSURVEY_PATH, "fleet", edited, "--csv", folder + "/f.csv"},
    };
    for (const auto &command : commands) {
        const ProcessResult r = runChild(command);
        // fleet ends with status 1 and puts the line in its normal output after "unreadable: ",
        // while compare and plot end with 2, put it in the error output and print nothing else.
        if (command[1] == "fleet") {
            // The fleet tabulates the files that read and lists the others.
            EXPECT_EQ(r.exitStatus, 1) << r.err;
            EXPECT_NE(r.out.find("unreadable: " + line + "\n"), std::string::npos) << r.out;
        } else {
            EXPECT_EQ(r.exitStatus, 2) << command[1];
            EXPECT_EQ(r.err, "rtsurvey: " + line + "\n") << command[1];
            EXPECT_EQ(r.out, "") << command[1];
        }
    }
    // plot must refuse its input before it creates the image, so no half-made file is left behind.
    EXPECT_FALSE(std::filesystem::exists(folder + "/p.png"));
}

// A file of the real survey reads, and reads back the same.
TEST_F(SurveyFileTest, ReadsARealSurveyFile)
{
    const std::string path = folder + "/real.json";
    // Two repetitions of two programs keep the run short. The survey's own program writes the
    // file, so this catches a difference between what it really produces and what richSurvey
    // imitates.
    const ProcessResult result = runChild(
        {RTSURVEY_PATH, "-n", "2", "-q", "--json", path, "--programs", "cyclemeter32,fifoprobe"});
    // Status 1 is accepted as well as 0, because the test is about the file and not about how the
    // runs went. Any other status ends the test here and shows the child's error output.
    ASSERT_TRUE(result.exitStatus == 0 || result.exitStatus == 1) << result.err;
    const rtsurvey::Survey survey = rtsurvey::readSurveyFile(path);
    ASSERT_EQ(survey.programs.size(), 2U);
    EXPECT_EQ(survey.programs[0].name, "cyclemeter32");
    EXPECT_EQ(survey.programs[0].runs.size(), 2U);
    EXPECT_TRUE(survey.context.count("host") == 1);
    std::ifstream in(path);
    // Compares parsed values and not text, so layout does not matter, but a field that the reader
    // dropped or changed would show up as a difference.
    EXPECT_EQ(rtsurvey::toJson(survey), json::parse(in));
}

} // namespace
