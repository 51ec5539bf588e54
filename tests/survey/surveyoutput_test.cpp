// SPDX-License-Identifier: MIT
// Tests of the survey's output: the JSON document against its schema, awkward text
// from the machine through JSON, CSV and the table, and the exact CSV and table text.
#include "surveyoutput.h"

#include "outputforms.h"
#include "stats.h"
#include "surveyfile.h"

#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <set>
#include <string>
#include <vector>

namespace rtsurvey {
namespace {

using nlohmann::json;

// Stored as a metric to show that a value that is not finite comes out as null in JSON and as
// empty text from formatExact.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The wall time is made up from the repetition: run 1 gets 1.25 s, run 2 gets 2.5 s. A run without
// an exit code gets no wall time. The signal is never set here, so the JSON shows it as null.
RunResult run(int repetition, RunStatus status, std::optional<int> exitCode, MetricValues metrics,
              std::optional<std::string> error = std::nullopt)
{
    RunResult r;
    r.repetition = repetition;
    r.status = status;
    r.exitCode = exitCode;
    r.wallSeconds = exitCode ? std::optional<double>(1.25 * repetition) : std::nullopt;
    r.metrics = std::move(metrics);
    r.error = std::move(error);
    return r;
}

// The summary is computed once, from the runs as given. A test that changes a run afterwards
// leaves the summary as it was, and several tests below count on that.
ProgramSurvey program(std::string name, std::optional<std::string> argument,
                      std::vector<RunResult> runs)
{
    ProgramSurvey p;
    p.name = std::move(name);
    p.argument = std::move(argument);
    p.runs = std::move(runs);
    // This reads p.name and p.runs, not the parameters, which have already been moved from.
    p.summary = summariseRuns(p.name, p.runs);
    return p;
}

// A small survey as a run of two repetitions on a VM could give it.
Survey smallSurvey()
{
    Survey s;
    s.toolVersion = "0.2.0";
    s.commandLine = {"rtsurvey", "-n", "2", "--cpu", "3"};
    s.started = "2026-12-18T15:30:54Z";
    s.finished = "2026-12-18T15:30:59Z";
    // The last entry has a source but a null value: a fact that was looked for and not found. The
    // JSON keeps it as null, and the table has no line for it.
    s.context = {
        {"host", {"rt-box", "/proc/sys/kernel/hostname"}},
        {"kernel_release", {"6.1.0-18-amd64", "/proc/sys/kernel/osrelease"}},
        {"preemption", {"PREEMPT_DYNAMIC", "/proc/sys/kernel/version"}},
        {"cpu_model", {"AMD EPYC 7B13 64-Core Processor", "/proc/cpuinfo"}},
        {"pinned_cpu", {3, "--cpu"}},
        {"kernel_tsc_hz", {nullptr, "/sys/devices/system/cpu/cpu0/tsc_freq_khz"}},
    };
    s.warnings = {{"hypervisor", "running under a hypervisor: its scheduling adds latency",
                   "/proc/cpuinfo", "hypervisor"}};
    // The two programs cover different gaps. cyclemeter has a metric without a value in either
    // run, so its summary has n = 0. fifoprobe has a run that failed although its exit code is 0,
    // which leaves one value for each of its metrics.
    s.programs = {
        program("cyclemeter", std::nullopt,
                {run(1, RunStatus::Ok, 0,
                     {{"calibration_hz", 2445773088.0},
                      {"calibration_ppm", std::nullopt},
                      {"cycles", 196.0},
                      {"cpi", 196.0 / 712.0}}),
                 run(2, RunStatus::Ok, 0,
                     {{"calibration_hz", 2445726906.0},
                      {"calibration_ppm", std::nullopt},
                      {"cycles", 147.0},
                      {"cpi", 147.0 / 712.0}})}),
        program("fifoprobe", "100",
                {run(1, RunStatus::Ok, 0,
                     {{"threaded_s", 0.002521},
                      {"sequential_s", 0.000001},
                      {"overflow_warnings", 0.0}}),
                 run(2, RunStatus::Failed, 0,
                     {{"threaded_s", std::nullopt},
                      {"sequential_s", std::nullopt},
                      {"overflow_warnings", std::nullopt}},
                     "the report ends after line 10; expected \"TEST COMPLETE\"")}),
    };
    return s;
}

// Returned as a set so that a comparison ignores the order of the keys but fails on a missing key
// as well as on an extra one.
std::set<std::string> keys(const json &object)
{
    std::set<std::string> names;
    for (const auto &entry : object.items()) {
        names.insert(entry.key());
    }
    return names;
}

TEST(Output, JsonFollowsTheSchema)
{
    Survey s = smallSurvey();
    // Set after program() has summarised the runs, so the summary of cycles still rests on 196 and
    // 147 and keeps n = 2.
    s.programs[0].runs[1].metrics["cycles"] = kNaN; // never written as NaN
    s.programs[0].summary["cpi"].max = kInf;
    // The raw text is searched before it is parsed, because the parser would throw on a bare NaN
    // and hide which check failed.
    const std::string text = dumpJson(toJson(s));
    EXPECT_EQ(text.find("NaN"), std::string::npos);
    EXPECT_EQ(text.find("Infinity"), std::string::npos);
    const json doc = json::parse(text);

    // The complete set of top-level keys. Fields that smallSurvey leaves unset must still be
    // there, with null as their value.
    EXPECT_EQ(keys(doc), (std::set<std::string>{"format", "format_version", "tool_version",
                                                "command_line", "started", "finished", "duration_s",
                                                "interrupted", "precision_pct", "stopped_by",
                                                "label", "context", "warnings", "programs"}));
    EXPECT_EQ(doc["format"], "rtsurvey");
    EXPECT_EQ(doc["format_version"], 1);
    EXPECT_EQ(doc["tool_version"], "0.2.0");
    // A braced list of plain strings becomes a JSON array.
    EXPECT_EQ(doc["command_line"], json({"rtsurvey", "-n", "2", "--cpu", "3"}));
    EXPECT_EQ(doc["started"], "2026-12-18T15:30:54Z");
    EXPECT_EQ(doc["finished"], "2026-12-18T15:30:59Z");
    // The start and the end lie 5 s apart, yet the duration is null: the writer does not work it
    // out from them.
    EXPECT_TRUE(doc["duration_s"].is_null());
    EXPECT_TRUE(doc["interrupted"].is_null());
    EXPECT_TRUE(doc["precision_pct"].is_null());
    EXPECT_TRUE(doc["stopped_by"].is_null());
    EXPECT_TRUE(doc["label"].is_null());
    // Here each inner list is a pair that begins with a string, so the library builds an object
    // and not an array of arrays.
    EXPECT_EQ(doc["context"]["pinned_cpu"], json({{"value", 3}, {"source", "--cpu"}}));
    EXPECT_TRUE(doc["context"]["kernel_tsc_hz"]["value"].is_null());
    EXPECT_EQ(doc["warnings"], json::parse(R"([{"id": "hypervisor",
        "message": "running under a hypervisor: its scheduling adds latency",
        "evidence": {"source": "/proc/cpuinfo", "value": "hypervisor"}}])"));

    ASSERT_EQ(doc["programs"].size(), 2U);
    const json &cyclemeter = doc["programs"][0];
    EXPECT_EQ(keys(cyclemeter), (std::set<std::string>{"name", "argument", "runs", "summary"}));
    EXPECT_EQ(cyclemeter["name"], "cyclemeter");
    EXPECT_TRUE(cyclemeter["argument"].is_null());
    EXPECT_EQ(doc["programs"][1]["argument"], "100");
    // The wall time is 1.25 * 1, and cpi is 196 / 712 written with enough digits to give back the
    // same double.
    EXPECT_EQ(cyclemeter["runs"][0],
              json::parse(R"({"repetition": 1, "status": "ok", "exit_code": 0,
        "signal": null, "wall_s": 1.25, "error": null, "metrics": {"calibration_hz": 2445773088.0,
        "calibration_ppm": null, "cycles": 196.0, "cpi": 0.2752808988764045}})"));
    // The NaN put into the second run above.
    EXPECT_TRUE(cyclemeter["runs"][1]["metrics"]["cycles"].is_null());
    EXPECT_EQ(keys(cyclemeter["summary"]),
              (std::set<std::string>{"calibration_hz", "calibration_ppm", "cycles", "cpi"}));
    // Worked from 147 and 196, which lie 49 apart. The percentiles interpolate between them: p90 =
    // 147 + 0.9 * 49 = 191.1 and p99 = 147 + 0.99 * 49 = 195.51. The deviation divides by n - 1,
    // so it is 49 / sqrt(2) = 34.648. Two values give no confidence interval, hence the nulls in
    // ci95.
    EXPECT_EQ(cyclemeter["summary"]["cycles"],
              json::parse(R"({"unit": "ticks", "n": 2, "min": 147.0,
        "median": 171.5, "p90": 191.1, "p99": 195.51, "max": 196.0, "mean": 171.5,
        "stddev": 34.64823227814083, "ci95": {"median": null, "p90": null, "p99": null}})"));
    // With no values at all the entry stays, with its unit and n = 0, and each figure is null.
    EXPECT_EQ(cyclemeter["summary"]["calibration_ppm"],
              json::parse(R"({"unit": "ppm", "n": 0, "min": null, "median": null, "p90": null,
        "p99": null, "max": null, "mean": null, "stddev": null,
        "ci95": {"median": null, "p90": null, "p99": null}})"));
    // The infinity set above, which JSON has no number for.
    EXPECT_TRUE(cyclemeter["summary"]["cpi"]["max"].is_null());

    const json &failed = doc["programs"][1]["runs"][1];
    EXPECT_EQ(failed["status"], "failed");
    EXPECT_EQ(failed["error"], "the report ends after line 10; expected \"TEST COMPLETE\"");
    EXPECT_EQ(keys(failed["metrics"]),
              (std::set<std::string>{"threaded_s", "sequential_s", "overflow_warnings"}));
    EXPECT_EQ(doc["programs"][1]["summary"]["threaded_s"]["unit"], "s");
    // One and not two, since the failed run has no value for this metric.
    EXPECT_EQ(doc["programs"][1]["summary"]["threaded_s"]["n"], 1);
}

// Every metric of the program is in each run's metrics and in the summary, even
// one the run or the summary lacks.
TEST(Output, JsonRunHasEveryMetric)
{
    Survey s = smallSurvey();
    // The run now has no metric names at all, so the three nulls expected below must come from
    // what the writer knows of the program, not from the run.
    s.programs[1].runs[1].metrics.clear();
    s.programs[1].runs[1].status = RunStatus::NotPermitted;
    s.programs[1].runs[1].exitCode.reset();
    s.programs[1].runs[1].wallSeconds.reset();
    // The writer must fill this gap too, with an empty summary that still has the unit.
    s.programs[1].summary.erase("sequential_s");
    // This must be a copy: the indexing returns a reference into the temporary document, which is
    // gone at the end of the statement. The name also hides the helper program() for the rest of
    // this test.
    const json program = json::parse(dumpJson(toJson(s)))["programs"][1];
    EXPECT_EQ(program["summary"]["sequential_s"]["n"], 0);
    EXPECT_EQ(program["summary"]["sequential_s"]["unit"], "s");
    const json &r = program["runs"][1];
    EXPECT_EQ(r["status"], "not-permitted");
    EXPECT_TRUE(r["exit_code"].is_null());
    EXPECT_TRUE(r["wall_s"].is_null());
    EXPECT_EQ(
        r["metrics"],
        json::parse(R"({"threaded_s": null, "sequential_s": null, "overflow_warnings": null})"));
}

// A tiny RFC 4180 reader: records of fields, quoted fields with doubled quotes,
// CRLF between records.
std::vector<std::vector<std::string>> readCsv(const std::string &text)
{
    std::vector<std::vector<std::string>> records;
    std::vector<std::string> fields;
    std::string field;
    // True while the reader is between an opening and a closing quote, where commas and line
    // breaks are plain text.
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            // The doubled quote has to be tested before the single one, or the first of the pair
            // would end the field. For example \"a\"\"b\" in quotes reads as a, one quote, b.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == '"') {
            // The checks in this function are EXPECT and not ASSERT, because an ASSERT returns
            // without a value and so compiles only in a function returning void.
            EXPECT_TRUE(field.empty()) << "a quote inside an unquoted field";
            quoted = true;
        } else if (c == ',') {
            // The exchange hands over the finished field and leaves an empty one to start the
            // next.
            fields.push_back(std::exchange(field, {}));
        } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            // A CRLF ends both the field and the record, so the last field is added before the
            // record is stored.
            fields.push_back(std::exchange(field, {}));
            records.push_back(std::exchange(fields, {}));
            ++i;
        } else {
            EXPECT_NE(c, '\n') << "a bare newline outside quotes";
            field += c;
        }
    }
    EXPECT_FALSE(quoted);
    // After a final CRLF both are empty. Text that ends in \"a,b\" would leave b in field and a in
    // fields.
    EXPECT_TRUE(field.empty() && fields.empty()) << "the last record has no CRLF";
    return records;
}

// One text with the form it must take in each output. There is no member for CSV, because there
// the bytes must come back as they went in.
struct AwkwardCase {
    const char *name;
    std::string text;
    std::string inJson;  // the text after the JSON round trip
    std::string inTable; // the text as the table shows it
};

// GoogleTest shows a case by its name in the test list.
void PrintTo(const AwkwardCase &c, std::ostream *os) // NOLINT(readability-identifier-naming)
{
    *os << c.name;
}

// The Nul case gives its length, since a string built from the bare literal would stop at the zero
// byte. The C1Controls literals are split because a hex escape takes in every hex digit after it,
// and would swallow the 31. Bytes that are not valid UTF-8 become U+FFFD in JSON, one for each bad
// byte but a single one for a sequence cut short, while the table shows each byte as \\xNN.
const AwkwardCase kAwkward[] = {
    {"Quotes", "say \"hi\"", "say \"hi\"", "say \"hi\""},
    {"Backslashes", "C:\\path\\n \\u0041", "C:\\path\\n \\u0041", "C:\\path\\n \\u0041"},
    {"Newline", "line one\nline two", "line one\nline two", R"(line one\nline two)"},
    {"Crlf", "a\r\nb", "a\r\nb", R"(a\r\nb)"},
    {"Comma", "a,b,,c", "a,b,,c", "a,b,,c"},
    {"Tab", "a\tb", "a\tb", R"(a\tb)"},
    {"Controls", "\x01\x1b[31mred\x7f", "\x01\x1b[31mred\x7f", R"(\x01\x1B[31mred\x7F)"},
    {"C1Controls",
     "\xc2\x9b"
     "31m\xe2\x80\xae",
     "\xc2\x9b"
     "31m\xe2\x80\xae",
     R"(\u009B31m\u202E)"},
    {"Nul", std::string("a\0b", 3), std::string("a\0b", 3), R"(a\x00b)"},
    {"Blanks", "  padded  ", "  padded  ", "  padded"},
    {"Empty", "", "", ""},
    {"Utf8", "Z\xc3\xbcrich \xc2\xb5s \xe6\x9d\xb1\xe4\xba\xac",
     "Z\xc3\xbcrich \xc2\xb5s \xe6\x9d\xb1\xe4\xba\xac",
     "Z\xc3\xbcrich \xc2\xb5s \xe6\x9d\xb1\xe4\xba\xac"},
    {"Latin1", "caf\xe9", "caf\xef\xbf\xbd", R"(caf\xE9)"},
    {"InvalidBytes", "\xff\xfe!", "\xef\xbf\xbd\xef\xbf\xbd!", R"(\xFF\xFE!)"},
    {"CutSequence", "\xe6\x9d", "\xef\xbf\xbd", R"(\xE6\x9D)"},
};

// The fixture holds no state. Each TEST_P below runs once for each entry of kAwkward.
class Awkward : public testing::TestWithParam<AwkwardCase> {};

TEST_P(Awkward, SurvivesJson)
{
    const AwkwardCase &c = GetParam();
    Survey s = smallSurvey();
    // The text goes into each kind of free text the document has: context values, the command
    // line, a run's error and a warning's message.
    s.context["host"].value = c.text;
    s.context["cpu_model"].value = c.text;
    s.commandLine.push_back(c.text);
    s.programs[1].runs[1].error = c.text;
    s.warnings[0].message = c.text;
    // The parser rejects invalid UTF-8, so getting past this line already shows that the writer
    // replaced the bad bytes.
    const json doc = json::parse(dumpJson(toJson(s)));
    EXPECT_EQ(doc["context"]["host"]["value"], c.inJson);
    EXPECT_EQ(doc["context"]["cpu_model"]["value"], c.inJson);
    EXPECT_EQ(doc["command_line"].back(), c.inJson);
    // In the Empty case this must be an empty string and not null: an error that is present but
    // empty differs from none.
    EXPECT_EQ(doc["programs"][1]["runs"][1]["error"], c.inJson);
    EXPECT_EQ(doc["warnings"][0]["message"], c.inJson);
}

// The CSV's one free text is the program name (a survey read back from a file may
// carry any); its fields must split back exactly, bytes unchanged.
TEST_P(Awkward, SurvivesCsv)
{
    const AwkwardCase &c = GetParam();
    Survey s = smallSurvey();
    s.programs[0].name = c.text;
    // The text serves as the metric's name as well, so two fields of the row have to survive. No
    // unit is known for such a metric, which is why the last field expected below is empty.
    s.programs[0].runs[0].metrics = {{c.text, 1.5}};
    // Cut down to one program with one run and one metric, so the CSV is the header and a single
    // row.
    s.programs.resize(1);
    s.programs[0].runs.resize(1);
    const auto records = readCsv(toCsv(s));
    ASSERT_EQ(records.size(), 2U);
    EXPECT_EQ(records[1], (std::vector<std::string>{c.text, "1", "ok", c.text, "1.5", ""}));
}

// The table goes to a terminal: no control character of the machine's text reaches it.
TEST_P(Awkward, TableHasNoControlCharacters)
{
    const AwkwardCase &c = GetParam();
    Survey s = smallSurvey();
    s.context["host"].value = c.text;
    s.context["cpu_model"].value = c.text;
    s.programs[0].name = c.text;
    for (const char ch : formatTable(s)) {
        // Where char is signed, bytes from 0x80 up are negative and would fail the comparison with
        // 0x20. Such bytes are let through, as the Utf8 case needs them; the two-byte control in
        // C1Controls is checked by TableShowsTheTextEscaped.
        const auto byte = static_cast<unsigned char>(ch);
        EXPECT_TRUE(ch == '\n' || (byte >= 0x20 && byte != 0x7f)) << static_cast<int>(byte);
    }
}

// Shown escaped, exactly, so that a person can still read what the machine holds.
TEST_P(Awkward, TableShowsTheTextEscaped)
{
    const AwkwardCase &c = GetParam();
    Survey s = smallSurvey();
    s.context["host"].value = c.text;
    const std::string table = formatTable(s);
    // The host is the first line of the table. A newline that got through unescaped would cut the
    // line short here and fail the comparison.
    const std::string line = table.substr(0, table.find('\n'));
    // The labels fill a column of 12: the longest in this survey, such as preemption, has 10
    // characters, and two spaces follow.
    std::string expected = "host        " + c.inTable;
    // The table leaves no blanks at the end of a line, so the Empty case expects just \"host\".
    expected.erase(expected.find_last_not_of(' ') + 1);
    EXPECT_EQ(line, expected);
}

INSTANTIATE_TEST_SUITE_P(Output, Awkward, testing::ValuesIn(kAwkward),
                         [](const testing::TestParamInfo<AwkwardCase> &param) {
                             // GoogleTest accepts only letters, digits and underscores here, and
                             // each name must be unique. The tests then read like
                             // Output/Awkward.SurvivesJson/Quotes.
                             return param.param.name;
                         });

// One row for each metric of each run. A metric without a value keeps its row, with the value
// field empty and the unit filled in. Numbers take a short form that reads back exactly, so
// 0.000001 is written as 1e-06.
TEST(Output, CsvText)
{
    EXPECT_EQ(toCsv(smallSurvey()), "program,repetition,status,metric,value,unit\r\n"
                                    "cyclemeter,1,ok,calibration_hz,2445773088,Hz\r\n"
                                    "cyclemeter,1,ok,calibration_ppm,,ppm\r\n"
                                    "cyclemeter,1,ok,cycles,196,ticks\r\n"
                                    "cyclemeter,1,ok,cpi,0.2752808988764045,ticks/instruction\r\n"
                                    "cyclemeter,2,ok,calibration_hz,2445726906,Hz\r\n"
                                    "cyclemeter,2,ok,calibration_ppm,,ppm\r\n"
                                    "cyclemeter,2,ok,cycles,147,ticks\r\n"
                                    "cyclemeter,2,ok,cpi,0.20646067415730338,ticks/instruction\r\n"
                                    "fifoprobe,1,ok,threaded_s,0.002521,s\r\n"
                                    "fifoprobe,1,ok,sequential_s,1e-06,s\r\n"
                                    "fifoprobe,1,ok,overflow_warnings,0,count\r\n"
                                    "fifoprobe,2,failed,threaded_s,,s\r\n"
                                    "fifoprobe,2,failed,sequential_s,,s\r\n"
                                    "fifoprobe,2,failed,overflow_warnings,,count\r\n");
}

TEST(Output, ExactNumbersReadBack)
{
    // The values include the smallest positive double (5e-324), fractions with no exact binary
    // form and one so large that it rounds to 2 to the power 64.
    for (const double value : {0.1, 1.0 / 3.0, 2445773088.0, 1e300, 5e-324, -0.0, 0.002521, 1e-6,
                               18446744073709551615.0}) {
        const std::string text = formatExact(value);
        EXPECT_EQ(std::strtod(text.c_str(), nullptr), value) << text;
        // The longest form needed is a sign, 17 digits, a point and a three-digit exponent with
        // its e and sign: 1 + 17 + 1 + 5 = 24.
        EXPECT_LE(text.size(), 24U) << text;
    }
    EXPECT_EQ(formatExact(std::nullopt), "");
    EXPECT_EQ(formatExact(kNaN), "");
    EXPECT_EQ(formatExact(-kInf), "");
}

// The start and end as the C library writes them in UTC: each day from 1600 to 2400
// at a time of day that moves with it, and the edges of a day and of the epoch.
TEST(Output, TimesAreWrittenAsTheCLibraryWritesThemInUtc)
{
    // The reference to compare with. gmtime_r breaks the time down in UTC whatever the local time
    // zone, so the Z in the format is true.
    const auto libraryText = [](std::int64_t seconds) {
        const auto time = static_cast<std::time_t>(seconds);
        std::tm utc{};
        gmtime_r(&time, &utc);
        std::array<char, 48> text{};
        std::strftime(text.data(), text.size(), "%Y-%m-%dT%H:%M:%SZ", &utc);
        return std::string(text.data());
    };
    constexpr std::int64_t kDay = 86400;
    // Before the epoch, hence negative: 135140 whole days of 86400 s. The range starts on a
    // midnight so that each step of the loop does too.
    constexpr std::int64_t kYear1600 = -11676096000;
    constexpr std::int64_t kYear2400 = 13574563200;
    for (std::int64_t day = kYear1600; day < kYear2400; day += kDay) {
        // The day's number, taken modulo 86400, becomes its second of the day. In C++ the
        // remainder of a negative number is not positive, so kDay is added and the remainder taken
        // again. For the day before the epoch, number -1, this gives 86399, which is 23:59:59.
        const std::int64_t seconds = day + (day / kDay % kDay + kDay) % kDay;
        // An ASSERT stops at the first mismatch; an EXPECT could print a message for each of some
        // 292000 days.
        ASSERT_EQ(rtsurvey::isoUtcText(seconds), libraryText(seconds)) << seconds;
    }
    // Around the epoch, -1 is the last second of the day before it and -kDay that day's midnight,
    // where division that rounds toward zero would pick the wrong day. The last two are the leap
    // day of 2000 and the day after 28 February in 2100, which has no leap day.
    for (const std::int64_t seconds :
         {std::int64_t{0}, std::int64_t{-1}, kDay - 1, kDay, -kDay, -kDay - 1,
          std::int64_t{951782400}, std::int64_t{4107542400}}) {
        EXPECT_EQ(rtsurvey::isoUtcText(seconds), libraryText(seconds)) << seconds;
    }
    // A fixed text that does not pass through libraryText, so it would also catch a mistake in the
    // reference.
    EXPECT_EQ(rtsurvey::isoUtcText(1797606654), "2026-12-18T15:10:54Z");
}

// The marks [?] stand where the JSON has a null interval, and a dash where there is no figure,
// such as the deviation of a single value. Units are scaled for display: 2445773088 Hz shows as
// 2445.773 MHz, and 0.002521 s as 2521.0 µs with the _s dropped from the metric's name. The failed
// run adds a line with its reason but nothing to n.
TEST(Output, TableText)
{
    // The same figures as the JSON, in display units: MHz, ticks, microseconds.
    EXPECT_EQ(
        formatTable(smallSurvey()),
        "host        rt-box\n"
        "kernel      6.1.0-18-amd64\n"
        "preemption  PREEMPT_DYNAMIC\n"
        "CPU         AMD EPYC 7B13 64-Core Processor\n"
        "pinned CPU  3\n"
        "\n"
        "cyclemeter: 2 runs, 2 ok\n"
        "metric           unit         n       min        median           p90           p99"
        "       max  stddev\n"
        "calibration_hz   MHz          2  2445.727  2445.750 [?]  2445.768 [?]  2445.773 [?]"
        "  2445.773  0.0327\n"
        "calibration_ppm  ppm          0         -             -             -             -"
        "         -       -\n"
        "cycles           ticks        2       147       172 [?]       191 [?]       196 [?]"
        "       196    34.6\n"
        "cpi              ticks/instr  2     0.206     0.241 [?]     0.268 [?]     0.275 [?]"
        "     0.275  0.0487\n"
        "[low, high]: 95 % interval (independent runs); [?]: too few values for one\n"
        "\n"
        "fifoprobe (argument 100): 2 runs, 1 ok, 1 failed\n"
        "  failed, 1 run: the report ends after line 10; expected \"TEST COMPLETE\"\n"
        "metric             unit   n     min      median         p90         p99     max  stddev\n"
        "threaded           µs     1  2521.0  2521.0 [?]  2521.0 [?]  2521.0 [?]  2521.0       -\n"
        "sequential         µs     1     1.0     1.0 [?]     1.0 [?]     1.0 [?]     1.0       -\n"
        "overflow_warnings  count  1       0       0 [?]       0 [?]       0 [?]       0       -\n"
        "[low, high]: 95 % interval (independent runs); [?]: too few values for one\n");
}

// Each program's failed runs are told by why they failed, a line a kind with its runs,
// in the table as the JSON has them, up to the kinds a tally tells apart.
TEST(Output, TableTellsWhyRunsFailedByKind)
{
    const MetricValues none = unknownMetrics("cyclictest");
    struct Case {
        const char *name;
        std::vector<RunResult> runs;
        std::string lines; // after the heading
    };
    std::vector<RunResult> many;
    // Each run has an error of its own and so is a kind of its own, three more than the tally
    // keeps.
    for (int r = 1; r <= static_cast<int>(kFailureKinds) + 3; ++r) {
        many.push_back(run(r, RunStatus::Failed, 1, none, "error " + std::to_string(r)));
    }
    std::string manyLines;
    std::vector<std::string> kinds;
    // Only the kinds met first are expected by name; the three after them are just counted.
    for (std::size_t r = 1; r <= kFailureKinds; ++r) {
        kinds.push_back("  failed, 1 run: error " + std::to_string(r) + "\n");
    }
    // As text, \"error 10\" comes before \"error 2\", so counting order would be wrong from ten
    // kinds on. Sorting whole lines gives the same order as sorting the errors, since the lines
    // begin alike and the newline sorts before any digit.
    std::sort(kinds.begin(), kinds.end()); // in the order of their errors' text
    for (const std::string &kind : kinds) {
        manyLines += kind;
    }
    manyLines += "  and 3 runs more, failed in other ways (their errors are in the JSON)\n";
    // In the second case the runs come as timed-out, killed, failed but the lines as failed,
    // timed-out, killed: the order follows the status and not the repetition. A run without an
    // error still gets a line.
    const std::vector<Case> cases{
        {"one kind twice",
         {run(1, RunStatus::Failed, 0, none, "cyclictest wrote no report"),
          run(2, RunStatus::Failed, 0, none, "cyclictest wrote no report")},
         "  failed, 2 runs: cyclictest wrote no report\n"},
        {"statuses apart",
         {run(1, RunStatus::TimedOut, std::nullopt, none, "still running after 10 s"),
          run(2, RunStatus::Killed, std::nullopt, none, "ended by signal 9 (SIGKILL)"),
          run(3, RunStatus::Failed, 1, none)},
         "  failed, 1 run: no error given\n"
         "  timed-out, 1 run: still running after 10 s\n"
         "  killed, 1 run: ended by signal 9 (SIGKILL)\n"},
        {"escaped",
         {run(1, RunStatus::Failed, 1, none, "bad\x1b[2J\nline")},
         "  failed, 1 run: bad\\x1B[2J\\nline\n"},
        {"more kinds than kept", many, manyLines},
    };
    for (const Case &c : cases) {
        Survey survey;
        survey.programs.push_back(program("cyclictest", std::nullopt, c.runs));
        const std::string table = formatTable(survey);
        // Only the start of the heading is matched. The counts by status that follow \"0 ok\" are
        // skipped along with the rest of the line.
        const std::string heading = "cyclictest: " + std::to_string(c.runs.size()) +
                                    (c.runs.size() == 1 ? " run" : " runs") + ", 0 ok";
        const auto at = table.find(heading);
        // The position is used below, so the test cannot go on without it.
        ASSERT_NE(at, std::string::npos) << c.name << "\n" << table;
        const auto from = table.find('\n', at) + 1;
        EXPECT_EQ(table.substr(from, c.lines.size()), c.lines) << c.name << "\n" << table;
        // The column titles must follow at once, which shows that no further failure line was
        // printed after the expected ones.
        EXPECT_EQ(table.substr(from + c.lines.size(), 7), "metric ") << c.name << "\n" << table;
    }
}

// What the survey writes, the readers of survey files take back unchanged.
TEST(Output, JsonReadsBack)
{
    const Survey written = smallSurvey();
    // The whole path there and back: survey to JSON, to text, parsed again, and read into a
    // survey.
    const Survey read = surveyFromJson(json::parse(dumpJson(toJson(written))), "written.json");
    EXPECT_EQ(read.toolVersion, written.toolVersion);
    EXPECT_EQ(read.commandLine, written.commandLine);
    EXPECT_EQ(read.started, written.started);
    EXPECT_EQ(read.finished, written.finished);
    // With equal sizes, and each written name found by at() below, which throws on a missing one,
    // the two contexts have the same names.
    ASSERT_EQ(read.context.size(), written.context.size());
    for (const auto &[name, item] : written.context) {
        EXPECT_EQ(read.context.at(name).value, item.value) << name;
        EXPECT_EQ(read.context.at(name).source, item.source) << name;
    }
    ASSERT_EQ(read.warnings.size(), 1U);
    EXPECT_EQ(read.warnings[0].id, written.warnings[0].id);
    EXPECT_EQ(read.warnings[0].evidenceValue, written.warnings[0].evidenceValue);
    // The sizes are asserted before the loops, here and for the runs, because the loops index both
    // surveys by the written one's count.
    ASSERT_EQ(read.programs.size(), written.programs.size());
    for (std::size_t p = 0; p < written.programs.size(); ++p) {
        const ProgramSurvey &w = written.programs[p];
        const ProgramSurvey &r = read.programs[p];
        EXPECT_EQ(r.name, w.name);
        EXPECT_EQ(r.argument, w.argument);
        ASSERT_EQ(r.runs.size(), w.runs.size());
        for (std::size_t i = 0; i < w.runs.size(); ++i) {
            EXPECT_EQ(r.runs[i].repetition, w.runs[i].repetition);
            EXPECT_EQ(r.runs[i].status, w.runs[i].status);
            EXPECT_EQ(r.runs[i].exitCode, w.runs[i].exitCode);
            // Doubles are compared exactly, without a tolerance, so the JSON must carry enough
            // digits to restore each one.
            EXPECT_EQ(r.runs[i].wallSeconds, w.runs[i].wallSeconds);
            EXPECT_EQ(r.runs[i].metrics, w.runs[i].metrics);
            EXPECT_EQ(r.runs[i].error, w.runs[i].error);
        }
        ASSERT_EQ(r.summary.size(), w.summary.size());
        for (const auto &[metric, summary] : w.summary) {
            const Summary &back = r.summary.at(metric);
            EXPECT_EQ(back.n, summary.n) << metric;
            // A missing figure must come back as missing: calibration_ppm has no median, and the
            // metrics of fifoprobe, with one value each, have no deviation.
            EXPECT_EQ(back.median, summary.median) << metric;
            EXPECT_EQ(back.p99, summary.p99) << metric;
            EXPECT_EQ(back.stddev, summary.stddev) << metric;
        }
    }
}

} // namespace
} // namespace rtsurvey
