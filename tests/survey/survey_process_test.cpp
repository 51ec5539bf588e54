// SPDX-License-Identifier: MIT
// rtsurvey run as a process: over the real programs, over fake programs that fail in
// every way a run can, without the real-time privilege, tied to a CPU, and with the
// usage errors that must stop it before anything runs.
#include "child_limit.h"
#include "process.h"
#include "procstat.h"
#include "readfile.h"
#include "realtime.h"
#include "scratchfolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Starts the survey program as a child process and judges it from outside: by its exit status, its
// two output streams, the JSON, CSV and SVG files it writes and the log its fake programs keep.
// SurveyRun gives a test a scratch folder; fake() has to fill it with links before survey() starts
// the program, and afterwards runsMade(), surveyFile() and strayFiles() read what was left there.
// The tests expect exit status 0 for a survey whose runs were ok, 1 when a run failed or was
// refused, 2 for a usage error and 3 when the picture could not be drawn.
const std::string kSurvey = RTSURVEY_PATH;
const std::string kBinDir = RTC_BIN_DIR;
const std::string kFakes = std::string(RTC_SURVEY_FIXTURES) + "/programs";

// Gives the CPUs this test process may run on, in the kernel's list form such as "0-3". A child
// inherits that set, so a fake started without --cpu has to log the same text. The result is empty
// when the status file has no such line.
std::string ownCpuList()
{
    for (const std::string &line : splitLines(readFile("/proc/self/status"))) {
        if (line.rfind("Cpus_allowed_list:\t", 0) == 0) {
            return line.substr(line.find('\t') + 1);
        }
    }
    return {};
}

// Takes its argument by value, so the caller's vector keeps the order of the runs.
std::vector<double> sorted(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values;
}

// The linear interpolation between closest ranks, worked out here independently.
double quantile(const std::vector<double> &values, double q)
{
    // The values must be sorted and not empty: for an empty vector the unsigned size() - 1 would
    // wrap round to a huge number. For 1 and 3 with q = 0.9 the rank is 0.9, which lies between
    // indexes 0 and 1 and gives 1 + 0.9 * 2 = 2.8.
    const double rank = q * static_cast<double>(values.size() - 1);
    const auto below = static_cast<std::size_t>(std::floor(rank));
    // At q = 1 the rank is the last index, and below + 1 would read past the end. The limit makes
    // both neighbours the last value, so the interpolation adds nothing.
    const std::size_t above = std::min(below + 1, values.size() - 1);
    return values[below] + (rank - static_cast<double>(below)) * (values[above] - values[below]);
}

// The tolerance is relative for large figures and absolute for small ones: 1e-9 for an expected
// value of up to 1 in size, but 2 for one of 2e9. This leaves room for rounding where the test
// adds up in another order than the survey. A value that is not a number ends only this helper,
// not the test that called it.
void expectNear(const json &actual, double expected, const std::string &what)
{
    ASSERT_TRUE(actual.is_number()) << what << " is " << actual.dump();
    EXPECT_NEAR(actual.get<double>(), expected, 1e-9 * std::max(1.0, std::fabs(expected))) << what;
}

// A scratch folder that serves as --bindir: links named like the programs to fakes.
class SurveyRun : public testing::Test {
protected:
    std::string path(const std::string &name) const { return folder + "/" + name; }
    void fake(const std::string &program, const std::string &behaviour) const
    {
        // The link bears the name the survey looks for, its target decides the behaviour, so one
        // script can stand in for several programs. create_symlink throws when the name is taken:
        // a test can fake each program only once.
        fs::create_symlink(kFakes + "/" + behaviour, path(program));
    }
    // Each fake logs "name cpus arguments" beside its link.
    std::vector<std::string> runsMade() const { return splitLines(readFile(path("runs.log"))); }
    // Puts the program's path before the arguments and waits for the child to end. The limit of
    // 600 seconds is there so that a survey that hangs fails its test instead of blocking the
    // whole test run.
    ProcessResult survey(std::vector<std::string> args) const
    {
        args.insert(args.begin(), kSurvey);
        return runChild(args, timeLimited(600.0));
    }
    json surveyFile(const std::string &name) const { return json::parse(readFile(path(name))); }
    // The folder's files other than the fakes, their log and the expected ones.
    std::vector<std::string> strayFiles(const std::vector<std::string> &expected) const
    {
        // The fakes are known by being symbolic links, so a program copied into the folder would
        // count as stray. hang.pid is left out because the hanging fake writes it, not the survey.
        // The order of the names is that of the directory, which is unspecified; the tests compare
        // the result with an empty list.
        std::vector<std::string> stray;
        for (const auto &entry : fs::directory_iterator(folder)) {
            const std::string name = entry.path().filename().string();
            if (!entry.is_symlink() && name != "runs.log" && name != "hang.pid" &&
                std::find(expected.begin(), expected.end(), name) == expected.end()) {
                stray.push_back(name);
            }
        }
        return stray;
    }

    // scratch has to stay above folder: members are initialised in the order of their declaration,
    // and folder is made from scratch's path. GoogleTest builds a new fixture object for each
    // test, so no test sees the files of another.
    testsupport::ScratchFolder scratch{"rtsurvey-test"};
    std::string folder = scratch.path().string();
};

// Lists the statuses in the order in which the file holds the runs. A run without the key makes
// at() throw, which GoogleTest reports as a failure of the test.
std::vector<std::string> statuses(const json &program)
{
    std::vector<std::string> found;
    for (const json &run : program.at("runs")) {
        found.push_back(run.at("status").get<std::string>());
    }
    return found;
}

// The summary of every metric as the runs give it.
void expectSummaryOfRuns(const json &program)
{
    // Works the figures out again from the runs in the same file, so the check holds for real
    // programs whose measurements differ each time. The metric is looked up in every run before
    // its status is tested: a failed run too must have the key, with null as its value.
    for (const auto &[metric, summary] : program.at("summary").items()) {
        std::vector<double> values;
        for (const json &run : program.at("runs")) {
            const json &value = run.at("metrics").at(metric);
            if (run.at("status") == "ok" && value.is_number()) {
                values.push_back(value.get<double>());
            }
        }
        const std::string what = program.at("name").get<std::string>() + " " + metric;
        // Comes before the branch on empty values: a wrong count ends the helper here, so that
        // front(), back() and quantile() are not reached with a set the summary does not describe.
        ASSERT_EQ(summary.at("n").get<std::size_t>(), values.size()) << what;
        if (values.empty()) {
            EXPECT_TRUE(summary.at("median").is_null()) << what;
            continue;
        }
        const std::vector<double> s = sorted(values);
        expectNear(summary.at("min"), s.front(), what + " min");
        expectNear(summary.at("max"), s.back(), what + " max");
        expectNear(summary.at("median"), quantile(s, 0.5), what + " median");
        expectNear(summary.at("p90"), quantile(s, 0.9), what + " p90");
        expectNear(summary.at("p99"), quantile(s, 0.99), what + " p99");
        double mean = 0;
        for (const double v : s) {
            // Each value is divided before it is added; the result may differ from the survey's
            // mean in the last digits, which the tolerance of expectNear allows.
            mean += v / static_cast<double>(s.size());
        }
        expectNear(summary.at("mean"), mean, what + " mean");
        // The sample deviation divides by n - 1, which is zero for a single value, so the check
        // needs two or more.
        if (s.size() > 1) {
            double squares = 0;
            for (const double v : s) {
                squares += (v - mean) * (v - mean);
            }
            expectNear(summary.at("stddev"), std::sqrt(squares / static_cast<double>(s.size() - 1)),
                       what + " stddev");
        }
    }
}

// Covers the way from the real measuring programs to the finished files. The figures cannot be
// known beforehand, so the test checks the shape of the file, the status of each run and that the
// summary agrees with the runs beside it.
TEST_F(SurveyRun, SurveysTheRealProgramsAndSummarisesTheirRuns)
{
    REQUIRE_REAL_TIME_PRIVILEGE();
    const std::vector<std::string> args{"-n",
                                        "3",
                                        "--latency-duration",
                                        "1",
                                        "--json",
                                        path("survey.json"),
                                        "--csv",
                                        path("survey.csv"),
                                        "-q"};
    const ProcessResult r = survey(args);
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    const json file = surveyFile("survey.json");
    EXPECT_EQ(file.at("format"), "rtsurvey");
    EXPECT_EQ(file.at("format_version"), 1);
    // The file has to hold the command line word for word, with the program's path first, just as
    // survey() puts it together from the same args.
    std::vector<std::string> commandLine{kSurvey};
    commandLine.insert(commandLine.end(), args.begin(), args.end());
    EXPECT_EQ(file.at("command_line"), json(commandLine));
    EXPECT_EQ(file.at("context").at("sched_fifo_permitted").at("value"), true);
    // Null stands for no pinning, as the arguments hold no --cpu.
    EXPECT_TRUE(file.at("context").at("pinned_cpu").at("value").is_null());
    // cyclictest too, found on PATH (its own test looks at its runs).
    ASSERT_EQ(file.at("programs").size(), 4U);
    EXPECT_EQ(file.at("programs").at(3).at("name"), "cyclictest");
    const std::vector<std::string> order{"cyclemeter", "cyclemeter32", "fifoprobe"};
    // Only the first three programs are checked here; cyclictest, the fourth, is left out of order
    // and so of this loop.
    for (std::size_t p = 0; p < order.size(); ++p) {
        const json &program = file.at("programs").at(p);
        EXPECT_EQ(program.at("name"), order[p]);
        EXPECT_TRUE(program.at("argument").is_null());
        EXPECT_EQ(statuses(program), std::vector<std::string>(3, "ok"));
        for (std::size_t i = 0; i < 3; ++i) {
            const json &run = program.at("runs").at(i);
            // Repetitions count from 1 in the file, while the array index counts from 0.
            EXPECT_EQ(run.at("repetition"), i + 1);
            EXPECT_EQ(run.at("exit_code"), 0);
            EXPECT_TRUE(run.at("error").is_null());
            EXPECT_GT(run.at("wall_s").get<double>(), 0.0);
        }
        // fifoprobe and the two cyclemeters report different metrics, so the count of 3 is read
        // from one that the program in hand has.
        EXPECT_EQ(
            program.at("summary").at(order[p] == "fifoprobe" ? "threaded_s" : "cycles").at("n"), 3);
        expectSummaryOfRuns(program);
    }
    // The table on standard output, the CSV's header first.
    EXPECT_NE(r.out.find("cyclemeter32"), std::string::npos);
    // rfind with position 0 can match only at the very start, so a result of 0 means that the text
    // begins with the header. The line ends in CR LF here.
    EXPECT_EQ(
        readFile(path("survey.csv")).rfind("program,repetition,status,metric,value,unit\r\n", 0),
        0U);
}

TEST_F(SurveyRun, JsonOnStandardOutputIsTheFileAlone)
{
    fake("cyclemeter", "cyclemeter-ok");
    const ProcessResult r = survey({"-n", "2", "--programs", "cyclemeter", "--bindir", folder,
                                    "--json", "-", "--count", "200"});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    const json file = json::parse(r.out); // throws on anything beside the JSON
    // The count is kept as the text given on the command line, not as a number.
    EXPECT_EQ(file.at("programs").at(0).at("argument"), "200");
    // Each run given the count, and the survey's own CPUs when no --cpu is given.
    EXPECT_EQ(runsMade(), std::vector<std::string>(2, "cyclemeter " + ownCpuList() + " 200"));
}

// Standard output and standard error read as one stream, as on a terminal or with
// 2>&1: with the file on standard output, that stream is still the file alone (the
// warnings, which every survey without --cpu has, stay in the file).
struct SharedStreamCase {
    // One way to join the two streams, with the option whose file goes to standard output.
    const char *name;
    bool terminal; // both on one terminal (through script), else 2>&1 into a pipe
    const char *option;
};

// GoogleTest looks for this name.
void PrintTo(const SharedStreamCase &c, std::ostream *os) // NOLINT(readability-identifier-naming)
{
    *os << c.name;
}

// SurveyRun brings the scratch folder and the fakes, WithParamInterface brings GetParam. Together
// they let TEST_P use a fixture that plain TEST_F tests share.
class SharedStream : public SurveyRun, public testing::WithParamInterface<SharedStreamCase> {};

// The shell joins the streams before the survey starts, so the test gets them as one text and
// cannot tell them apart: whatever the survey says on standard error would land amid the JSON or
// the CSV.
TEST_P(SharedStream, HoldsTheFileAlone)
{
    const SharedStreamCase &c = GetParam();
    fake("cyclemeter", "cyclemeter-ok");
    // exec replaces the shell by the survey, so the exit status is the survey's own. The single
    // quotes keep blanks in the paths together, but a path with a single quote in it would break
    // the command.
    const std::string command = "exec '" + kSurvey + "' -n 2 --programs cyclemeter --bindir '" +
                                folder + "' " + c.option + " - 2>&1";
    // script runs the command on a terminal of its own; with -e it passes on the command's exit
    // status, without which the check below would say nothing about the survey. Its own record
    // goes to /dev/null.
    const ProcessResult r =
        c.terminal ? runChild({"script", "-qec", command, "/dev/null"}, timeLimited(600.0))
                   : runChild({"sh", "-c", command}, timeLimited(600.0));
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
    if (std::string(c.option) == "--json") {
        const json file = json::parse(r.out); // throws on anything beside the JSON
        // Proves that there was something to warn about: without warnings in the file, a clean
        // stream would not show that they were kept off it.
        EXPECT_FALSE(file.at("warnings").empty());
        EXPECT_EQ(file.at("programs").at(0).at("runs").size(), 2U);
    } else {
        std::string out = r.out;
        // The CSV's lines end in CR LF, and a terminal adds a CR to each line feed as well. With
        // every CR removed, one expected header fits both ways of joining the streams.
        out.erase(std::remove(out.begin(), out.end(), '\r'), out.end());
        EXPECT_EQ(out.rfind("program,repetition,status,metric,value,unit\n", 0), 0U) << out;
        EXPECT_EQ(out.find("warning"), std::string::npos) << out;
    }
}

INSTANTIATE_TEST_SUITE_P(Survey, SharedStream,
                         testing::Values(SharedStreamCase{"JsonOnATerminal", true, "--json"},
                                         SharedStreamCase{"JsonThroughAPipe", false, "--json"},
                                         SharedStreamCase{"CsvThroughAPipe", false, "--csv"}),
                         [](const testing::TestParamInfo<SharedStreamCase> &param) {
                             // GoogleTest takes only letters, digits and underscores in such a
                             // name, and each must be unique within the suite.
                             return param.param.name;
                         });

// Describes a fake's way to fail and what the file must say of it. exitCode and signal are json so
// that either can be null: a process that exits has a code and no signal, one that is killed has a
// signal and no code.
struct FailureCase {
    const char *name;
    const char *behaviour;
    const char *status;
    json exitCode;
    json signal;
    const char *errorHas;
};

// GoogleTest looks for this name.
void PrintTo(const FailureCase &c, std::ostream *os) // NOLINT(readability-identifier-naming)
{
    *os << c.name;
}

class RunFailure : public SurveyRun, public testing::WithParamInterface<FailureCase> {};

// The failing program comes first and the healthy one second, so the healthy one's results show
// that a failure does not spoil what follows it. The timeout of 1 second holds for all runs, but
// only the hanging fake is meant to reach it.
TEST_P(RunFailure, IsRecordedAndTheSurveyGoesOn)
{
    const FailureCase &c = GetParam();
    fake("cyclemeter", c.behaviour);
    fake("fifoprobe", "fifoprobe-ok");
    const ProcessResult r =
        survey({"-n", "2", "--programs", "cyclemeter,fifoprobe", "--bindir", folder, "--timeout",
                "1", "--json", path("survey.json"), "--csv", path("survey.csv")});
    EXPECT_EQ(r.exitStatus, 1) << r.err;
    // Interleaved, every run made despite the failures.
    std::vector<std::string> names;
    // A log line begins with the program's name, so the text before the first blank is enough to
    // see the order of the runs.
    for (const std::string &line : runsMade()) {
        names.push_back(line.substr(0, line.find(' ')));
    }
    EXPECT_EQ(names,
              (std::vector<std::string>{"cyclemeter", "fifoprobe", "cyclemeter", "fifoprobe"}));
    const json file = surveyFile("survey.json");
    const json &failing = file.at("programs").at(0);
    EXPECT_EQ(statuses(failing), std::vector<std::string>(2, c.status));
    for (const json &run : failing.at("runs")) {
        EXPECT_EQ(run.at("exit_code"), c.exitCode);
        EXPECT_EQ(run.at("signal"), c.signal);
        EXPECT_NE(run.at("error").get<std::string>().find(c.errorHas), std::string::npos)
            << run.at("error");
        EXPECT_TRUE(run.at("wall_s").is_number());
        // A failed run keeps its metrics as keys with null values instead of dropping them. That
        // is also why the summary below still has cycles, with n = 0.
        for (const auto &[metric, value] : run.at("metrics").items()) {
            EXPECT_TRUE(value.is_null()) << metric;
        }
    }
    EXPECT_EQ(failing.at("summary").at("cycles").at("n"), 0);
    EXPECT_EQ(statuses(file.at("programs").at(1)), std::vector<std::string>(2, "ok"));
    EXPECT_EQ(file.at("programs").at(1).at("summary").at("threaded_s").at("n"), 2);
    // The CSV's first three columns are program, repetition and status, so this text is the
    // beginning of a row for the first run.
    EXPECT_NE(readFile(path("survey.csv")).find("cyclemeter,1," + std::string(c.status)),
              std::string::npos);
    // Both files named on the command line may stay; anything else would be a leftover that the
    // survey did not clear away after failed runs.
    EXPECT_EQ(strayFiles({"survey.json", "survey.csv"}), std::vector<std::string>{});
}

// The survey ends a run past its timeout with SIGKILL, signal 9 on Linux, and the file then says
// timed-out, not killed. Signal 11 is SIGSEGV, which the survey did not send, so that run counts
// as killed.
INSTANTIATE_TEST_SUITE_P(
    Survey, RunFailure,
    testing::Values(FailureCase{"BrokenReport", "broken-report", "failed", 0, nullptr, ""},
                    FailureCase{"ExitStatus", "exit-failure", "failed", 1, nullptr,
                                "exit status 1: cannot measure here"},
                    FailureCase{"PastTheTimeout", "hang", "timed-out", nullptr, 9,
                                "still running after 1 s"},
                    FailureCase{"Segfault", "segfault", "killed", nullptr, 11, "signal 11"}),
    [](const testing::TestParamInfo<FailureCase> &param) { return std::string(param.param.name); });

// The file on standard output keeps its runs' text in TMPDIR: one that cannot hold
// it is found before any run, and named.
TEST_F(SurveyRun, JsonOnStandardOutputWithAnUnusableTmpdirIsAUsageError)
{
    fake("fifoprobe", "fifoprobe-ok");
    const std::string missing = path("missing");
    // env sets TMPDIR for the survey alone; the test process and its scratch folder keep their own
    // setting.
    const ProcessResult r = runChild({"/usr/bin/env", "TMPDIR=" + missing, kSurvey, "--bindir",
                                      folder, "--programs", "fifoprobe", "--json", "-", "-q"},
                                     timeLimited(60.0));
    EXPECT_EQ(r.exitStatus, 2);
    EXPECT_EQ(r.out, "");
    // One line feed in all: the error has to be a single line, with neither a usage text nor a
    // second message after it.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find("\"" + missing + "\""), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("$TMPDIR"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("No such file or directory"), std::string::npos) << r.err;
    // The fakes write this log when they run, so its absence shows that none was started.
    EXPECT_FALSE(fs::exists(path("runs.log"))) << "a program was run";
}

// With three repetitions of two programs, six runs are due, but only four are made: the first
// refusal stops fifoprobe's later runs, while cyclemeter gets all its three. The file still lists
// three runs for each.
TEST_F(SurveyRun, RefusedSchedFifoIsRecordedOnceAndNotRunAgain)
{
    fake("cyclemeter", "cyclemeter-ok");
    fake("fifoprobe", "sched-fifo-refused");
    const ProcessResult r = survey({"-n", "3", "--programs", "fifoprobe,cyclemeter", "--bindir",
                                    folder, "--json", path("survey.json")});
    EXPECT_EQ(r.exitStatus, 1);
    std::vector<std::string> names;
    for (const std::string &line : runsMade()) {
        names.push_back(line.substr(0, line.find(' ')));
    }
    EXPECT_EQ(names,
              (std::vector<std::string>{"fifoprobe", "cyclemeter", "cyclemeter", "cyclemeter"}));
    const json file = surveyFile("survey.json");
    EXPECT_EQ(statuses(file.at("programs").at(0)), std::vector<std::string>(3, "not-permitted"));
    EXPECT_EQ(file.at("programs").at(0).at("runs").at(0).at("exit_code"), 255);
    // Only the run that was really made has a time and an exit code. The second was never started,
    // so both are null although its status is the same as the first one's.
    EXPECT_TRUE(file.at("programs").at(0).at("runs").at(1).at("wall_s").is_null());
    EXPECT_TRUE(file.at("programs").at(0).at("runs").at(1).at("exit_code").is_null());
    EXPECT_EQ(statuses(file.at("programs").at(1)), std::vector<std::string>(3, "ok"));
    EXPECT_EQ(file.at("context").at("sched_fifo_permitted").at("value"), false);
    // Said once, with the three ways to the privilege.
    const std::string notice = "its later runs are recorded as not-permitted";
    EXPECT_NE(r.err.find(notice), std::string::npos) << r.err;
    // The first and the last place of the notice are the same only when it occurs once.
    EXPECT_EQ(r.err.find(notice), r.err.rfind(notice)) << r.err;
    for (const std::string &way :
         std::vector<std::string>{"as root", "rtprio", "/etc/security/limits.conf",
                                  "setcap cap_sys_nice+ep " + path("fifoprobe")}) {
        EXPECT_NE(r.err.find(way), std::string::npos) << way << " in " << r.err;
    }
}

TEST_F(SurveyRun, UnprivilegedFifoprobeIsNotPermittedAndTheOthersComplete)
{
    // Only root can take on another user id through setpriv, so the test cannot be set up
    // otherwise.
    if (getuid() != 0) {
        GTEST_SKIP()
            << "changing to another user needs root; the unprivileged survey is not tested";
    }
    // Copies the other user can reach, wherever the build tree lies.
    for (const char *program : {"rtsurvey", "cyclemeter", "fifoprobe"}) {
        fs::copy_file(kBinDir + "/" + program, path(program));
    }
    // The other user needs read and execute permission on the folder to get at the copies. Writing
    // stays with the owner, which is why the survey below sends its JSON to standard output.
    ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
    // Both ways to SCHED_FIFO are closed: setpriv gives up root with its groups and inheritable
    // capabilities, and prlimit sets the real-time priority limit to 0. setpriv comes first, and
    // lowering a limit needs no privilege, so prlimit still works as the new user.
    const ProcessResult r =
        runChild({"setpriv", "--reuid=4242", "--regid=4242", "--clear-groups", "--inh-caps=-all",
                  "prlimit", "--rtprio=0", path("rtsurvey"), "-n", "2", "--programs",
                  "cyclemeter,fifoprobe", "--json", "-"},
                 timeLimited(600.0));
    EXPECT_EQ(r.exitStatus, 1) << r.err;
    const json file = json::parse(r.out);
    const json &cyclemeter = file.at("programs").at(0);
    const json &fifoprobe = file.at("programs").at(1);
    EXPECT_EQ(statuses(cyclemeter), std::vector<std::string>(2, "ok"));
    EXPECT_EQ(statuses(fifoprobe), std::vector<std::string>(2, "not-permitted"));
    // The refused run was made; the second was not.
    EXPECT_EQ(fifoprobe.at("runs").at(0).at("exit_code"), 255);
    EXPECT_TRUE(fifoprobe.at("runs").at(0).at("wall_s").is_number());
    EXPECT_TRUE(fifoprobe.at("runs").at(1).at("wall_s").is_null());
    EXPECT_EQ(file.at("context").at("sched_fifo_permitted").at("value"), false);
    EXPECT_NE(r.err.find("setcap cap_sys_nice+ep"), std::string::npos) << r.err;
}

TEST_F(SurveyRun, TiesEveryRunToTheCpuGiven)
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    // Searches downwards for the highest CPU this process may use. It need not be CPU 0, so on a
    // machine with several CPUs a survey that ignored --cpu and took the first would be noticed.
    int cpu = CPU_SETSIZE - 1;
    while (cpu > 0 && !CPU_ISSET(static_cast<std::size_t>(cpu), &allowed)) {
        --cpu;
    }
    fake("cyclemeter", "cyclemeter-ok");
    fake("fifoprobe", "fifoprobe-ok");
    const ProcessResult r = survey({"-n", "2", "--programs", "cyclemeter,fifoprobe", "--bindir",
                                    folder, "--cpu", std::to_string(cpu), "--json", "-"});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    // Each line ends in a blank because the fakes log their arguments last, and these runs get
    // none.
    const std::vector<std::string> expected{
        "cyclemeter " + std::to_string(cpu) + " ", "fifoprobe " + std::to_string(cpu) + " ",
        "cyclemeter " + std::to_string(cpu) + " ", "fifoprobe " + std::to_string(cpu) + " "};
    EXPECT_EQ(runsMade(), expected);
    EXPECT_EQ(json::parse(r.out).at("context").at("pinned_cpu").at("value"), cpu);
}

TEST_F(SurveyRun, ARunGoesWithAnInterruptedSurvey)
{
    fake("cyclemeter", "hang");
    // The survey itself killed while its run hangs. A loaded machine may not have
    // started the run within the first limit, so it doubles until the run is there.
    ProcessResult r;
    // The limits are 1, 2, 4, 8, 16 and 32 seconds, six attempts at most. The loop ends as soon as
    // the fake has written its process id.
    for (double limit = 1.0; limit <= 32.0 && readFile(path("hang.pid")).empty(); limit *= 2) {
        r = runChild({kSurvey, "--programs", "cyclemeter", "--bindir", folder, "--timeout", "500"},
                     timeLimited(limit));
        // The survey allows its run 500 seconds, far more than any of the limits, so it must have
        // been ended by the limit. Had it stopped by itself, the test would say nothing about an
        // interrupted survey.
        ASSERT_TRUE(r.timedOut);
    }
    const std::vector<std::string> pidLines = splitLines(readFile(path("hang.pid")));
    ASSERT_FALSE(pidLines.empty()) << "the run never started";
    const std::string pid = pidLines.at(0);
    bool gone = false;
    // The run is the survey's child and not this process's, so it cannot be waited for and is
    // asked after instead: up to 100 times, 0.1 seconds apart, or about 10 seconds.
    for (int i = 0; i < 100 && !gone; ++i) {
        gone = testsupport::processEnded(static_cast<pid_t>(std::stol(pid)));
        if (!gone) {
            usleep(100000);
        }
    }
    EXPECT_TRUE(gone) << "the hanging run outlived the survey";
}

// Every text element of an SVG, one a line, or the parser's complaint.
ProcessResult svgTexts(const std::string &svg)
{
    // The file's path is handed over as an argument and not written into the Python text, so no
    // character in it needs escaping. ElementTree wants the namespace in braces before the tag
    // name, and itertext joins the pieces of a text that is split into nested elements. A file
    // that is not well-formed XML gives a non-zero exit status.
    return runChild({"python3", "-c",
                     "import sys, xml.etree.ElementTree as E\n"
                     "for e in E.parse(sys.argv[1]).iter('{http://www.w3.org/2000/svg}text'):\n"
                     "    print(''.join(e.itertext()).strip())\n",
                     svg});
}

TEST_F(SurveyRun, PlotDrawsTheSurveyWithGnuplot)
{
    fake("cyclemeter", "cyclemeter-ok");
    fake("fifoprobe", "fifoprobe-ok");
    const ProcessResult r =
        survey({"-n", "2", "--programs", "cyclemeter,fifoprobe", "--bindir", folder, "--json",
                path("survey.json"), "--plot", path("survey.svg")});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    const ProcessResult texts = svgTexts(path("survey.svg"));
    ASSERT_EQ(texts.exitStatus, 0) << texts.err;
    const std::vector<std::string> lines = splitLines(texts.out);
    for (const char *title : {"cyclemeter: Fibonacci workload, TSC cycles per run",
                              "cyclemeter: Fibonacci workload, cycles per instruction",
                              "fifoprobe: 32 real-time threads created, released and joined"}) {
        // A count of exactly 1 finds both a plot that is missing and one that is drawn twice.
        // Whole lines are compared, so a longer title that contains this one does not count.
        EXPECT_EQ(std::count(lines.begin(), lines.end(), title), 1) << title << " in " << texts.out;
    }
    // The legend names this survey by its host and start, as its file does.
    const json file = surveyFile("survey.json");
    const std::string legend = file.at("context").at("host").at("value").get<std::string>() + " " +
                               file.at("started").get<std::string>();
    EXPECT_NE(std::find(lines.begin(), lines.end(), legend), lines.end()) << texts.out;
    // Besides the two files asked for, nothing the drawing may have needed is to be left in the
    // folder.
    EXPECT_EQ(strayFiles({"survey.json", "survey.svg"}), std::vector<std::string>{});
}

// A folder of links to the tools the fake programs use, and nothing else: a PATH on
// which gnuplot cannot be found.
std::string pathWithoutGnuplot(const std::string &folder)
{
    std::string tools = folder + "/tools";
    fs::create_directory(tools);
    const char *path = std::getenv("PATH");
    std::stringstream folders(path != nullptr ? path : "");
    std::vector<std::string> searched;
    // Splits PATH at its colons and keeps the order of the folders. An unset PATH is read as empty
    // text and gives no folders, hence no links.
    for (std::string entry; std::getline(folders, entry, ':');) {
        searched.push_back(entry);
    }
    for (const char *tool : {"basename", "dirname", "grep", "cut", "cat"}) {
        for (const std::string &entry : searched) {
            const fs::path candidate = fs::path(entry) / tool;
            if (access(candidate.c_str(), X_OK) == 0) {
                fs::create_symlink(candidate, fs::path(tools) / tool);
                // The first folder that has the tool wins, as in a shell's own search. Without the
                // break, a tool found in two folders would make the second create_symlink throw,
                // because the link is already there.
                break;
            }
        }
    }
    return tools;
}

// A missing gnuplot is no usage error: the measurements are made first and kept, and status 3
// tells this apart from failed runs (1) and wrong options (2).
TEST_F(SurveyRun, PlotWithoutGnuplotKeepsTheFilesAndTheTableAndExitsThree)
{
    fake("cyclemeter", "cyclemeter-ok");
    fake("fifoprobe", "fifoprobe-ok");
    const ProcessResult r =
        runChild({"env", "PATH=" + pathWithoutGnuplot(folder), kSurvey, "-n", "2", "--programs",
                  "cyclemeter,fifoprobe", "--bindir", folder, "--json", path("survey.json"),
                  "--csv", path("survey.csv"), "--plot", path("survey.svg")},
                 timeLimited(600.0));
    EXPECT_EQ(r.exitStatus, 3) << r.err;
    const std::vector<std::string> errLines = splitLines(r.err);
    ASSERT_FALSE(errLines.empty());
    EXPECT_EQ(errLines.back(), "rtsurvey: gnuplot is not on PATH: install the package gnuplot-nox "
                               "(apt-get install gnuplot-nox) to draw pictures");
    // Counts lines, not mentions, as the one message itself names gnuplot several times. Together
    // with the check of the last line this shows that the complaint comes once and at the end.
    EXPECT_EQ(std::count_if(errLines.begin(), errLines.end(),
                            [](const std::string &line) {
                                return line.find("gnuplot") != std::string::npos;
                            }),
              1)
        << r.err;
    // Every run made and kept.
    EXPECT_EQ(runsMade().size(), 4U);
    const json file = surveyFile("survey.json");
    EXPECT_EQ(statuses(file.at("programs").at(0)), std::vector<std::string>(2, "ok"));
    EXPECT_EQ(statuses(file.at("programs").at(1)), std::vector<std::string>(2, "ok"));
    EXPECT_NE(readFile(path("survey.csv")).find("fifoprobe,2,ok,threaded_s,"), std::string::npos);
    EXPECT_NE(r.out.find("fifoprobe"), std::string::npos) << r.out;
    // tools is the folder that pathWithoutGnuplot made inside the scratch folder. The SVG is not
    // in the list, so not even an empty picture may remain.
    EXPECT_EQ(strayFiles({"survey.json", "survey.csv", "tools"}), std::vector<std::string>{});
}

// A wrong command line and a piece of the message it must lead to, mostly the offending value, so
// that the user can see which one was meant.
struct UsageCase {
    const char *name;
    std::vector<std::string> args;
    const char *messageHas;
};

// GoogleTest looks for this name.
void PrintTo(const UsageCase &c, std::ostream *os) // NOLINT(readability-identifier-naming)
{
    *os << c.name;
}

class UsageErrorRun : public SurveyRun, public testing::WithParamInterface<UsageCase> {};

TEST_P(UsageErrorRun, StopsBeforeAnyRunAndLeavesNoFile)
{
    const UsageCase &c = GetParam();
    fake("cyclemeter", "cyclemeter-ok");
    fake("cyclemeter32", "cyclemeter-ok");
    fake("fifoprobe", "fifoprobe-ok");
    std::vector<std::string> args;
    for (const std::string &arg : c.args) {
        // The table of cases is built before any scratch folder exists, so a case writes DIR where
        // it means that folder, and it is filled in here.
        args.push_back(arg == "DIR" ? folder : arg);
    }
    // Files that must not appear, and the fakes that must not run, unless the case
    // names those options itself.
    for (const auto &[option, value] : std::vector<std::pair<std::string, std::string>>{
             {"--bindir", folder}, {"--json", path("out.json")}, {"--csv", path("out.csv")}}) {
        // An option is added only if the case lacks it, since a second --json would change the
        // error under test. The case with --json and an empty name, for example, gets --bindir and
        // --csv from here and keeps its own --json.
        if (std::find(args.begin(), args.end(), option) == args.end()) {
            args.insert(args.end(), {option, value});
        }
    }
    const ProcessResult r = survey(args);
    EXPECT_EQ(r.exitStatus, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find(c.messageHas), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(path("runs.log"))) << "a program was run";
    // Even the output files the survey could have opened to see whether they are writable must be
    // gone, so the list of expected files is empty.
    EXPECT_EQ(strayFiles({}), std::vector<std::string>{});
}

// Several values sit right at a limit: 100001 is one more than the 100000 repetitions a survey may
// have, and 18446744073709551616 is 2 to the power of 64, one more than an unsigned 64-bit number
// can hold.
INSTANTIATE_TEST_SUITE_P(
    Survey, UsageErrorRun,
    testing::Values(
        UsageCase{"NoRepetitions", {"-n", "0"}, "0"},
        UsageCase{"RepetitionsNotANumber", {"-n", "abc"}, "abc"},
        UsageCase{"TooManyRepetitions", {"--repetitions", "100001"}, "100001"},
        UsageCase{"UnknownProgram", {"--programs", "cyclemeter,bogus"}, "--programs: bogus"},
        UsageCase{"ProgramTwice", {"--programs", "fifoprobe,fifoprobe"}, "\"fifoprobe\""},
        UsageCase{"NoProgramName", {"--programs", ","}, "--programs"},
        UsageCase{"CpuNotThere", {"--cpu", "4000"}, "4000"},
        UsageCase{"CpuNegative", {"--cpu", "-1"}, "-1"},
        UsageCase{"TimeoutZero", {"--timeout", "0"}, "0"},
        UsageCase{"TimeoutNotANumber", {"--timeout", "soon"}, "soon"},
        UsageCase{"CountNotANumber", {"--count", "many"}, "many"},
        UsageCase{"CountNegative", {"--count", "-5"}, "\"-5\""},
        UsageCase{
            "CountBeyondItsType", {"--count", "18446744073709551616"}, "18446744073709551616"},
        UsageCase{"RepetitionsWithABlank", {"-n", " 5"}, "\" 5\""},
        UsageCase{"JsonNameEmpty", {"--json", ""}, "--json: the file name is empty"},
        UsageCase{"PlotNameEmpty", {"--plot", ""}, "--plot: the file name is empty"},
        UsageCase{"JsonNotWritable",
                  {"--json", "/nonexistent/folder/out.json"},
                  "/nonexistent/folder/out.json"},
        UsageCase{"CsvIsAFolder", {"--csv", "DIR"}, "is a folder"},
        UsageCase{"BothOnStandardOutput", {"--json", "-", "--csv", "-"}, "standard output"},
        UsageCase{"PlotNotAPicture", {"--plot", "out.txt"}, "out.txt"},
        UsageCase{"ProgramNotInBindir",
                  {"--bindir", "/nonexistent"},
                  "cyclemeter not found in --bindir \"/nonexistent\""},
        UsageCase{"UnknownOption", {"--repeat", "3"}, "--repeat"},
        UsageCase{"LimitWithoutUnit", {"--limit", "100"}, "\"100\" is not a latency above 0"},
        UsageCase{"LimitZero", {"--limit", "0us"}, "\"0us\" is not a latency above 0"},
        UsageCase{"LimitWithoutCyclictest",
                  {"--limit", "1ms", "--programs", "cyclemeter"},
                  "--limit: cyclictest is not surveyed"}),
    [](const testing::TestParamInfo<UsageCase> &param) { return std::string(param.param.name); });

// The other commands and the help are found wherever they stand on the command line,
// after the survey's own options too (the parser leaves the commands out of a line
// that names none).
struct CommandLineCase {
    const char *name;
    std::vector<std::string> args;
    int exitStatus;
    const char *outputHas; // in standard output, then standard error
};

void PrintTo(const CommandLineCase &c, std::ostream *os) // NOLINT(readability-identifier-naming)
{
    *os << c.name;
}

class CommandLineRun : public SurveyRun, public testing::WithParamInterface<CommandLineCase> {};

// The survey's own options always come first and the case's words last, so a command is found only
// if the whole line is searched for it. The valid fake matters: if the command were missed, a
// survey could start, and runs.log would show it.
TEST_P(CommandLineRun, FindsTheCommandOrTheHelp)
{
    const CommandLineCase &c = GetParam();
    fake("fifoprobe", "fifoprobe-ok");
    std::vector<std::string> args = {"--bindir", folder, "--programs", "fifoprobe"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProcessResult r = survey(args);
    EXPECT_EQ(r.exitStatus, c.exitStatus) << r.err;
    // Help goes to one stream and errors to the other; searching both joined together spares the
    // cases from saying which.
    EXPECT_NE((r.out + r.err).find(c.outputHas), std::string::npos) << r.out << r.err;
    EXPECT_FALSE(fs::exists(path("runs.log"))) << "a program was run";
}

INSTANTIATE_TEST_SUITE_P(
    Survey, CommandLineRun,
    testing::Values(
        CommandLineCase{"HelpInAGroupOfFlags", {"-qh"}, 0, "Subcommands:\n  compare"},
        CommandLineCase{"HelpLast", {"--help"}, 0, "Subcommands:\n  compare"},
        CommandLineCase{"CompareLast", {"-q", "compare"}, 2, "rtsurvey: files is required"},
        CommandLineCase{"FleetLast", {"-n", "1", "fleet"}, 2, "rtsurvey: fleet: no survey file"},
        CommandLineCase{"PlotLast", {"plot"}, 2, "rtsurvey: files is required"},
        CommandLineCase{"NoCommand",
                        {"-q", "bogus"},
                        2,
                        "rtsurvey: unexpected argument \"bogus\": the survey takes none, and "
                        "the commands are compare, plot and fleet"}),
    [](const testing::TestParamInfo<CommandLineCase> &param) {
        return std::string(param.param.name);
    });

// --precision over fakes whose every run gives the same figures: each median first has
// an interval, one value wide, at the sixth run, where the survey stops; -n stops it
// before. What ended it is in the file and the table's header.
TEST_F(SurveyRun, PrecisionStopsOnceTheMediansAreKnown)
{
    fake("cyclemeter", "cyclemeter-ok");
    fake("fifoprobe", "fifoprobe-ok");
    struct Case {
        std::vector<std::string> options;
        std::size_t runs;
        // precisionPct is null for a survey without --precision, and json can hold that as well as
        // a number.
        json stoppedBy;
        json precisionPct;
        std::string header; // the table's precision line, "" for none
    };
    // The range from the smallest to the largest of n values misses the median with probability 2
    // * 0.5^n. For 5 values it covers it with 93.75 %, too little for a 95 % interval, and for 6
    // with 96.875 %. So the first case needs six runs, and the second, stopped at four, cannot get
    // there.
    const std::vector<Case> cases{
        {{"--precision", "1"}, 6, "precision", 1.0, "precision   ±1 %, reached"},
        {{"--precision", "0.5", "-n", "4"},
         4,
         "count",
         0.5,
         "precision   ±0.5 %, not reached: the repetitions ran out first"},
        {{"-n", "3"}, 3, "count", nullptr, ""},
    };
    for (const Case &c : cases) {
        // The fakes add to the same log in every case, so it has to go first for the count below
        // to be that of this case alone. Removing a file that is not there, as in the first case,
        // is no error.
        fs::remove(path("runs.log"));
        std::vector<std::string> args{"--programs", "cyclemeter,fifoprobe", "--bindir", folder,
                                      "--json",     path("s.json")};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const ProcessResult r = survey(args);
        ASSERT_EQ(r.exitStatus, 0) << r.err;
        const json file = surveyFile("s.json");
        // The second option word, here 1, 0.5 or 3, differs between the cases and serves to name
        // the failing one.
        EXPECT_EQ(file.at("stopped_by"), c.stoppedBy) << c.options[1];
        EXPECT_EQ(file.at("precision_pct"), c.precisionPct) << c.options[1];
        for (const json &program : file.at("programs")) {
            EXPECT_EQ(program.at("runs").size(), c.runs) << c.options[1];
        }
        // Two programs are surveyed, so the log must have 12, 8 and 6 lines for the three cases.
        EXPECT_EQ(runsMade().size(), 2 * c.runs) << c.options[1];
        const bool hasLine = r.out.find("\nprecision ") != std::string::npos;
        EXPECT_EQ(hasLine, !c.header.empty()) << r.out;
        if (!c.header.empty()) {
            EXPECT_NE(r.out.find("\n" + c.header + "\n"), std::string::npos) << r.out;
        }
        // Without this, a later case whose survey wrote no file would be judged by the one before
        // it.
        fs::remove(path("s.json"));
    }
}

// The progress line on a terminal tells the interval still too wide.
TEST_F(SurveyRun, PrecisionsProgressTellsTheWidestInterval)
{
    // One program only, so five runs done are five values of its metric, one short of the six that
    // first give an interval. The total of 100000 is the one in force without -n.
    fake("cyclemeter", "cyclemeter-ok");
    const std::string command = "exec '" + kSurvey +
                                "' --precision 1 --programs cyclemeter --bindir '" + folder +
                                "' --json '" + path("s.json") + "'";
    const ProcessResult r = runChild({"script", "-qec", command, "/dev/null"}, timeLimited(600.0));
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
    // The time left is the limit's, which the precision may cut short.
    const std::size_t fifth =
        r.out.find("rtsurvey: 5/100000 runs done, running cyclemeter, at most ");
    ASSERT_NE(fifth, std::string::npos) << r.out;
    // The progress line is rewritten in place, each state ending at a carriage return. Cutting
    // there keeps the words of a later state from satisfying the check; if none follows, the
    // length is cut to the rest of the text.
    const std::size_t end = r.out.find('\r', fifth);
    EXPECT_NE(r.out.substr(fifth, end - fifth)
                  .find(" left, widest: cyclemeter cycles median, no interval yet"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(surveyFile("s.json").at("stopped_by"), "precision");
}

TEST_F(SurveyRun, CpuOutsideTheSurveysOwnSetIsAUsageError)
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    if (CPU_COUNT(&allowed) < 2) {
        GTEST_SKIP() << "one CPU only: no CPU outside a one-CPU set to ask for";
    }
    int first = 0;
    while (!CPU_ISSET(static_cast<std::size_t>(first), &allowed)) {
        ++first;
    }
    // Goes on from first to the next CPU in the set. The loop is sure to end, because at least two
    // CPUs were counted above.
    int other = first + 1;
    while (!CPU_ISSET(static_cast<std::size_t>(other), &allowed)) {
        ++other;
    }
    fake("cyclemeter", "cyclemeter-ok");
    const ProcessResult r =
        runChild({"taskset", "-c", std::to_string(first), kSurvey, "--programs", "cyclemeter",
                  "--bindir", folder, "--cpu", std::to_string(other)});
    EXPECT_EQ(r.exitStatus, 2);
    // The whole of standard error is compared, so nothing may stand before or after this line. The
    // CPU in brackets is the set taskset left.
    EXPECT_EQ(r.err, "rtsurvey: --cpu " + std::to_string(other) + ": CPU " + std::to_string(other) +
                         " is not among those rtsurvey may run on (" + std::to_string(first) +
                         ")\n");
    EXPECT_FALSE(fs::exists(path("runs.log")));
}

} // namespace
