// SPDX-License-Identifier: MIT
// Tests of reading cyclictest's JSON: files captured from real runs, the same files
// broken in the ways a run or an edit can break them, percentiles read from a
// histogram against the samples themselves, and the command line of a run.
#include "compare.h"
#include "cputable.h"
#include "cyclictest.h"
#include "fleet.h"
#include "histogram.h"
#include "runner.h"
#include "stats.h"
#include "survey_samples.h"
#include "surveyfile.h"
#include "surveystream.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace rtsurvey {
namespace {

using nlohmann::json;

// Only joins the path and does not look at the disk, so it also serves for a name that is meant to
// be absent, as in AMissingFileNamesTheFile.
std::string fixturePath(const std::string &name)
{
    return std::string(RTC_SURVEY_FIXTURES) + "/cyclictest/" + name;
}

// The whole file as one string. The check inside is an EXPECT because ASSERT cannot be used in a
// function that returns a value: a file that cannot be opened is recorded as a failure, and the
// caller goes on with empty text.
std::string fixture(const std::string &name)
{
    // Binary mode keeps the bytes as they are on disk, so text edited or cut by a test is the
    // captured text itself.
    std::ifstream in(fixturePath(name), std::ios::binary);
    EXPECT_TRUE(in) << name;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Expected figures are written in microseconds, as cyclictest gives them, and the metrics are in
// seconds; this factor joins the two.
constexpr double kUs = 1e-6;

// One captured file that must be read without an error, with its figures over all threads
// together. They stay in microseconds here and are turned into seconds when compared.
struct GoodCase {
    const char *file;
    // The histogram limit handed to the reader. Buckets lie below it, so with 30 the highest
    // possible bucket is 29 µs and a sample of 30 µs or more is an overflow.
    std::int64_t histogramUs;
    double samples, overflows, minUs, meanUs, maxUs;
    // Empty where the percentile's rank falls among the overflows: the test then expects the
    // metric to have no value, rather than a zero or the limit.
    std::optional<double> p99Us, p999Us;
    // In the order the reading must list the CPUs, since the test compares the two lists index by
    // index.
    std::vector<std::pair<int, std::uint64_t>> cpus; // CPU, samples
};

// GoogleTest finds this by its name and its parameter's namespace, so neither may change. Without
// it a failing case would be printed as the raw bytes of the struct instead of its file name.
void PrintTo(const GoodCase &c, std::ostream *os) // NOLINT(readability-identifier-naming)
{
    *os << c.file;
}

class GoodFile : public ::testing::TestWithParam<GoodCase> {};

// The expected figures were worked out from the files by a separate script.
INSTANTIATE_TEST_SUITE_P(
    Captured, GoodFile,
    ::testing::Values(
        GoodCase{"one-thread.json", 10000, 998, 0, 11, 29.82, 2597, 59.09, 798.412, {{0, 998}}},
        GoodCase{"four-threads.json",
                 10000,
                 3871,
                 0,
                 5,
                 77.3861766985275,
                 6271,
                 2149.8,
                 3911.65,
                 {{0, 995}, {1, 998}, {2, 946}, {3, 932}}},
        // 35 of the 1997 samples are beyond the 30 µs histogram: p99 needs the
        // 1977th and 1978th, which are among them.
        GoodCase{"overflows.json",
                 30,
                 1997,
                 35,
                 8,
                 20.2428442663996,
                 543,
                 std::nullopt,
                 std::nullopt,
                 {{0, 1000}, {1, 997}}}));

// Compares a metric in seconds with an expected figure in microseconds, either of which may be
// unknown. As a helper returning void it may use ASSERT, which leaves only this function: the
// caller still goes on to check its other figures.
void expectSeconds(const std::optional<double> &got, const std::optional<double> &us,
                   const char *name)
{
    // Both known or both unknown. It must come before the comparison, which dereferences both
    // sides after testing just one of them.
    ASSERT_EQ(got.has_value(), us.has_value()) << name;
    if (us) {
        // The product with 1e-6 may be rounded differently from the reader's own conversion, so
        // the two are not compared exactly. The margin, 1e-12 s, is a millionth of a microsecond.
        EXPECT_NEAR(*got, *us * kUs, 1e-12) << name;
    }
}

// Checks the reading at two levels: the metrics taken over all threads, then the histogram and
// per-CPU figures they must agree with.
TEST_P(GoodFile, ReadsEveryFigure)
{
    const GoodCase &c = GetParam();
    const CyclictestReading reading = readCyclictestFile(fixturePath(c.file), c.histogramUs);
    // The message dereferences the error, which is sound because GoogleTest evaluates what is
    // streamed only when the assertion fails, and then there is an error.
    ASSERT_FALSE(reading.error) << *reading.error;
    EXPECT_EQ(reading.version, "2.40");
    // Catches a metric added or dropped on one side. The lookups below use at(), which throws for
    // a name that is missing, so a renamed metric fails the test too.
    ASSERT_EQ(reading.metrics.size(), metricsOf(kCyclictest).size());
    // The metric is an optional compared with a plain number: one without a value is unequal to
    // every number, so this also checks that the figure is known.
    EXPECT_EQ(reading.metrics.at("samples"), c.samples);
    EXPECT_EQ(reading.metrics.at("overflows"), c.overflows);
    expectSeconds(reading.metrics.at("latency_min_s"), c.minUs, "min");
    expectSeconds(reading.metrics.at("latency_mean_s"), c.meanUs, "mean");
    expectSeconds(reading.metrics.at("latency_max_s"), c.maxUs, "max");
    expectSeconds(reading.metrics.at("latency_p99_s"), c.p99Us, "p99");
    expectSeconds(reading.metrics.at("latency_p999_s"), c.p999Us, "p99.9");

    ASSERT_TRUE(reading.latency);
    const RunLatency &latency = *reading.latency;
    EXPECT_EQ(latency.histogram.limitUs, c.histogramUs);
    // The total counts the overflows as well as the buckets. For overflows.json that is 1962
    // samples in buckets and 35 beyond them, 1997 together.
    EXPECT_EQ(allSamples(latency.histogram), static_cast<std::uint64_t>(c.samples));
    EXPECT_EQ(latency.histogram.overflows, static_cast<std::uint64_t>(c.overflows));
    // An ASSERT, because the loop below indexes the reading's CPUs by the length of the expected
    // list.
    ASSERT_EQ(latency.cpus.size(), c.cpus.size());
    std::uint64_t overflows = 0;
    for (std::size_t i = 0; i < c.cpus.size(); ++i) {
        EXPECT_EQ(latency.cpus[i].cpu, c.cpus[i].first);
        EXPECT_EQ(latency.cpus[i].samples, c.cpus[i].second);
        // The expected list gives no latencies for each CPU, so they are held to the order that
        // any set of samples obeys. ThreadFiguresAreEachThreadsOwn checks exact values.
        EXPECT_LE(latency.cpus[i].minS, latency.cpus[i].meanS);
        EXPECT_LE(latency.cpus[i].meanS, latency.cpus[i].maxS);
        overflows += latency.cpus[i].overflows;
    }
    // The overflows are kept twice, per CPU and for the run, and the two must agree: in
    // overflows.json, 9 and 26 make the run's 35.
    EXPECT_EQ(overflows, latency.histogram.overflows);
}

// Guards against the run's figures being handed to every CPU. The second thread of this file
// differs from the whole run in minimum and mean, so a mix-up shows.
TEST(CyclictestFile, ThreadFiguresAreEachThreadsOwn)
{
    // The limit is the one the file was captured with. The reader is told it as an argument, and a
    // limit that disagrees with the buckets or the maximum is an error.
    const CyclictestReading reading = readCyclictestFile(fixturePath("overflows.json"), 30);
    ASSERT_TRUE(reading.latency);
    const std::vector<CpuLatency> &cpus = reading.latency->cpus;
    ASSERT_EQ(cpus.size(), 2U);
    // From the file, and from the histogram text the same run wrote beside it.
    EXPECT_EQ(cpus[0].overflows, 9U);
    EXPECT_EQ(cpus[1].overflows, 26U);
    // The whole run's minimum is 8 µs, so that sample belongs to the other thread.
    EXPECT_NEAR(cpus[1].minS, 10 * kUs, 1e-15);
    // The run's mean is 20.24 µs, which weights this thread's 21.68 by its 997 samples and the
    // other's 18.81 by its 1000.
    EXPECT_NEAR(cpus[1].meanS, 21.68 * kUs, 1e-15);
    EXPECT_NEAR(cpus[1].maxS, 543 * kUs, 1e-15);
    // The last bucket below the limit of 30, with the counts of both threads added: 3 of one and 7
    // of the other. It is at the back because the merged buckets are in ascending order of
    // latency.
    EXPECT_EQ(reading.latency->histogram.countsUs.back(), (LatencyHistogram::Bucket{29, 3U + 7U}));
}

// One edit to a captured file, and the message it must lead to. The file reads without an error
// before the edit, so the message is owed to the edit alone.
struct BrokenCase {
    const char *name;
    const char *file;
    std::int64_t histogramUs;
    // Receives the parsed document by reference and changes it in place. The test parses the file
    // afresh for each case, so no edit reaches another case.
    std::function<void(json &)> breakIt;
    // Compared in full, not searched for, so a change of wording in the reader has to be made here
    // as well.
    const char *error; // after "run.json: "
};

// Shows the case's name in a failure; the edit itself is a function and has no readable form.
void PrintTo(const BrokenCase &c, std::ostream *os) // NOLINT(readability-identifier-naming)
{
    *os << c.name;
}

class BrokenFile : public ::testing::TestWithParam<BrokenCase> {};

// Several cases set one field against another. With cycles at 990, the histogram's 998 counts are
// too many. With 1000, two samples would have to be overflows, yet the maximum of 2597 µs lies
// below the limit of 10000. In overflows_below_limit, 1000 samples less 991 in buckets leave 9
// overflows, which a maximum of 29 µs under a limit of 30 rules out. The upper bounds in the
// messages are powers of two: 2^40 for a latency, 2^48 for a count and 2^20 for the threads.
INSTANTIATE_TEST_SUITE_P(
    Copies, BrokenFile,
    ::testing::Values(
        BrokenCase{"missing_field", "one-thread.json", 10000,
                   [](json &d) { d["thread"]["0"].erase("cycles"); }, "thread.0.cycles: missing"},
        BrokenCase{"missing_threads", "one-thread.json", 10000, [](json &d) { d.erase("thread"); },
                   "thread: missing"},
        BrokenCase{"wrong_type", "one-thread.json", 10000,
                   [](json &d) { d["thread"]["0"]["max"] = "2597"; },
                   "thread.0.max: expected an integer from 0 to 1099511627776, got \"2597\""},
        BrokenCase{"fraction_count", "one-thread.json", 10000,
                   [](json &d) { d["thread"]["0"]["histogram"]["11"] = 1.5; },
                   "thread.0.histogram.11: expected an integer from 0 to 281474976710656, "
                   "got 1.5"},
        BrokenCase{"negative_count", "one-thread.json", 10000,
                   [](json &d) { d["thread"]["0"]["histogram"]["11"] = -1; },
                   "thread.0.histogram.11: expected an integer from 0 to 281474976710656, "
                   "got -1"},
        BrokenCase{"no_samples", "one-thread.json", 10000,
                   [](json &d) { d["thread"]["0"]["cycles"] = 0; },
                   "thread.0.cycles: expected an integer from 1 to 281474976710656, got 0"},
        BrokenCase{"mean_not_a_number", "one-thread.json", 10000,
                   [](json &d) { d["thread"]["0"]["avg"] = nullptr; },
                   "thread.0.avg: expected a number, got null"},
        BrokenCase{"version_not_text", "one-thread.json", 10000,
                   [](json &d) { d["rt_test_version:"] = 2.4; },
                   R"(["rt_test_version:"]: expected a string, got 2.4)"},
        BrokenCase{"thread_not_an_object", "one-thread.json", 10000,
                   [](json &d) { d["thread"]["0"] = 5; }, "thread.0: expected an object, got 5"},
        BrokenCase{"cycles_a_boolean", "one-thread.json", 10000,
                   [](json &d) { d["thread"]["0"]["cycles"] = true; },
                   "thread.0.cycles: expected an integer from 1 to 281474976710656, got true"},
        BrokenCase{"num_threads_null", "one-thread.json", 10000,
                   [](json &d) { d["num_threads"] = nullptr; },
                   "num_threads: expected an integer from 1 to 1048576, got null"},
        BrokenCase{"threads_not_an_object", "one-thread.json", 10000,
                   [](json &d) { d["thread"] = json::array(); },
                   "thread: expected an object, got an empty array"},
        BrokenCase{"document_not_an_object", "one-thread.json", 10000,
                   [](json &d) { d = json::array({1}); }, "(the document): expected an object, got an array of 1 element"},
        BrokenCase{"bucket_key", "one-thread.json", 10000,
                   [](json &d) { d["thread"]["0"]["histogram"]["1e3"] = 1; },
                   "thread.0.histogram.1e3: expected a latency in whole microseconds as the "
                   "key"},
        BrokenCase{"bucket_object", "one-thread.json", 10000,
                   [](json &d) { d["thread"]["0"]["histogram"]["12"] = json::object({{"n", 1}}); },
                   "thread.0.histogram.12: expected an integer from 0 to 281474976710656, "
                   "got an object"},
        BrokenCase{"histogram_not_an_object", "one-thread.json", 10000,
                   [](json &d) { d["thread"]["0"]["histogram"] = json::array({1, 2}); },
                   "thread.0.histogram: expected an object, got an array of 2 elements"},
        BrokenCase{"bucket_twice", "one-thread.json", 10000,
                   [](json &d) { d["thread"]["0"]["histogram"]["011"] = 1; },
                   "thread.0.histogram.11: a second bucket for 11 µs"},
        BrokenCase{"bucket_beyond_limit", "overflows.json", 30,
                   [](json &d) { d["thread"]["1"]["histogram"]["30"] = 1; },
                   "thread.1.histogram.30: a bucket at or beyond the histogram's 30 µs"},
        BrokenCase{"counts_above_samples", "one-thread.json", 10000,
                   [](json &d) { d["thread"]["0"]["cycles"] = 990; },
                   "thread.0.histogram: its counts add up to 998, more than the 990 samples of "
                   "thread.0.cycles"},
        BrokenCase{"samples_missing_from_histogram", "one-thread.json", 10000,
                   [](json &d) { d["thread"]["0"]["cycles"] = 1000; },
                   "thread.0.cycles: 1000 samples, 998 of them in thread.0.histogram, do not "
                   "agree with the maximum 2597 µs and the histogram's 10000 µs"},
        BrokenCase{"overflows_below_limit", "overflows.json", 30,
                   [](json &d) { d["thread"]["0"]["max"] = 29; },
                   "thread.0.cycles: 1000 samples, 991 of them in thread.0.histogram, do not "
                   "agree with the maximum 29 µs and the histogram's 30 µs"},
        BrokenCase{"min_above_mean", "one-thread.json", 10000,
                   [](json &d) { d["thread"]["0"]["min"] = 40; },
                   "thread.0.avg: the mean 29.82 µs is outside the minimum 40 µs and the "
                   "maximum 2597 µs"},
        BrokenCase{"min_above_max", "one-thread.json", 10000,
                   [](json &d) { d["thread"]["0"]["min"] = 3000; },
                   "thread.0.min: 3000 µs is above the maximum 2597 µs"},
        BrokenCase{"min_not_lowest_bucket", "one-thread.json", 10000,
                   [](json &d) { d["thread"]["0"]["min"] = 10; },
                   "thread.0.min: 10 µs is not the lowest bucket of thread.0.histogram"},
        BrokenCase{"max_not_highest_bucket", "four-threads.json", 10000,
                   [](json &d) { d["thread"]["3"]["max"] = 6272; },
                   "thread.3.max: 6272 µs is not the highest bucket of thread.3.histogram"},
        BrokenCase{"thread_count", "four-threads.json", 10000,
                   [](json &d) { d["num_threads"] = 3; }, "thread: 4 threads, but num_threads says 3"},
        BrokenCase{"thread_renamed", "four-threads.json", 10000,
                   [](json &d) {
                       // The thread moves to another key, so there are still four threads and the
                       // comparison with num_threads passes. What fails is the numbering: the
                       // threads must be keyed 0 to num_threads - 1.
                       d["thread"]["7"] = d["thread"]["2"];
                       // After the copy, which still needs the thread under its old key.
                       d["thread"].erase("2");
                   },
                   "thread.2: missing"},
        BrokenCase{"failed_run", "one-thread.json", 10000, [](json &d) { d["return_code"] = 1; },
                   "return_code: cyclictest says its run failed (1)"}),
    [](const ::testing::TestParamInfo<BrokenCase> &testCase) { return std::string(testCase.param.name); });

// Takes a case through parsing, editing and writing out again, so the reader starts from text as
// it would with a file.
TEST_P(BrokenFile, NamesTheField)
{
    const BrokenCase &c = GetParam();
    json document = json::parse(fixture(c.file));
    c.breakIt(document);
    // The name given here stands in front of the message, which is how an error tells the user
    // which file it is about.
    const CyclictestReading reading =
        readCyclictestJson(document.dump(2), "run.json", c.histogramUs);
    // An ASSERT, as the next line dereferences the error.
    ASSERT_TRUE(reading.error);
    EXPECT_EQ(*reading.error, std::string("run.json: ") + c.error);
    // One bad field refuses the file as a whole: no histogram or per-CPU figures are left from the
    // parts that were read well.
    EXPECT_FALSE(reading.latency);
    // Even a refused reading names every metric of the program, and the loop below requires each
    // to be without a value. Code that looks a metric up by name thus finds it unknown rather than
    // absent.
    ASSERT_EQ(reading.metrics.size(), metricsOf(kCyclictest).size());
    for (const auto &[name, value] : reading.metrics) {
        EXPECT_FALSE(value) << name;
    }
}

// The captured file with a piece of its text replaced: what only text can hold.
struct OddRunText {
    const char *name;
    // The first place this text is found is the one replaced, so it must be long enough to pick
    // out the field meant.
    const char *piece;       // in one-thread.json
    // A string of its own rather than a pointer, because the nesting cases build theirs from
    // repeated brackets when the suite is set up.
    std::string replacement; // put in its place
    std::string error;       // after "run.json: "
};

void PrintTo(const OddRunText &c, std::ostream *os) // NOLINT(readability-identifier-naming)
{
    *os << c.name;
}

class OddRunTextTest : public ::testing::TestWithParam<OddRunText> {};

// These cases are edited as text because a parsed document cannot hold them: an object there has
// one value for a key, and neither NaN nor 1e999 is a JSON number it could write. The size of an
// integer matters too. 18446744073709551616 is 2^64, one more than 64 bits hold, so it is parsed
// as a double and reported as 1.8446744073709552e+19; 2^64 - 1 still fits, and is refused by the
// range instead, with its digits intact.
TEST_P(OddRunTextTest, IsOneLineNamingThePlace)
{
    const OddRunText &c = GetParam();
    std::string text = fixture("one-thread.json");
    const std::string::size_type at = text.find(c.piece);
    // If the captured file changes so that the piece is gone, this stops the test here; otherwise
    // the replacement below would throw for a position past the end.
    ASSERT_NE(at, std::string::npos) << c.piece;
    // The length is that of the piece, not of its replacement, so the text after it moves along
    // unharmed.
    text.replace(at, std::string_view(c.piece).size(), c.replacement);
    const CyclictestReading reading = readCyclictestJson(text, "run.json", 10000);
    ASSERT_TRUE(reading.error);
    EXPECT_EQ(*reading.error, "run.json: " + c.error);
    EXPECT_FALSE(reading.latency);
    EXPECT_FALSE(reading.metrics.at("samples"));
}

// The nesting cases sit on either side of the limit of 16 levels, and the surrounding objects
// count. Inside sysinfo the document and sysinfo are 2 levels, and 15 arrays make 17. Inside a
// histogram the document, thread, its entry 0 and histogram are 4, so 13 arrays make 17 and are
// too deep, while 12 make exactly 16: that text passes the depth check and is refused for its key
// x instead. The limit therefore holds in every part of the file, including the histograms.
INSTANTIATE_TEST_SUITE_P(
    Text, OddRunTextTest,
    ::testing::Values(
        OddRunText{"key_twice", "\"cycles\": 998,", "\"cycles\": 998, \"cycles\": 999,",
                   "thread.0: the key \"cycles\" appears twice"},
        OddRunText{"thread_twice", "\"num_threads\": 1,", "\"num_threads\": 1, \"num_threads\": 1,",
                   "(the document): the key \"num_threads\" appears twice"},
        OddRunText{"key_twice_in_an_array", "\"realtime\": 0",
                   "\"realtime\": 0, \"list\": [{}, {\"a\": 1, \"a\": 1}]",
                   "sysinfo.list[1]: the key \"a\" appears twice"},
        OddRunText{"nested_past_the_limit", "\"realtime\": 0",
                   "\"deep\": " + std::string(15, '[') + std::string(15, ']'),
                   "not a cyclictest run file: nested deeper than 16 levels"},
        OddRunText{"nested_past_the_limit_in_a_histogram", "\"histogram\": {",
                   "\"histogram\": {\"x\": " + std::string(13, '[') + std::string(13, ']') + ",",
                   "not a cyclictest run file: nested deeper than 16 levels"},
        OddRunText{"nested_to_the_limit_in_a_histogram", "\"histogram\": {",
                   "\"histogram\": {\"x\": " + std::string(12, '[') + std::string(12, ']') + ",",
                   "thread.0.histogram.x: expected a latency in whole microseconds as the key"},
        OddRunText{"samples_past_a_double", "\"cycles\": 998", "\"cycles\": 1e999",
                   "not JSON: number overflow parsing '1e999'"},
        OddRunText{"samples_past_an_integer", "\"cycles\": 998", "\"cycles\": 18446744073709551616",
                   "thread.0.cycles: expected an integer from 1 to 281474976710656, got "
                   "1.8446744073709552e+19"},
        OddRunText{"count_past_the_limit", "\"11\": 1,", "\"11\": 18446744073709551615,",
                   "thread.0.histogram.11: expected an integer from 0 to 281474976710656, got "
                   "18446744073709551615"},
        OddRunText{"mean_nan", "\"avg\": 29.82", "\"avg\": NaN",
                   "not JSON: parse error at line 77, column 14: syntax error while parsing "
                   "value - invalid literal; last read: '\"avg\": N'"},
        OddRunText{"version_an_object", "\"rt_test_version:\": \"2.40\"",
                   "\"rt_test_version:\": {\"v\": 2}",
                   "[\"rt_test_version:\"]: expected a string, got an object"},
        OddRunText{"return_code_text", "\"return_code\": 0", "\"return_code\": \"0\"",
                   "return_code: expected an integer from -2147483648 to 2147483647, got \"0\""},
        OddRunText{"control_text_in_a_key", "\"11\": 1,", "\"1\\u001b[2J\": 1,",
                   "thread.0.histogram[\"1\\u001b[2J\"]: expected a latency in whole microseconds "
                   "as the key"}),
    [](const ::testing::TestParamInfo<OddRunText> &testCase) {
        // GoogleTest makes this part of the test's name and accepts only letters, digits and
        // underscores there, with no name used twice in the suite. A new case's name has to keep
        // to that.
        return std::string(testCase.param.name);
    });

// A file cut off halfway, as when its writer was stopped.
TEST(CyclictestFile, TextThatIsNotJsonNamesTheFile)
{
    const std::string text = fixture("one-thread.json");
    const CyclictestReading reading =
        readCyclictestJson(text.substr(0, text.size() / 2), "run.json", 10000);
    ASSERT_TRUE(reading.error);
    // Only the beginning is compared: what follows is the JSON parser's own description of where
    // it stopped, which depends on the place of the cut. A search by rfind from position 0 can
    // match nowhere but at the start.
    EXPECT_EQ(reading.error->rfind("run.json: not JSON: ", 0), 0U) << *reading.error;
    EXPECT_FALSE(reading.latency);
}

// A file that cannot be opened is reported through the same error field as one that cannot be
// read, so a caller has one place to look and no exception to catch.
TEST(CyclictestFile, AMissingFileNamesTheFile)
{
    const CyclictestReading reading = readCyclictestFile(fixturePath("no-such-run.json"), 10000);
    ASSERT_TRUE(reading.error);
    // The message names the call, the path and the system's reason, here the text of ENOENT.
    EXPECT_EQ(*reading.error,
              "open(\"" + fixturePath("no-such-run.json") + "\"): No such file or directory");
    // The metric is listed though nothing was read; at() would throw if it were not.
    EXPECT_FALSE(reading.metrics.at("samples"));
}

// A percentile read from the histogram is the survey's own percentile of the samples
// the histogram counts, wherever the ranks fall.
TEST(HistogramPercentile, IsThePercentileOfTheSamples)
{
    // Eleven samples, so a fraction f lies at rank 10 f, counted from 0. At 0.55 that is rank 5.5,
    // halfway between the one sample of 6 µs at rank 5 and the first of 40 µs at rank 6, which
    // gives 23 µs.
    const LatencyHistogram histogram{100, {{3, 1}, {5, 4}, {6, 1}, {40, 2}, {99, 3}}, 0};
    std::vector<double> samples;
    for (const auto &[us, count] : histogram.countsUs) {
        // Writes each bucket out as that many equal samples. As the buckets ascend, the samples
        // come out sorted.
        samples.insert(samples.end(), count, static_cast<double>(us));
    }
    // Chosen to fall at both ends, on whole ranks (0.1, 0.5, 0.9) and between ranks, inside one
    // bucket as well as across two.
    for (const double fraction : {0.0, 0.05, 0.1, 0.25, 0.5, 0.55, 0.9, 0.99, 0.999, 1.0}) {
        const std::optional<double> got = histogramPercentileUs(histogram, fraction);
        // With no overflows and at least one sample, every fraction has a value.
        ASSERT_TRUE(got) << fraction;
        EXPECT_DOUBLE_EQ(*got, percentile(samples, fraction)) << fraction;
    }
}

// The figures in seconds are the microseconds as measured, moved six places: worked
// out with Python's fractions, (4752 * 999/1000 - 4747 + 601) / 10^6 for the p99.9
// below, where reckoning the rank in doubles and multiplying by 1e-6 gives
// 0.0006012479999999995.
TEST(HistogramPercentile, InSecondsIsTheMicrosecondsAsMeasured)
{
    // 4753 samples: ranks 0 to 4746 at 100 µs, rank 4747 at 601 µs, the rest at 602 µs;
    // p99.9 lies at rank 4747.248.
    const LatencyHistogram histogram{1000, {{100, 4747}, {601, 1}, {602, 5}}, 0};
    // Rank 4747.248 lies between the sample of 601 µs and the first of 602, so the figure is 601 +
    // 0.248 * 1 µs. The comparison is exact on purpose: a tolerance would let through the rounding
    // this test is about.
    EXPECT_EQ(histogramPercentileS(histogram, 0.999), 0.000601248);
    EXPECT_EQ(histogramPercentileUs(histogram, 0.999), 601.248);
    // The JSON library writes the shortest digits that read back as the same double, so an error
    // in the last bit would show as a long tail of digits.
    EXPECT_EQ(json(*histogramPercentileS(histogram, 0.999)).dump(), "0.000601248");
    // The ends need no interpolation: fraction 1 is the last rank, 4752, and fraction 0 below is
    // the first.
    EXPECT_EQ(histogramPercentileS(histogram, 1.0), 0.000602);
    EXPECT_EQ(histogramPercentileS(histogram, 0.0), 0.0001);
    // Two samples, one of them an overflow. The highest rank is the overflow, of which no more is
    // known than that it reached the limit.
    EXPECT_FALSE(histogramPercentileS(LatencyHistogram{10, {{1, 1}}, 1}, 1.0));
    for (const auto &[us, text] :
         std::vector<std::pair<double, std::string>>{{1556, "0.001556"},
                                                     {59.09, "5.909e-05"},
                                                     {5, "5e-06"},
                                                     {0, "0.0"},
                                                     {2149.8, "0.0021498"},
                                                     {1e12, "1000000.0"}}) {
        // Compared as text, where a neighbouring double would be written with other digits. Zero
        // comes out as 0.0 because it is still a floating-point number.
        EXPECT_EQ(json(secondsOfUs(us)).dump(), text) << us;
    }
}

// An overflow spoils only the percentiles whose ranks touch it. All overflows rank above the
// buckets, so the lower percentiles stay exact.
TEST(HistogramPercentile, IsUnknownOnlyWhereItNeedsAnOverflow)
{
    // Three samples: two in buckets, one overflow. The median is rank 1 of 0..2, the
    // last in a bucket; p75 lies between it and the overflow.
    const LatencyHistogram histogram{10, {{1, 1}, {2, 1}}, 1};
    EXPECT_EQ(histogramPercentileUs(histogram, 0.5), 2.0);
    // Rank 0.25 * 2 = 0.5, halfway between 1 and 2 µs.
    EXPECT_EQ(histogramPercentileUs(histogram, 0.25), 1.5);
    EXPECT_FALSE(histogramPercentileUs(histogram, 0.75));
    EXPECT_FALSE(histogramPercentileUs(histogram, 1.0));
    // No samples at all: there is no rank to read, so the answer is unknown rather than zero.
    EXPECT_FALSE(histogramPercentileUs(LatencyHistogram{10, {}, 0}, 0.5));
    // With nothing but overflows even the minimum is unknown.
    EXPECT_FALSE(histogramPercentileUs(LatencyHistogram{10, {}, 3}, 0.0));
}

// The sum is made in place, in the first argument.
TEST(HistogramSum, AddsBucketsAndOverflowsOfOneLimitOnly)
{
    LatencyHistogram total{30, {{5, 1}, {7, 2}}, 1};
    addHistogram(total, LatencyHistogram{30, {{7, 3}, {9, 1}}, 4});
    // A bucket in both is added up (2 + 3 at 7 µs), one in the second alone is put in, and the
    // ascending order is kept.
    EXPECT_EQ(total.countsUs, (std::vector<LatencyHistogram::Bucket>{{5, 1}, {7, 5}, {9, 1}}));
    EXPECT_EQ(total.overflows, 5U);
    // The buckets' 1 + 5 + 1 and the 5 overflows.
    EXPECT_EQ(allSamples(total), 12U);
    // Refused although the second histogram is empty. With limits of 30 and 31, a sample of 30 µs
    // is an overflow in one and has a bucket in the other, so a sum would have no single meaning.
    EXPECT_THROW(addHistogram(total, LatencyHistogram{31, {}, 0}), std::invalid_argument);
}

// The arguments are compared one by one in order, so adding an option to the command or moving one
// means changing both lists here.
TEST(CyclictestCommand, PinnedRunsOneThreadOnThatCpu)
{
    // In the order of the command's options these are the duration of 2, the interval of 500 and
    // the histogram limit of 300.
    const LatencySettings settings{2, 500, 300};
    EXPECT_EQ(
        cyclictestCommand("/usr/bin/cyclictest", settings, LatencyCpus{3, 8, "0-7"},
                          "/tmp/x/run.json"),
        (std::vector<std::string>{"/usr/bin/cyclictest", "--mlockall", "--priority=99",
                                  "--policy=fifo", "--interval=500", "--distance=0", "--duration=2",
                                  "--histogram=300", "--histfile=/dev/null",
                                  "--json=/tmp/x/run.json", "--quiet", "-t", "1", "-a", "3"}));
    // With no CPU pinned there is one thread for each allowed CPU: the list 0-3,6,9 names 4 + 2 =
    // 6 of them, passed on as it stands. The default settings supply the interval, duration and
    // histogram limit. In the pinned command above, the count of 8 and the list 0-7 go unused.
    EXPECT_EQ(cyclictestCommand("cyclictest", LatencySettings{},
                                LatencyCpus{std::nullopt, 6, "0-3,6,9"}, "r.json"),
              (std::vector<std::string>{
                  "cyclictest", "--mlockall", "--priority=99", "--policy=fifo", "--interval=1000",
                  "--distance=0", "--duration=10", "--histogram=10000", "--histfile=/dev/null",
                  "--json=r.json", "--quiet", "-t", "6", "-a", "0-3,6,9"}));
}

TEST(CyclictestCommand, TheTimeLimitAllowsForTheDuration)
{
    // The second argument is an allowance added to the run's own 600 seconds. Used alone as the
    // limit, it would stop a long measurement before its end.
    EXPECT_EQ(cyclictestTimeLimit(LatencySettings{600, 1000, 10000}, 60.0), 660.0);
}

// Telling a refused scheduling policy from other failures takes both the exit status and the text
// on standard error; either one alone is not enough.
TEST(CyclictestPolicy, RefusedOnlyWithItsMessageAndStatus)
{
    // The refusal is the second line, after a warning, so it has to be found within the output and
    // not just at its start.
    const std::string said = "WARN: distance is ignored and set to 0, if histogram enabled\n"
                             "Unable to change scheduling policy!\n"
                             "Probably missing capabilities, either run as root or increase "
                             "RLIMIT_RTPRIO limits.\n";
    const auto refused = [](int status, std::string err) {
        ProcessResult process;
        process.exitStatus = status;
        process.err = std::move(err);
        return schedFifoRefused(adapterOf(kCyclictest), process);
    };
    EXPECT_TRUE(refused(1, said));
    // The same text with another exit status counts as some other failure.
    EXPECT_FALSE(refused(2, said));
    // Status 1 alone is not a refusal either, since cyclictest can end with it for other reasons.
    EXPECT_FALSE(refused(1, "cannot open /dev/cpu_dma_latency\n"));
}

// A survey of cyclictest: two ok runs read from the captured files and one refused.
Survey latencySurvey()
{
    // The tests below rely on the order built here: runs[0] has four threads, runs[1] one, and
    // runs[2] is refused and has no latency.
    Survey survey = samples::makeSurvey({});
    ProgramSurvey program;
    program.name = std::string(kCyclictest);
    program.commandLine = {"/usr/bin/cyclictest", "--json=/tmp/rtsurvey.x/run.json"};
    program.version = "2.40";
    const char *files[] = {"four-threads.json", "one-thread.json"};
    for (int r = 0; r < 3; ++r) {
        RunResult run;
        run.repetition = r + 1;
        if (r < 2) {
            // Both files are read with the same limit, without which their histograms could not be
            // added into the program's. The condition on r also keeps the index within the two
            // file names.
            const CyclictestReading reading = readCyclictestFile(fixturePath(files[r]), 10000);
            run.status = RunStatus::Ok;
            run.exitCode = 0;
            run.wallSeconds = 1.25;
            run.metrics = reading.metrics;
            run.latency = reading.latency;
        } else {
            run.status = RunStatus::NotPermitted;
            run.exitCode = 1;
            // Used for its keys alone: reckoning the metrics of an empty latency gives every name,
            // and the loop clears the values. A refused run so has each metric unknown instead of
            // a zero that would look measured.
            run.metrics = latencyMetrics(RunLatency{});
            for (auto &metric : run.metrics) {
                metric.second = std::nullopt;
            }
            run.error = "SCHED_FIFO refused: Unable to change scheduling policy!";
        }
        program.runs.push_back(run);
    }
    // Derived from the runs, so it comes after the last of them has been added. The same holds for
    // the histogram below, which the reader of a survey file checks against the sum over the ok
    // runs.
    program.summary = summariseRuns(program.name, program.runs);
    program.histogram = histogramOfRuns(program.runs);
    survey.programs.push_back(program);
    return survey;
}

// The survey as the text of its file. The writer hands out its output in pieces, which are joined
// here.
std::string written(const Survey &survey)
{
    std::string text;
    streamSurveyJson(survey, [&text](std::string_view piece) { text += piece; });
    return text;
}

// Limit, buckets and overflows all have to match; two histograms with equal buckets but different
// limits say different things about their largest samples.
bool sameHistogram(const LatencyHistogram &a, const LatencyHistogram &b)
{
    return a.limitUs == b.limitUs && a.countsUs == b.countsUs && a.overflows == b.overflows;
}

// Writes and reads a survey back without a disk. The name x.json is used just for messages.
TEST(LatencyInSurveyFile, IsReadBackAsWritten)
{
    const Survey survey = latencySurvey();
    const Survey back = surveyFromJson(parseSurveyText(written(survey), "x.json"), "x.json");
    ASSERT_EQ(back.programs.size(), 1U);
    const ProgramSurvey &program = back.programs[0];
    EXPECT_EQ(program.commandLine, survey.programs[0].commandLine);
    EXPECT_EQ(program.version, "2.40");
    ASSERT_TRUE(program.histogram);
    EXPECT_TRUE(sameHistogram(*program.histogram, *survey.programs[0].histogram));
    // The refused run adds nothing, so the total is that of the two captured files, 4869.
    EXPECT_EQ(allSamples(*program.histogram), 3871U + 998U);
    ASSERT_EQ(program.runs.size(), 3U);
    for (std::size_t r = 0; r < 2; ++r) {
        const RunLatency &want = *survey.programs[0].runs[r].latency;
        // Must hold before the dereference below.
        ASSERT_TRUE(program.runs[r].latency) << r;
        const RunLatency &got = *program.runs[r].latency;
        EXPECT_TRUE(sameHistogram(got.histogram, want.histogram)) << r;
        ASSERT_EQ(got.cpus.size(), want.cpus.size());
        for (std::size_t c = 0; c < want.cpus.size(); ++c) {
            EXPECT_EQ(got.cpus[c].cpu, want.cpus[c].cpu);
            EXPECT_EQ(got.cpus[c].samples, want.cpus[c].samples);
            EXPECT_EQ(got.cpus[c].overflows, want.cpus[c].overflows);
            // Exact comparison of doubles, here and in the lines below: the digits written have to
            // be enough to give back the same value.
            EXPECT_EQ(got.cpus[c].minS, want.cpus[c].minS);
            EXPECT_EQ(got.cpus[c].meanS, want.cpus[c].meanS);
            EXPECT_EQ(got.cpus[c].maxS, want.cpus[c].maxS);
            // Both states occur. The four-thread run keeps a histogram for each CPU, the
            // one-thread run has none beside the run's own, and reading must not turn one state
            // into the other.
            ASSERT_EQ(got.cpus[c].histogram.has_value(), want.cpus[c].histogram.has_value());
            if (want.cpus[c].histogram) {
                EXPECT_TRUE(sameHistogram(*got.cpus[c].histogram, *want.cpus[c].histogram));
            }
        }
        // Includes the metrics' unknown values, as both sides hold optionals.
        EXPECT_EQ(program.runs[r].metrics, survey.programs[0].runs[r].metrics);
    }
    EXPECT_FALSE(program.runs[2].latency);
}

// Looks at the written JSON itself, since other programs may read it; the round trip above would
// not notice a change of layout made in writer and reader alike.
TEST(LatencyInSurveyFile, KeepsBucketsInOrderAsNumbers)
{
    const json document = json::parse(written(latencySurvey()));
    const json &buckets = document["programs"][0]["runs"][1]["latency"]["histogram"]["buckets_us"];
    ASSERT_TRUE(buckets.is_array());
    // A pair of latency and count in an array. As keys of an object the latencies would be text,
    // and 100 would sort before 11.
    EXPECT_EQ(buckets.front(), json::array({11, 1}));
    EXPECT_EQ(document["programs"][0]["histogram"]["limit_us"], 10000);
    // Entry 3 is the thread with the run's maximum. Latencies per CPU are in seconds, while the
    // buckets stay in whole microseconds.
    EXPECT_EQ(document["programs"][0]["runs"][0]["latency"]["cpus"][3]["max_s"], 6271e-6);
    EXPECT_FALSE(document["programs"][0]["runs"][2].contains("latency"));
    // Each of the four threads' histograms beside the run's; the one thread's is the run's.
    const json &run = document["programs"][0]["runs"][0]["latency"];
    const json &four = run["cpus"];
    ASSERT_EQ(four.size(), 4U);
    // The counts of a CPU run parallel to the run's buckets: entry i belongs to buckets_us[i],
    // with a zero where that CPU had no such sample. The lengths must therefore be equal.
    ASSERT_EQ(four[1]["bucket_counts"].size(), run["histogram"]["buckets_us"].size());
    std::uint64_t first = 0; // the run's first bucket, over its CPUs
    for (const json &cpu : four) {
        first += cpu["bucket_counts"][0].get<std::uint64_t>();
    }
    // Index [0][1] is the count of the first pair, its latency being [0][0].
    EXPECT_EQ(first, run["histogram"]["buckets_us"][0][1]);
    const json &one = document["programs"][0]["runs"][1]["latency"]["cpus"];
    ASSERT_EQ(one.size(), 1U);
    // With one CPU its histogram would repeat the run's, so it is left out and found again through
    // the run's when read.
    EXPECT_FALSE(one[0].contains("bucket_counts"));
}

TEST(LatencyInSurveyFile, EachCpusP999FromItsHistogramAndNoneInAnOlderFile)
{
    // Not const, because the per-CPU counts are taken out of it further down.
    json document = json::parse(written(latencySurvey()));
    const Survey read = surveyFromJson(document, "x.json");
    const ProgramSurvey &program = read.programs[0];
    // The four threads' histograms add up to the run's, each from its thread in the file.
    const RunLatency &four = *program.runs[0].latency;
    std::optional<LatencyHistogram> sum;
    for (std::size_t c = 0; c < four.cpus.size(); ++c) {
        // A pointer, and null when the CPU's histogram is not known, so it is tested before use.
        const LatencyHistogram *own = cpuHistogram(four, c);
        ASSERT_NE(own, nullptr);
        EXPECT_EQ(allSamples(*own), four.cpus[c].samples);
        if (!sum) {
            // The sum starts empty with the limit of the first CPU's histogram, as addHistogram
            // throws when limits differ.
            sum = LatencyHistogram{own->limitUs, {}, 0};
        }
        addHistogram(*sum, *own);
    }
    EXPECT_TRUE(sameHistogram(*sum, four.histogram));
    // Compares addresses: for a run of one CPU the run's own histogram is returned, not a copy.
    // The pointer is therefore good only as long as the run it came from.
    EXPECT_EQ(cpuHistogram(*program.runs[1].latency, 0), &program.runs[1].latency->histogram);
    EXPECT_EQ(cpuLatencyNote(program), "");
    // Column 4 is the p99.9. The first row is the heading, which passes as well since it is not a
    // dash.
    for (const std::vector<std::string> &row : cpuLatencyRows(program)) {
        EXPECT_NE(row[4], "-") << row[0];
    }
    // A file written before: the runs of several CPUs kept one histogram.
    for (json &cpu : document["programs"][0]["runs"][0]["latency"]["cpus"]) {
        // Taken from every CPU of the run, because a file in which just some have counts is
        // refused.
        cpu.erase("bucket_counts");
    }
    const Survey older = surveyFromJson(document, "x.json");
    EXPECT_EQ(cpuHistogram(*older.programs[0].runs[0].latency, 0), nullptr);
    EXPECT_EQ(cpuLatencyNote(older.programs[0]),
              "a CPU's p99.9 is not known where its runs kept one histogram of all their CPUs "
              "(files written before each CPU's was kept)");
}

// Like BrokenCase, but for a survey file: the edit is made to what latencySurvey() writes, and the
// figures in the messages come from its two captured runs.
struct BrokenSurveyCase {
    const char *name;
    // Receives programs[0], not the whole document, so its paths start at the runs or the
    // histogram.
    std::function<void(json &)> breakIt;
    const char *error; // after "x.json: programs[0]."
};

void PrintTo(const BrokenSurveyCase &c, std::ostream *os) // NOLINT(readability-identifier-naming)
{
    *os << c.name;
}

class BrokenLatencyInSurveyFile : public ::testing::TestWithParam<BrokenSurveyCase> {};

// The checks go from single values up to sums. A CPU's counts must add up to its samples, the
// CPUs' counts to the run's buckets, and the ok runs' histograms to the program's. Each case
// breaks one of these and leaves alone those that would be reported before it. The limit of 10000
// µs makes 9999 the highest bucket allowed.
INSTANTIATE_TEST_SUITE_P(
    Copies, BrokenLatencyInSurveyFile,
    ::testing::Values(
        BrokenSurveyCase{"program_histogram_edited",
                         [](json &p) { p["histogram"]["overflows"] = 1; },
                         "histogram: not the sum of its ok runs' histograms (the file was edited, "
                         "or written by a faulty tool)"},
        BrokenSurveyCase{"program_histogram_dropped", [](json &p) { p["histogram"] = nullptr; },
                         "histogram: not the sum of its ok runs' histograms (the file was edited, "
                         "or written by a faulty tool)"},
        // As a file written before each CPU's histogram was kept.
        BrokenSurveyCase{"cpu_samples",
                         [](json &p) {
                             // With the counts still there, the disagreement would be found within
                             // the CPU itself, as in the next case. Without them the sum over the
                             // CPUs is what catches it.
                             for (json &cpu : p["runs"][0]["latency"]["cpus"]) {
                                 cpu.erase("bucket_counts");
                             }
                             // One more than the captured 995, which makes the CPUs' sum 3872
                             // against the histogram's 3871.
                             p["runs"][0]["latency"]["cpus"][0]["samples"] = 996;
                         },
                         "runs[0].latency.cpus: its CPUs' 3872 samples and 0 overflows, but the "
                         "histogram holds 3871 and 0"},
        BrokenSurveyCase{"cpu_samples_beside_its_counts",
                         [](json &p) { p["runs"][0]["latency"]["cpus"][0]["samples"] = 996; },
                         "runs[0].latency.cpus[0].bucket_counts: they add up to 995 samples with "
                         "the overflows, but the CPU's samples are 996"},
        BrokenSurveyCase{"cpu_counts_missing",
                         [](json &p) { p["runs"][0]["latency"]["cpus"][2].erase("bucket_counts"); },
                         "runs[0].latency.cpus: 3 of its 4 CPUs have bucket_counts: expected all "
                         "or none"},
        BrokenSurveyCase{
            "cpu_counts_short",
            [](json &p) { p["runs"][0]["latency"]["cpus"][1]["bucket_counts"].erase(0); },
            "runs[0].latency.cpus[1].bucket_counts: 200 counts for the run's 201 "
            "buckets"},
        // A sample moved to another bucket on one CPU: each CPU's samples still agree.
        BrokenSurveyCase{"cpu_counts_not_the_runs",
                         [](json &p) {
                             json &c = p["runs"][0]["latency"]["cpus"][1]["bucket_counts"];
                             // Stops one short of the end, as the sample moves to the following
                             // bucket.
                             for (std::size_t i = 0; i + 1 < c.size(); ++i) {
                                 // A bucket this CPU has no sample in is passed over, since taking
                                 // one from it would give a negative count and another error.
                                 if (c[i].get<int>() > 0) {
                                     c[i] = c[i].get<int>() - 1;
                                     // What was taken from one bucket is added to the next, so the
                                     // CPU's total is unchanged. The first bucket found wrong is
                                     // the one reported: 15 µs, with 37 samples instead of 38.
                                     c[i + 1] = c[i + 1].get<int>() + 1;
                                     // One sample is enough, and going on would move it along
                                     // bucket by bucket.
                                     break;
                                 }
                             }
                         },
                         "runs[0].latency.cpus: its CPUs' bucket_counts add up to 37 samples of "
                         "15 µs, but the run's histogram holds 38 (the file was edited, or "
                         "written by a faulty tool)"},
        BrokenSurveyCase{
            "cpu_count_not_a_count",
            [](json &p) { p["runs"][0]["latency"]["cpus"][3]["bucket_counts"][5] = -1; },
            "runs[0].latency.cpus[3].bucket_counts[5]: expected an integer from 0 "
            "to 281474976710656, got -1"},
        BrokenSurveyCase{"cpu_min_above_mean",
                         [](json &p) { p["runs"][1]["latency"]["cpus"][0]["min_s"] = 3e-5; },
                         "runs[1].latency.cpus[0]: expected min_s <= mean_s <= max_s, got 3e-05, "
                         "2.982e-05 and 0.002597"},
        BrokenSurveyCase{"buckets_out_of_order",
                         [](json &p) {
                             json &b = p["runs"][1]["latency"]["histogram"]["buckets_us"];
                             // The first two buckets, 11 and 13 µs, change places, so the fault is
                             // met at index 1, where 11 follows 13.
                             std::swap(b[0], b[1]);
                         },
                         "runs[1].latency.histogram.buckets_us[1][0]: expected a latency above "
                         "the previous bucket's 13, got 11"},
        BrokenSurveyCase{
            "bucket_beyond_limit",
            [](json &p) { p["runs"][1]["latency"]["histogram"]["buckets_us"].back()[0] = 10000; },
            "runs[1].latency.histogram.buckets_us[51][0]: expected an integer from 0 "
            "to 9999, got 10000"},
        BrokenSurveyCase{"bucket_not_a_pair",
                         [](json &p) {
                             // The count is left out, so the entry is an array of one element.
                             p["runs"][1]["latency"]["histogram"]["buckets_us"][0] =
                                 json::array({11});
                         },
                         "runs[1].latency.histogram.buckets_us[0]: expected [latency in µs, "
                         "samples], got [11]"},
        BrokenSurveyCase{"samples_metric",
                         [](json &p) { p["runs"][1]["metrics"]["samples"] = 999; },
                         "runs[1].metrics.samples: 999.0, but its latency histogram holds 998"},
        BrokenSurveyCase{"latency_of_a_refused_run",
                         [](json &p) { p["runs"][2]["latency"] = p["runs"][1]["latency"]; },
                         "runs[2].latency: present on a run that is not ok"}),
    [](const ::testing::TestParamInfo<BrokenSurveyCase> &testCase) {
        return std::string(testCase.param.name);
    });

TEST_P(BrokenLatencyInSurveyFile, NamesTheField)
{
    json document = json::parse(written(latencySurvey()));
    GetParam().breakIt(document["programs"][0]);
    try {
        // Unlike the reader of cyclictest's files, this one throws, and no partly read survey is
        // returned.
        surveyFromJson(document, "x.json");
        // Reached only if nothing was thrown, so a fault that goes unnoticed fails the test.
        FAIL() << "read";
    } catch (const SurveyFileError &e) {
        EXPECT_EQ(e.what(), std::string("x.json: programs[0].") + GetParam().error);
    }
}

// The same survey with only the one-thread run: 998 samples, at most 2597 µs.
Survey smallerLatencySurvey()
{
    // Made by taking a run away from the full survey, so that the two differ in nothing else that
    // is set up here.
    Survey survey = latencySurvey();
    ProgramSurvey &program = survey.programs[0];
    program.runs.erase(program.runs.begin());
    // Recomputed, as the copied summary and histogram still include the run just erased.
    program.summary = summariseRuns(program.name, program.runs);
    program.histogram = histogramOfRuns(program.runs);
    return survey;
}

TEST(LatencyCompare, ShowsTheAllSamplesWorstCaseSideBySide)
{
    // The first survey is the baseline, and a ratio is the other's figure divided by the
    // baseline's: for the maximum 2597 / 6271 = 0.414.
    const Comparison comparison =
        compareSurveys({{"a.json", latencySurvey()}, {"b.json", smallerLatencySurvey()}}, 0.05);
    const std::string text = comparisonText(comparison);
    // 4869 samples from the two runs; p99.99 interpolated between their top ranks. The
    // other's p99 interval lies wholly below the baseline's: better; its p99.9 and both
    // p99.99 have none (998 samples are too few; the ranks of p99.99 are beyond 4869).
    EXPECT_NE(text.find("all samples  figure   unit              base [95 %]              [95 %]"
                        "  ratio  verdict\n"
                        "cyclictest   samples                           4869                 998\n"
                        "cyclictest   p99      µs    1750.4 [1303.0, 2243.0]  59.1 [49.0, 320.0]"
                        "  0.034  better\n"
                        "cyclictest   p99.9    µs    3754.8 [2712.0, 6271.0]           798.4 [?]"
                        "  0.213  not-known\n"
                        "cyclictest   p99.99   µs                 5516.5 [?]          2417.1 [?]"
                        "  0.438  not-known\n"
                        "cyclictest   max      µs                     6271.0              2597.0"
                        "  0.414  not-known\n"),
              std::string::npos)
        << text;
    const json document = comparisonToJson(comparison);
    ASSERT_EQ(document.at("latency").size(), 1U);
    const json &row = document.at("latency").at(0);
    EXPECT_EQ(row.at("file"), "b.json");
    // Both ok runs together, 3871 + 998; the refused run has no samples to add.
    EXPECT_EQ(row.at("baseline").at("samples"), 4869);
    EXPECT_NEAR(row.at("baseline").at("p99_99_s").get<double>(), 5516.46e-6, 1e-12);
    EXPECT_EQ(row.at("other").at("max_s"), 2597e-6);
    // The tails are in the order of the table: p99, p99.9, p99.99 and the maximum at index 3.
    const json &p99 = row.at("tails").at(0);
    EXPECT_EQ(p99.at("figure"), "p99");
    EXPECT_EQ(p99.at("baseline_ci95"), json::array({1303e-6, 2243e-6}));
    EXPECT_EQ(p99.at("other_ci95"), json::array({49e-6, 320e-6}));
    EXPECT_EQ(p99.at("verdict"), "better");
    // An interval that cannot be given is null in the JSON where the table shows [?].
    EXPECT_EQ(row.at("tails").at(1).at("other_ci95"), nullptr);
    // The flag is about growth, and here the maximum shrank.
    EXPECT_EQ(row.at("tails").at(3).at("grew_past_2x"), false);
    EXPECT_NE(text.find("lower is better: latency_min_s, latency_mean_s, latency_p99_s, "
                        "latency_p999_s, latency_max_s\n"),
              std::string::npos)
        << text;
}

// The other way round: the tail worse, the maximum grown 2.41 times, past the flag.
TEST(LatencyCompare, AWorseTailAndAMaximumGrownPastTwiceAreTold)
{
    // The same surveys with the baseline exchanged, which turns each ratio over.
    const Comparison comparison =
        compareSurveys({{"b.json", smallerLatencySurvey()}, {"a.json", latencySurvey()}}, 0.05);
    const std::string text = comparisonText(comparison);
    // The ratio comes from the figures before rounding: 59.09 µs gives 29.622, while the printed
    // 59.1 would give 29.618.
    EXPECT_NE(text.find("cyclictest   p99      µs    59.1 [49.0, 320.0]  1750.4 [1303.0, 2243.0]"
                        "  29.622  worse\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("cyclictest   max      µs                2597.0                   6271.0"
                        "   2.415  grew past 2x\n"),
              std::string::npos)
        << text;
    const json document = comparisonToJson(comparison);
    const json &tails = document.at("latency").at(0).at("tails");
    EXPECT_EQ(tails.at(0).at("verdict"), "worse");
    EXPECT_EQ(tails.at(3).at("figure"), "max");
    // The maximum has no interval to judge by, so its verdict stays not-known even here. The
    // growth is told by a flag of its own, which the table prints in the verdict's place.
    EXPECT_EQ(tails.at(3).at("verdict"), "not-known");
    EXPECT_EQ(tails.at(3).at("grew_past_2x"), true);
    EXPECT_EQ(tails.at(3).at("baseline_ci95"), nullptr);
    // 6271 / 2597 is about 2.415, above the factor of 2 that sets the flag.
    EXPECT_NEAR(tails.at(3).at("ratio").get<double>(), 6271.0 / 2597.0, 1e-12);
}

// Three surveys: two with cyclictest runs and one without any, to see both the choice of the sort
// key and where a row lacking it goes.
TEST(LatencyFleet, RanksByTheWorstCaseOverAllSamplesWorstLast)
{
    std::vector<FleetRow> rows{fleetRow(latencySurvey(), "a.json"),
                               fleetRow(smallerLatencySurvey(), "b.json"),
                               fleetRow(samples::makeSurvey({}), "none.json")};
    // Chosen from the rows themselves: the worst latency, as some of them have it.
    const MetricKey sort = defaultFleetSort(rows);
    // The exact key matters, since the last line shows that another one is chosen when no row has
    // latencies.
    EXPECT_EQ(toString(sort), "cyclictest.latency_max_s");
    // The largest of the runs' maxima (6271 µs), not their p99 (6234.3 µs).
    EXPECT_EQ(rankingValue(rows[0], sort), 6271e-6);
    // Sorts in place in ascending order, 2597 µs before 6271, so the file names checked below
    // depend on it having run.
    sortRows(rows, sort);
    EXPECT_EQ(rows[0].file, "b.json");
    EXPECT_EQ(rows[1].file, "a.json");
    EXPECT_EQ(rows[2].file, "none.json"); // without it, after every row with it
    // By now rows[2] is the survey without cyclictest. On its own it has no worst latency to rank
    // by, so the general default is used.
    EXPECT_EQ(toString(defaultFleetSort({rows[2]})), kDefaultFleetSort);
}

} // namespace
} // namespace rtsurvey
