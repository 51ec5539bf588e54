// SPDX-License-Identifier: MIT
// Tests of reading the programs' reports: real reports taken from the programs, the
// same reports broken in the ways a run can break them, and live runs.
#include "adapters.h"

#include "child_limit.h"
#include "process.h"
#include "realtime.h"

#include <gtest/gtest.h>

#include <ostream>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

namespace rtsurvey {
namespace {

// Gives back a whole captured report as one string. A file that can't be opened fails the test
// through EXPECT, which doesn't stop it: the caller goes on with an empty string, so a missing
// capture also shows up as an "empty report" error further down.
std::string fixture(const std::string &name)
{
    // Binary mode hands the bytes over as stored. The tests depend on exact line ends, tabs and a
    // missing last newline.
    std::ifstream in(std::string(RTC_SURVEY_FIXTURES) + "/reports/" + name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string replaced(std::string text, const std::string &from, const std::string &to)
{
    const std::size_t at = text.find(from);
    // A pattern that no longer occurs would leave the report unbroken and the case testing
    // nothing, so it counts as a failure here, naming the pattern.
    EXPECT_NE(at, std::string::npos) << from;
    // The guard matters because string::replace throws std::out_of_range when given npos as its
    // position.
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// Compares two metric maps by name, telling an unknown value (present, but without a number) from
// a missing name. An ASSERT in here leaves only this helper; the calling test carries on after it.
void expectMetrics(const MetricValues &actual, const MetricValues &expected)
{
    // Equal sizes, together with every expected name being found below, mean that the two maps
    // have the same names, so an unexpected extra metric fails too.
    ASSERT_EQ(actual.size(), expected.size());
    for (const auto &[name, value] : expected) {
        ASSERT_EQ(actual.count(name), 1U) << name;
        const std::optional<double> &got = actual.at(name);
        // Has to be fatal: past this point the test of value alone also vouches for got, which is
        // dereferenced next.
        ASSERT_EQ(got.has_value(), value.has_value()) << name;
        if (value) {
            // Allows a few units in the last place, which is enough for quotients but not for
            // printed roundings: cyclemeter-200 prints CPI=1.06, while the metric must be 294 /
            // 277 = 1.0614...
            EXPECT_DOUBLE_EQ(*got, *value) << name;
        }
    }
}

// One captured report and what reading it must give. The metrics list every name the reader
// returns; std::nullopt as a value means that the name must be there with its value unknown.
struct GoodCase {
    const char *file;
    const char *program;
    // Handed to readReport as the rate to measure the calibration against. Without it
    // calibration_ppm is unknown, whatever the report says.
    std::optional<double> kernelTscHz;
    MetricValues metrics;
};

// GoogleTest shows a case by its text, quoted and escaped, in the test list.
void PrintTo(const GoodCase &c, std::ostream *os) // NOLINT(readability-identifier-naming)
{
    *os << ::testing::PrintToString(std::string(c.file == nullptr ? "(none)" : c.file));
}

// The cases vary the kernel rate as well as the file. A rate equal to the calibration count gives
// 0.0 ppm, a known value and not an unknown one, and fifoprobe given a rate still returns just its
// own three metrics.
const GoodCase kGood[] = {
    // (2445773088 - 2445700000) / 2445700000 * 10^6 = 29.884286707282...
    {"cyclemeter-defaults.txt",
     "cyclemeter",
     2445700000.0,
     {{"calibration_hz", 2445773088.0},
      {"calibration_ppm", 29.884286707282172},
      {"cycles", 196.0},
      {"cpi", 196.0 / 712.0}}},
    {"cyclemeter-200.txt",
     "cyclemeter",
     std::nullopt,
     {{"calibration_hz", 2445732744.0},
      {"calibration_ppm", std::nullopt},
      {"cycles", 294.0},
      {"cpi", 294.0 / 277.0}}},
    {"cyclemeter-0.txt",
     "cyclemeter",
     2445848762.0,
     {{"calibration_hz", 2445848762.0}, {"calibration_ppm", 0.0}, {"cycles", 24.0}, {"cpi", 24.0}}},
    {"cyclemeter32-defaults.txt",
     "cyclemeter32",
     std::nullopt,
     {{"calibration_hz", 2445726906.0},
      {"calibration_ppm", std::nullopt},
      {"cycles", 147.0},
      {"cpi", 147.0 / 712.0}}},
    {"cyclemeter32-usage.txt",
     "cyclemeter32",
     std::nullopt,
     {{"calibration_hz", 2445725498.0},
      {"calibration_ppm", std::nullopt},
      {"cycles", 147.0},
      {"cpi", 147.0 / 712.0}}},
    // A kernel rate of 0 is no rate: no ppm rather than an infinite one.
    {"cyclemeter32-1.txt",
     "cyclemeter32",
     0.0,
     {{"calibration_hz", 2445748123.0},
      {"calibration_ppm", std::nullopt},
      {"cycles", 49.0},
      {"cpi", 49.0 / 22.0}}},
    {"fifoprobe-defaults.txt",
     "fifoprobe",
     2445700000.0,
     {{"threaded_s", 0.003686}, {"sequential_s", 0.000001}, {"overflow_warnings", 0.0}}},
    {"fifoprobe-100.txt",
     "fifoprobe",
     std::nullopt,
     {{"threaded_s", 0.002521}, {"sequential_s", 0.000001}, {"overflow_warnings", 0.0}}},
    {"fifoprobe-usage-overflow.txt",
     "fifoprobe",
     std::nullopt,
     {{"threaded_s", 0.003392}, {"sequential_s", 0.0}, {"overflow_warnings", 1.0}}},
    {"fifoprobe-rr-overflow.txt",
     "fifoprobe",
     std::nullopt,
     {{"threaded_s", 0.003328}, {"sequential_s", 0.0}, {"overflow_warnings", 1.0}}},
    // The initial thread held back until the test thread had printed both phases.
    {"fifoprobe-late-join.txt",
     "fifoprobe",
     std::nullopt,
     {{"threaded_s", 0.012840}, {"sequential_s", 0.0}, {"overflow_warnings", 1.0}}},
};

// Adds nothing to its parameter, but a type of its own is what ties the cases of kGood to the
// tests written for GoodReport.
class GoodReport : public testing::TestWithParam<GoodCase> {};

TEST_P(GoodReport, GivesItsMetrics)
{
    const GoodCase &c = GetParam();
    const ReportReading reading = readReport(c.program, fixture(c.file), c.kernelTscHz);
    EXPECT_EQ(reading.error, std::nullopt);
    expectMetrics(reading.metrics, c.metrics);
}

// With no name generator the tests are numbered by their place in kGood, so a case put in the
// middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Reports, GoodReport, testing::ValuesIn(kGood));

// No instructions counted: the program prints an infinite CPI, which reads as a report
// whose CPI is unknown.
TEST(Report, InfiniteCpiIsUnknown)
{
    // Both lines have to change together. The reader checks the CPI against Cycle Count / Inst
    // Count, so 24 / 0 must stand beside an infinite CPI; changing one line alone would give a
    // report that contradicts itself.
    std::string text = replaced(fixture("cyclemeter-0.txt"), "Inst Count=1\n", "Inst Count=0\n");
    text = replaced(text, "CPI=24.00\n", "CPI= inf\n");
    const ReportReading reading = readReport("cyclemeter", text, std::nullopt);
    EXPECT_EQ(reading.error, std::nullopt);
    // Only the CPI is lost to the zero count; the calibration and the cycles keep their values.
    // The ppm is unknown for another reason: no kernel rate was passed.
    expectMetrics(reading.metrics, {{"calibration_hz", 2445848762.0},
                                    {"calibration_ppm", std::nullopt},
                                    {"cycles", 24.0},
                                    {"cpi", std::nullopt}});
}

// "Before main join: " between the two phase lines, the one position the captures
// above do not show.
TEST(Report, JoinLineBetweenThePhases)
{
    std::string text = replaced(fixture("fifoprobe-defaults.txt"), "Before main join: \n", "");
    text = replaced(text, "Sequential:", "Before main join: \nSequential:");
    const ReportReading reading = readReport("fifoprobe", text, std::nullopt);
    EXPECT_EQ(reading.error, std::nullopt);
    expectMetrics(
        reading.metrics,
        {{"threaded_s", 0.003686}, {"sequential_s", 0.000001}, {"overflow_warnings", 0.0}});
}

// One way to spoil a good report. breakIt gets the text of file and returns the broken text, which
// is then read as a report of program; the two need not belong together, as OtherProgramsReport
// shows.
struct BadCase {
    // Becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores, or GoogleTest refuses it.
    const char *name;
    const char *file;
    const char *program;
    std::function<std::string(std::string)> breakIt;
    // The whole message, compared exactly, so rewording an error in the reader means changing it
    // here too.
    const char *error;
};

// GoogleTest shows a case by its name in the test list.
void PrintTo(const BadCase &c, std::ostream *os) // NOLINT(readability-identifier-naming)
{
    *os << c.name;
}

const BadCase kBad[] = {
    {"Empty", "cyclemeter-defaults.txt", "cyclemeter",
     [](const std::string &) { return std::string(); },
     "the report is empty; expected the calibration line \"Cycle Count=N\""},
    {"CutInALine", "cyclemeter-defaults.txt", "cyclemeter",
     [](const std::string &t) { return t.substr(0, t.find("stopTSC") + 15); },
     "line 7 \"stopTSC =0x0000\": cut short (no newline at its end)"},
    {"CutAfterALine", "cyclemeter32-defaults.txt", "cyclemeter32",
     [](const std::string &t) { return t.substr(0, t.find("\nInst Count")); },
     "the report ends after line 11; expected an empty line"},
    {"LastNewlineMissing", "cyclemeter-200.txt", "cyclemeter",
     [](const std::string &t) { return t.substr(0, t.size() - 1); },
     "line 14 \"CPI=1.06\": cut short (no newline at its end)"},
    {"GarbledCycles", "cyclemeter-defaults.txt", "cyclemeter",
     [](const std::string &t) { return replaced(t, "Cycle Count=196", "Cycle Count=19x"); },
     "line 11 \"Cycle Count=19x\": expected \"Cycle Count=N\""},
    {"CyclesNotTheSamples", "cyclemeter-defaults.txt", "cyclemeter",
     [](const std::string &t) { return replaced(t, "Cycle Count=196", "Cycle Count=197"); },
     "line 11 \"Cycle Count=197\": the cycle count is not stopTSC - startTSC"},
    {"CountOutOfRange", "cyclemeter-200.txt", "cyclemeter",
     [](const std::string &t) {
         // Twenty nines exceed the largest 64-bit unsigned number, 18446744073709551615. The form
         // of the line is right, so the error is about range and not about what was expected.
         return replaced(t, "Cycle Count=2445732744", "Cycle Count=99999999999999999999");
     },
     "line 1 \"Cycle Count=99999999999999999999\": the number 99999999999999999999 is out of "
     "range"},
    {"ClockCountDiffers", "cyclemeter-200.txt", "cyclemeter",
     [](const std::string &t) { return replaced(t, "= 2445732744", "= 2445732745"); },
     "line 2 \"Based on usleep accuracy, CPU clk rate = 2445732745 clks/sec,  2445.7 Mhz\": the "
     "clock count differs from the calibration line's"},
    {"RateNotTheCount", "cyclemeter-200.txt", "cyclemeter",
     [](const std::string &t) { return replaced(t, "2445.7 Mhz", "2445.8 Mhz"); },
     "line 2 \"Based on usleep accuracy, CPU clk rate = 2445732744 clks/sec,  2445.8 Mhz\": the "
     "rate in MHz is not the count's"},
    {"CpiNotTheCounts", "cyclemeter-200.txt", "cyclemeter",
     [](const std::string &t) { return replaced(t, "CPI=1.06", "CPI=1.07"); },
     "line 14 \"CPI=1.07\": the CPI is not Cycle Count / Inst Count"},
    {"ResultDiffersInHex", "cyclemeter-200.txt", "cyclemeter",
     [](const std::string &t) { return replaced(t, "(0x000000e9)", "(0x000000ea)"); },
     "line 8 \"Fibonacci(12)=233 (0x000000ea)\": the decimal and hexadecimal results differ"},
    {"ExtraLineAtEnd", "cyclemeter32-1.txt", "cyclemeter32",
     [](const std::string &t) { return t + "\n"; }, "line 15 \"\": extra line after the CPI line"},
    {"ExtraLineInside", "cyclemeter32-usage.txt", "cyclemeter32",
     [](const std::string &t) {
         return replaced(t, "]\n", "]\nUsage: loopmark [Num iterations]\n");
     },
     "line 2 \"Usage: loopmark [Num iterations]\": expected the calibration line \"Cycle "
     "Count=N\""},
    {"CarriageReturns", "cyclemeter-defaults.txt", "cyclemeter",
     [](const std::string &t) { return replaced(t, "\n", "\r\n"); },
     "line 1 \"Using defaults\\r\": expected the calibration line \"Cycle Count=N\""},
    {"OtherProgramsReport", "cyclemeter-defaults.txt", "fifoprobe",
     [](const std::string &t) { return t; },
     "line 2 \"Cycle Count=2445773088\": expected \"Before adjustments to scheduling policy:\""},
    {"NotPermitted", "fifoprobe-not-permitted.txt", "fifoprobe",
     [](const std::string &t) { return t; },
     "line 4 \"ERROR; sched_setscheduler rc is -1\": expected \"After adjustments to scheduling "
     "policy:\""},
    {"TestCompleteMissing", "fifoprobe-defaults.txt", "fifoprobe",
     [](const std::string &t) { return replaced(t, "TEST COMPLETE\n", ""); },
     "the report ends after line 10; expected \"TEST COMPLETE\""},
    {"CutAfterThreaded", "fifoprobe-defaults.txt", "fifoprobe",
     [](const std::string &t) { return t.substr(0, t.find("Sequential")); },
     "the report ends after line 9; expected the sequential phase line \"Sequential: "
     "Fib(N)\\t\\t\\t\\tN.NNNNNN secs\""},
    {"GarbledSeconds", "fifoprobe-100.txt", "fifoprobe",
     [](const std::string &t) { return replaced(t, "0.002521 secs", "0.0025x1 secs"); },
     "line 8 \"Threaded:   Fib(96)\\t\\t\\t\\t0.0025x1 secs\": expected the threaded phase line "
     "\"Threaded:   Fib(N)\\t\\t\\t\\tN.NNNNNN secs\""},
    {"PhasesSwapped", "fifoprobe-100.txt", "fifoprobe",
     [](const std::string &t) { return replaced(t, "Threaded:   ", "Sequential: "); },
     "line 8 \"Sequential: Fib(96)\\t\\t\\t\\t0.002521 secs\": expected the threaded phase line "
     "\"Threaded:   Fib(N)\\t\\t\\t\\tN.NNNNNN secs\""},
    {"PhasesLabelledApart", "fifoprobe-100.txt", "fifoprobe",
     [](const std::string &t) { return replaced(t, "Sequential: Fib(96)", "Sequential: Fib(97)"); },
     "line 9 \"Sequential: Fib(97)\\t\\t\\t\\t0.000001 secs\": Fib(97) differs from the threaded "
     "line's Fib(96)"},
    {"TwoWarningsForOnePhase", "fifoprobe-rr-overflow.txt", "fifoprobe",
     [](const std::string &t) {
         return replaced(t, "WARNING: OVERFLOW\n", "WARNING: OVERFLOW\nWARNING: OVERFLOW\n");
     },
     "line 11 \"WARNING: OVERFLOW\": expected the sequential phase line \"Sequential: "
     "Fib(N)\\t\\t\\t\\tN.NNNNNN secs\""},
    {"JoinLineTwice", "fifoprobe-late-join.txt", "fifoprobe",
     [](const std::string &t) {
         return replaced(t, "PTHREAD SCOPE SYSTEM\n", "PTHREAD SCOPE SYSTEM\nBefore main join: \n");
     },
     "line 12 \"Before main join: \": expected \"TEST COMPLETE\""},
    {"JoinLineMissing", "fifoprobe-defaults.txt", "fifoprobe",
     [](const std::string &t) { return replaced(t, "Before main join: \n", ""); },
     "line 10 \"TEST COMPLETE\": expected \"TEST COMPLETE\" or \"Before main join: \""},
    {"ScopeLineMissing", "fifoprobe-defaults.txt", "fifoprobe",
     [](const std::string &t) { return replaced(t, "PTHREAD SCOPE SYSTEM\n", ""); },
     "line 7 \"Before main join: \": expected the scope line \"PTHREAD SCOPE ...\""},
    {"FirstLineGarbled", "fifoprobe-defaults.txt", "fifoprobe",
     [](const std::string &t) { return replaced(t, "Before adj", "before adj"); },
     "line 2 \"before adjustments to scheduling policy:\": expected \"Before adjustments to "
     "scheduling policy:\""},
    // Each field's exact bounds: a digit short or over, a case or a sign the programs
    // never print.
    {"CounterDigitShort", "cyclemeter-200.txt", "cyclemeter",
     [](const std::string &t) {
         // Drops one leading zero, leaving 15 hexadecimal digits of 16. The value is the same, so
         // only a check of the width can catch it.
         return replaced(t, "startTSC =0x000001ffa5e6b0fc", "startTSC =0x00001ffa5e6b0fc");
     },
     "line 5 \"startTSC =0x00001ffa5e6b0fc\": expected \"startTSC =0x...\""},
    {"CounterDigitOver", "cyclemeter-200.txt", "cyclemeter",
     [](const std::string &t) {
         // Seventeen digits, again with the value unchanged by the extra leading zero.
         return replaced(t, "startTSC =0x000001ffa5e6b0fc", "startTSC =0x0000001ffa5e6b0fc");
     },
     "line 5 \"startTSC =0x0000001ffa5e6b0fc\": expected \"startTSC =0x...\""},
    {"CounterInCapitals", "cyclemeter-200.txt", "cyclemeter",
     [](const std::string &t) {
         return replaced(t, "startTSC =0x000001ffa5e6b0fc", "startTSC =0x000001FFA5E6B0FC");
     },
     "line 5 \"startTSC =0x000001FFA5E6B0FC\": expected \"startTSC =0x...\""},
    {"ResultHexShort", "cyclemeter-200.txt", "cyclemeter",
     [](const std::string &t) { return replaced(t, "(0x000000e9)", "(0x00000e9)"); },
     "line 8 \"Fibonacci(12)=233 (0x00000e9)\": expected the result line \"Fibonacci(N)=N "
     "(0x...)\""},
    {"RateWithTwoDecimals", "cyclemeter-200.txt", "cyclemeter",
     [](const std::string &t) { return replaced(t, "2445.7 Mhz", "2445.73 Mhz"); },
     "line 2 \"Based on usleep accuracy, CPU clk rate = 2445732744 clks/sec,  2445.73 Mhz\": "
     "expected the clock rate line \"Based on usleep accuracy, CPU clk rate = N clks/sec,  N.N "
     "Mhz\""},
    {"CpiOneDecimal", "cyclemeter-200.txt", "cyclemeter",
     [](const std::string &t) { return replaced(t, "CPI=1.06", "CPI=1.1"); },
     "line 14 \"CPI=1.1\": expected \"CPI=N.NN\""},
    {"CpiNotFiniteForCounts", "cyclemeter-200.txt", "cyclemeter",
     [](const std::string &t) { return replaced(t, "CPI=1.06", "CPI=-nan"); },
     "line 14 \"CPI=-nan\": the CPI is not Cycle Count / Inst Count"},
    {"IterationsSignTwice", "cyclemeter-200.txt", "cyclemeter",
     [](const std::string &t) { return replaced(t, "for 16 iterations", "for --16 iterations"); },
     "line 4 \"Running Fibonacci(12) Test for --16 iterations\": expected the run announcement "
     "\"Running Fibonacci(N) Test for N iterations\""},
    {"PolicyNotOneOfThem", "fifoprobe-defaults.txt", "fifoprobe",
     [](const std::string &t) {
         // The added letter leaves a valid policy name as a prefix, so this fails only if the name
         // is matched to the end of the line.
         return replaced(t, "Pthread Policy is SCHED_OTHER", "Pthread Policy is SCHED_OTHERS");
     },
     "line 3 \"Pthread Policy is SCHED_OTHERS\": expected the policy line \"Pthread Policy is "
     "...\""},
    {"PriorityWithoutDigits", "fifoprobe-defaults.txt", "fifoprobe",
     [](const std::string &t) { return replaced(t, "min prio = 1,", "min prio = -,"); },
     "line 6 \"min prio = -, max prio = 99\": expected \"min prio = N, max prio = N\""},
    {"SecondsPadded", "fifoprobe-100.txt", "fifoprobe",
     [](const std::string &t) { return replaced(t, "\t0.002521 secs", "\t 0.002521 secs"); },
     "line 8 \"Threaded:   Fib(96)\\t\\t\\t\\t 0.002521 secs\": expected the threaded phase "
     "line \"Threaded:   Fib(N)\\t\\t\\t\\tN.NNNNNN secs\""},
    // Bytes that are not UTF-8 and control characters are shown escaped, so the error
    // text stays one valid line.
    {"BinaryExtraLine", "fifoprobe-defaults.txt", "fifoprobe",
     [](const std::string &t) { return t + "\xff\x01\x1b[2J\n"; },
     R"(line 12 "\xFF\x01\x1B[2J": extra line after "TEST COMPLETE")"},
};

class BadReport : public testing::TestWithParam<BadCase> {};

// Checks that a broken report gives its exact error and no numbers at all, even from lines before
// the fault that read well.
TEST_P(BadReport, NamesTheFirstOffendingLine)
{
    const BadCase &c = GetParam();
    // A kernel rate is passed on purpose: without one calibration_ppm would be unknown anyway, and
    // its check below would prove nothing.
    const ReportReading reading = readReport(c.program, c.breakIt(fixture(c.file)), 2445700000.0);
    EXPECT_EQ(reading.error, std::optional<std::string>(c.error));
    // Fatal, as the loop looks names up with at(), which throws for a name that isn't there. The
    // names must all be kept, with only their values unknown.
    ASSERT_EQ(reading.metrics.size(), metricsOf(c.program).size());
    for (const MetricInfo &info : metricsOf(c.program)) {
        EXPECT_EQ(reading.metrics.at(std::string(info.name)), std::nullopt) << info.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Reports, BadReport, testing::ValuesIn(kBad),
                         [](const testing::TestParamInfo<BadCase> &param) {
                             return param.param.name;
                         });

// The text is a good cyclemeter report, so the refusal can come only from the program's name.
// Unlike a broken report of a known program, this gives no metric names either.
TEST(Report, UnknownProgram)
{
    const ReportReading reading =
        readReport("loopmark", fixture("cyclemeter-200.txt"), std::nullopt);
    EXPECT_EQ(reading.error,
              std::optional<std::string>("no report reader for the program \"loopmark\""));
    EXPECT_TRUE(reading.metrics.empty());
}

// The programs as they print today, so that a change to their output or to the
// reader cannot pass with the captured reports alone.
TEST(Report, LiveRunsRead)
{
    // fifoprobe comes last because GTEST_SKIP returns from the whole test; by then the other two
    // programs' reports have been read.
    for (const char *program : {"cyclemeter", "cyclemeter32", "fifoprobe"}) {
        const ProcessResult run = runChild({std::string(RTC_BIN_DIR) + "/" + program, "1"});
        // Both the status and the message must match. A fifoprobe that fails in another way isn't
        // excused and goes on to the reader like the rest.
        if (std::string(program) == "fifoprobe" && run.exitStatus == 255 &&
            run.err.find("Operation not permitted") != std::string::npos) {
            // Where real time is required, a refusal is a failure, so the live check can't drop
            // out unnoticed; elsewhere it is a skip.
            if (realTimeRequired()) {
                ADD_FAILURE() << "fifoprobe may not select SCHED_FIFO";
            } else {
                GTEST_SKIP()
                    << "fifoprobe may not select SCHED_FIFO here; its live report is not read";
            }
            // Reached only after ADD_FAILURE, which doesn't return. The refused run's output is
            // not read, so the cause is reported once.
            continue;
        }
        const ReportReading reading = readReport(program, run.out, std::nullopt);
        EXPECT_EQ(reading.error, std::nullopt) << program << ":\n" << run.out;
        for (const auto &[name, value] : reading.metrics) {
            // No kernel rate was passed, so calibration_ppm must be unknown and every other metric
            // known. fifoprobe has no such metric, so all of its values must be there.
            EXPECT_EQ(value.has_value(), name != "calibration_ppm") << program << " " << name;
        }
    }
}

} // namespace
} // namespace rtsurvey
