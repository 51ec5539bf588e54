// SPDX-License-Identifier: MIT
// rtsurvey's command line run as a process: each common mistake is told in one line of
// the project's words with exit status 2 before anything runs or is written, and an
// output that cannot be written is exit 4 naming its option, for every command.
#include "child_limit.h"
#include "cpulist.h"
#include "cpus.h"
#include "process.h"
#include "scratchfolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Starts the built rtsurvey as a child process and judges it from outside: by exit status, the two
// output streams and, for mistakes, what is left on disk. Two tables drive most of it, one of
// wrong command lines and one of outputs that cannot be written, with a check of the help text
// between them. In both tables placeholder words in a row's arguments are turned into paths in a
// scratch folder just before the child starts, since those paths are not known when the table is
// written.
const std::string kSurvey = RTSURVEY_PATH;
// A survey file that reads well, so that in the rows using it the option under test is the only
// thing wrong.
const std::string kSmall = std::string(RTC_SURVEY_FIXTURES) + "/surveys/small.json";

struct MistakeCase {
    const char *name;
    // OUT.svg, for example, becomes out.svg in the scratch folder, as only the first three letters
    // are replaced.
    std::vector<std::string> args; // OUT starts a name in the scratch folder
    std::string error;             // all of standard error, without its newline
    // Rows may leave this out and are then compared whole. Only the row whose error carries a name
    // made by mkstemp sets it to false.
    bool whole = true;             // false: the error starts so (it ends in a made name)
};

// GoogleTest looks for this name.
void PrintTo(const MistakeCase &c, std::ostream *os) // NOLINT(readability-identifier-naming)
{
    *os << c.name;
}

// GoogleTest makes a new fixture object for each row, so each row has its own scratch member and
// the check for an empty folder at the end sees only that row's leavings.
class Mistake : public testing::TestWithParam<MistakeCase> {
protected:
    testsupport::ScratchFolder scratch{"rtsurvey-cli-test"};
};

// Builds the real argument list, runs the child once and then checks status, error text, standard
// output and the folder. The checks are EXPECTs, so one run shows everything that is off.
TEST_P(Mistake, IsOneLineInTheProjectsWordsAndExitTwo)
{
    const MistakeCase &c = GetParam();
    const std::string out = (scratch.path() / "out").string();
    std::vector<std::string> args = {kSurvey};
    for (const std::string &arg : c.args) {
        // rfind with position 0 looks only at the start of the argument, so it is a test for the
        // prefix. No argument meant literally may begin with OUT.
        args.push_back(arg.rfind("OUT", 0) == 0 ? out + arg.substr(3) : arg);
    }
    // The limit matters when a mistake goes unnoticed: the child would then begin a real survey
    // instead of stopping at once.
    const ProcessResult r = runChild(args, timeLimited(60.0));
    EXPECT_EQ(r.exitStatus, 2);
    if (c.whole) {
        // Comparing the whole text also shows that there is one line and nothing after it.
        EXPECT_EQ(r.err, c.error + "\n");
    } else {
        // An rfind result of 0 means the error begins with the expected text; the rest holds a
        // name that differs from run to run.
        EXPECT_EQ(r.err.rfind(c.error, 0), 0U) << r.err;
        // The first newline must be the last character, which makes it exactly one line. On empty
        // text both sides would be the same huge value, so it is the check above that catches a
        // silent child.
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    }
    // Standard output must stay empty, so a script reading the table from a pipe gets no half
    // result along with the error.
    EXPECT_EQ(r.out, "");
    // This catches leftover temporary files as well as the outputs named in the arguments.
    EXPECT_TRUE(fs::is_empty(scratch.path())) << "an output was left";
}

// Not each message ends with this: the rows for a repeated option or an unknown load, for example,
// do not, and the comparison is exact.
const std::string kSeeHelp = " (see rtsurvey --help)";

// Some rows rest on a boundary or on the machine. 366 days are 8784 hours, so 8785h is the first
// whole hour too long. The list with CPU 4000 begins with a CPU the test may use, so that the
// message has to single out 4000, and the permitted set is worked out at run time. A --size of 800
// followed by a file shows that the option does not take the file as part of its value. A value
// that is a number is shown bare, as in 150, but "5%" is quoted.
INSTANTIATE_TEST_SUITE_P(
    CommandLine, Mistake,
    testing::Values(
        MistakeCase{"RepetitionsTwice",
                    {"-n", "5", "-n", "6"},
                    "rtsurvey: --repetitions is given 2 times; give it once"},
        MistakeCase{"JsonThrice",
                    {"--json", "OUT", "--json", "OUT", "--json", "OUT"},
                    "rtsurvey: --json is given 3 times; give it once"},
        MistakeCase{"AlphaTwice",
                    {"compare", kSmall, kSmall, "--alpha", "0.1", "--alpha", "0.2"},
                    "rtsurvey: --alpha is given 2 times; give it once"},
        MistakeCase{
            "SortTwice",
            {"fleet", kSmall, "--sort", "fifoprobe.threaded_s", "--sort", "fifoprobe.threaded_s"},
            "rtsurvey: --sort is given 2 times; give it once"},
        MistakeCase{"ExtraArgumentsInTheirOrder",
                    {"-q", "first", "second"},
                    "rtsurvey: unexpected arguments \"first\" \"second\": the survey takes none, "
                    "and the commands are compare, plot and fleet" +
                        kSeeHelp},
        MistakeCase{
            "UnknownOption", {"--repeat", "3"}, "rtsurvey: --repeat is not an option" + kSeeHelp},
        MistakeCase{"NoProgramName",
                    {"--programs", ""},
                    "rtsurvey: --programs: a program's name is empty (the programs are "
                    "cyclemeter,cyclemeter32,fifoprobe,cyclictest)" +
                        kSeeHelp},
        MistakeCase{"UnknownProgram",
                    {"--programs", "fifoprobe,cyclometer"},
                    "rtsurvey: --programs: cyclometer is not a program rtsurvey surveys "
                    "(cyclemeter,cyclemeter32,fifoprobe,cyclictest)" +
                        kSeeHelp},
        MistakeCase{"PrecisionZero",
                    {"--precision", "0"},
                    "rtsurvey: --precision: 0 is not a per cent above 0, at most 100" + kSeeHelp},
        MistakeCase{"PrecisionAPerCentSign",
                    {"--precision", "5%"},
                    "rtsurvey: --precision: \"5%\" is not a per cent above 0, at most 100" +
                        kSeeHelp},
        MistakeCase{"PrecisionBeyond100",
                    {"--precision", "150"},
                    "rtsurvey: --precision: 150 is not a per cent above 0, at most 100" + kSeeHelp},
        MistakeCase{"DurationWithAnUnknownUnit",
                    {"--duration", "2d"},
                    "rtsurvey: --duration: \"2d\" is not a time above 0 such as 90s, 30m or 8h "
                    "(at most 366 days)" +
                        kSeeHelp},
        MistakeCase{"DurationZero",
                    {"--duration", "0m"},
                    "rtsurvey: --duration: \"0m\" is not a time above 0 such as 90s, 30m or 8h "
                    "(at most 366 days)" +
                        kSeeHelp},
        MistakeCase{"DurationBeyondAYear",
                    {"--duration", "8785h"},
                    "rtsurvey: --duration: \"8785h\" is not a time above 0 such as 90s, 30m or "
                    "8h (at most 366 days)" +
                        kSeeHelp},
        // The load's options, each named as it was given.
        MistakeCase{"UnknownLoad",
                    {"--load", "stress", "--programs", "cyclemeter"},
                    "rtsurvey: --load: unknown load \"stress\" (known: stress-ng, hackbench), or "
                    "give --load-command"},
        MistakeCase{"LoadCommandWithAnOpenQuote",
                    {"--load-command", "sleep '5", "--programs", "cyclemeter"},
                    "rtsurvey: --load-command: a single quote is not closed"},
        MistakeCase{"LoadCommandNotThere",
                    {"--load-command", "/no/such/load 5", "--programs", "cyclemeter"},
                    "rtsurvey: --load-command: /no/such/load is not an executable file"},
        MistakeCase{"LoadCpusWithoutALoad",
                    {"--load-cpus", "0", "--programs", "cyclemeter"},
                    "rtsurvey: --load-cpus: no load is given (--load or --load-command)"},
        MistakeCase{"LoadCpusNotAList",
                    {"--load-command", "sleep 5", "--load-cpus", "0-x", "--programs", "cyclemeter"},
                    "rtsurvey: --load-cpus \"0-x\": not a CPU list such as 0-3,6"},
        MistakeCase{"LatencyDurationWithoutCyclictest",
                    {"--programs", "fifoprobe", "--latency-duration", "5"},
                    "rtsurvey: --latency-duration: cyclictest is not surveyed (--programs leaves "
                    "it out)"},
        MistakeCase{"LatencyIntervalWithoutCyclictest",
                    {"--latency-interval", "100", "--programs", "cyclemeter,fifoprobe"},
                    "rtsurvey: --latency-interval: cyclictest is not surveyed (--programs leaves "
                    "it out)"},
        MistakeCase{"LatencyHistogramWithoutCyclictest",
                    {"--programs", "cyclemeter", "--latency-histogram", "100"},
                    "rtsurvey: --latency-histogram: cyclictest is not surveyed (--programs "
                    "leaves it out)"},
        MistakeCase{"LatencyCpusWithoutCyclictest",
                    {"--programs", "fifoprobe", "--latency-cpus", "0"},
                    "rtsurvey: --latency-cpus: cyclictest is not surveyed (--programs leaves it "
                    "out)"},
        MistakeCase{"LatencyCpusNotAList",
                    {"--programs", "cyclictest", "--latency-cpus", "0-"},
                    "rtsurvey: --latency-cpus \"0-\": expected a list of CPUs such as 0-3,8"},
        MistakeCase{"LatencyCpusNoSuchCpu",
                    {"--programs", "cyclictest", "--latency-cpus",
                     std::to_string(firstAllowedCpu()) + ",4000"},
                    "rtsurvey: --latency-cpus 4000: this machine has no CPU 4000 (rtsurvey may "
                    "use " +
                        rtsurvey::cpuSetText(rtsurvey::allowedCpuSet()) + ")"},
        MistakeCase{"LatencyPolicyUnknown",
                    {"--programs", "cyclictest", "--latency-policy", "other"},
                    "rtsurvey: --latency-policy \"other\": expected fifo or rr"},
        MistakeCase{"LatencyPriorityOutOfRange",
                    {"--programs", "cyclictest", "--latency-priority", "100"},
                    "rtsurvey: --latency-priority: 100 is not a priority from 1 to 99" + kSeeHelp},
        MistakeCase{"CyclictestWithoutCyclictest",
                    {"--programs", "cyclemeter32", "--cyclictest", "/usr/bin/cyclictest"},
                    "rtsurvey: --cyclictest: cyclictest is not surveyed (--programs leaves it "
                    "out)"},
        MistakeCase{"SizeNotASize",
                    {"plot", kSmall, "-o", "OUT.svg", "--size", "abc"},
                    "rtsurvey: --size: \"abc\" is not a size such as 800x600 (WIDTHxHEIGHT, each "
                    "a whole number of pixels from 16 to 20000)" +
                        kSeeHelp},
        MistakeCase{"SizeOfOneNumberTakesNoFile",
                    {"plot", "-o", "OUT.svg", "--size", "800", kSmall},
                    "rtsurvey: --size: \"800\" is not a size such as 800x600 (WIDTHxHEIGHT, each "
                    "a whole number of pixels from 16 to 20000)" +
                        kSeeHelp},
        MistakeCase{"SortByAMetricNoFileHas",
                    {"fleet", kSmall, "--sort", "cyclictest.latency_max_s", "--json", "OUT"},
                    "rtsurvey: --sort: cyclictest.latency_max_s: no survey file has this metric"},
        MistakeCase{"ScriptNotWritable",
                    {"plot", kSmall, "-o", "OUT.svg", "--script", "/nonexistent/s.gp"},
                    "rtsurvey: --script \"/nonexistent/s.gp\" cannot be written: mkstemp(",
                    false}),
    [](const testing::TestParamInfo<MistakeCase> &param) { return std::string(param.param.name); });

// The help names each value's type in words, and says the defaults in the text.
TEST(CommandLineHelp, NamesTypesInWords)
{
    const ProcessResult r = runChild({kSurvey, "--help"}, timeLimited(60.0));
    // Without a good exit the text is not the help, and the searches below would only add noise.
    ASSERT_EQ(r.exitStatus, 0);
    // The spaces are part of the check: the one after the type's word makes sure the word ends
    // there, so "--cpu N " would not match a longer name beginning with N.
    for (const std::string shown :
         {"  --duration TIME ", "  --timeout SECONDS ", "  -n,--repetitions N ", "  --cpu N ",
          "(default: 60)", "  --latency-interval MICROSECONDS"}) {
        EXPECT_NE(r.out.find(shown), std::string::npos) << shown << "\n" << r.out;
    }
    // These are searched for in the whole help text, inside words too, so a capitalised word such
    // as POINT would fail on INT.
    for (const std::string gone : {"TIME:", "FLOAT", "INT", "=60", "TEXT:"}) {
        EXPECT_EQ(r.out.find(gone), std::string::npos) << gone << "\n" << r.out;
    }
}

struct WriteFailureCase {
    const char *name;
    std::vector<std::string> args; // FULL: a link to /dev/full; DIR: the scratch folder
    std::string option;            // the option the failure names
    // True for compare and fleet, which still print their table to standard output when the extra
    // file fails; false for plot, which prints nothing there.
    bool tableWritten;
};

// The overload for MistakeCase does not cover this type, so it needs its own.
void PrintTo(const WriteFailureCase &c, std::ostream *os) // NOLINT(readability-identifier-naming)
{
    *os << c.name;
}

// Has no scratch member, unlike Mistake; the test body makes its own folder.
class WriteFailure : public testing::TestWithParam<WriteFailureCase> {};

// /dev/full, reached through a link of the name the command wants: written in place,
// it fails at the flush.
TEST_P(WriteFailure, IsExitFourNamingTheOption)
{
    const WriteFailureCase &c = GetParam();
    const testsupport::ScratchFolder scratch{"rtsurvey-cli-test"};
    const std::string full = (scratch.path() / "full.svg").string();
    // The device accepts being opened but fails each write with "No space left on device", so the
    // failure comes while writing, even when the tests run as root. It exists on Linux.
    fs::create_symlink("/dev/full", full);
    std::vector<std::string> args = {kSurvey};
    for (const std::string &arg : c.args) {
        // FULL must match as a whole argument, while DIR is only a prefix: DIR/picture.svg becomes
        // picture.svg inside the scratch folder.
        const bool inFolder = arg.rfind("DIR", 0) == 0;
        args.push_back(arg == "FULL" ? full
                       : inFolder    ? scratch.path().string() + arg.substr(3)
                                     : arg);
    }
    const ProcessResult r = runChild(args, timeLimited(120.0));
    EXPECT_EQ(r.exitStatus, 4) << r.err;
    // fwrite or fflush, as the text is larger or smaller than the stream's buffer.
    const std::string start = "rtsurvey: " + c.option + " \"" + full + "\" not written: ";
    // Only the start and the end of the message are fixed. What lies between them, the name of the
    // call that failed, depends on the size of the text and is left open.
    const std::string end = "(\"" + full + "\"): No space left on device\n";
    EXPECT_EQ(r.err.rfind(start, 0), 0U) << r.err;
    // This has to be an ASSERT: with an error shorter than the expected end, the unsigned
    // subtraction below would wrap and substr would throw.
    ASSERT_GE(r.err.size(), end.size());
    EXPECT_EQ(r.err.substr(r.err.size() - end.size()), end) << r.err;
    // The error is not empty by this point, so this holds only if the single newline ends the
    // text.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    // Checks both ways: a table must be there where the row says so, and nothing at all may be
    // printed where it does not.
    EXPECT_EQ(!r.out.empty(), c.tableWritten) << r.out;
}

// The plot picture is asked for with -o, yet the error must use the long name --output. In the
// last row the picture goes to a place that can be written, so the script is the only output that
// fails.
INSTANTIATE_TEST_SUITE_P(
    CommandLine, WriteFailure,
    testing::Values(
        WriteFailureCase{
            "CompareJson", {"compare", kSmall, kSmall, "--json", "FULL"}, "--json", true},
        WriteFailureCase{"FleetCsv", {"fleet", kSmall, "--csv", "FULL"}, "--csv", true},
        WriteFailureCase{"FleetJson", {"fleet", "--json", "FULL", kSmall}, "--json", true},
        WriteFailureCase{"PlotPicture", {"plot", kSmall, "-o", "FULL"}, "--output", false},
        WriteFailureCase{"PlotScript",
                         {"plot", kSmall, "-o", "DIR/picture.svg", "--script", "FULL"},
                         "--script",
                         false}),
    [](const testing::TestParamInfo<WriteFailureCase> &param) {
        // The name becomes part of the test's name, so it must be unique among the rows and free
        // of spaces and punctuation.
        return std::string(param.param.name);
    });

} // namespace
