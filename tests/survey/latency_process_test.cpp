// SPDX-License-Identifier: MIT
// rtsurvey running the real cyclictest as a process: its runs, histograms and table
// line as root, its refusal without the privilege, and the survey without it.
#include "cpus.h"
#include "process.h"
#include "readfile.h"
#include "realtime.h"
#include "survey_samples.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Runs the built rtsurvey against the installed cyclictest and checks the survey file, the printed
// table, the messages and the exit statuses. The fixture gives each test a scratch folder and a
// survey() helper that sets PATH and TMPDIR for the child, so a test decides whether cyclictest
// can be found and can see what was left behind. Measured values differ from run to run, so the
// tests mostly compare figures that must agree with one another, such as a histogram's sum and the
// sample count, and match only the fixed parts of messages.
const std::string kSurvey = RTSURVEY_PATH;
const std::string kBinDir = RTC_BIN_DIR;
// In seconds, a ceiling against a hang. The measurements asked for here last one or two seconds a
// run.
constexpr double kTimeLimit = 300.0;

// Found when the build was configured, as every tool the tests run.
const std::string kCyclictest = RTC_TOOL_CYCLICTEST;

// Moves on by one character after a match, so overlapping matches count too: "aa" is found twice
// in "aaa".
std::size_t count(const std::string &text, const std::string &what)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

// googletest makes a new fixture object for each test, so no test sees another's files.
class LatencySurvey : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(chmod(scratch.path().c_str(), 0777), 0); // for the other user too
        fs::create_directory(temporary());
        // The mode create_directory gives is cut down by the umask, for example to 0755 under 022,
        // so write access for others has to be set explicitly.
        ASSERT_EQ(chmod(temporary().c_str(), 0777), 0);
    }

    // The survey with TMPDIR in the scratch folder, so that what it leaves is seen.
    ProcessResult survey(const std::vector<std::string> &args, const std::string &path,
                         const std::vector<std::string> &before = {}) const
    {
        // The command is built from the outside in: the wrappers in before, then env with its
        // settings, then rtsurvey and its arguments. PATH thus applies to the survey and not to
        // the wrappers. A caller that passes wrappers must first copy rtsurvey into the scratch
        // folder, because that copy is the one started.
        std::vector<std::string> argv = before;
        argv.insert(argv.end(), {"env", "TMPDIR=" + temporary().string(), "PATH=" + path});
        argv.push_back(before.empty() ? kSurvey : (scratch / "rtsurvey").string());
        argv.insert(argv.end(), args.begin(), args.end());
        return runProcess(argv, timeLimited(kTimeLimit));
    }

    fs::path temporary() const { return scratch / "tmp"; }
    bool temporaryIsEmpty() const { return fs::is_empty(temporary()); }

    samples::ScratchFolder scratch;
};

// Adds the overflows to the second number of each [µs, count] pair. Buckets [[3,10],[4,5]] with 2
// overflows give 17, the count of all samples taken.
std::uint64_t bucketSum(const json &histogram)
{
    std::uint64_t sum = histogram.at("overflows").get<std::uint64_t>();
    for (const json &bucket : histogram.at("buckets_us")) {
        sum += bucket.at(1).get<std::uint64_t>();
    }
    return sum;
}

// The CPUs, priority and policy asked for reach cyclictest's command line and the
// context, where compare sees them.
TEST_F(LatencySurvey, RunsOnTheLatencyCpusWithThePriorityAndPolicyAsked)
{
    REQUIRE_CYCLICTEST_AS_ROOT();
    const std::string file = (scratch / "s.json").string();
    // A CPU this test may run on, wherever the suite is confined.
    const int cpu = firstAllowedCpu();
    const std::string cpuText = std::to_string(cpu);
    const ProcessResult r = survey({"-n", "1", "--programs", "cyclictest", "--latency-duration",
                                    "1", "--latency-cpus", cpuText, "--latency-priority", "80",
                                    "--latency-policy", "rr", "--cpu", cpuText, "--json", file},
                                   "/usr/bin:/bin");
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    const json document = json::parse(readFile(file));
    const json &command = document.at("programs").at(0).at("command_line");
    // Index 0 is the program itself, so these positions depend on the order in which rtsurvey
    // writes its options. The thread count and CPU list are counted from the end instead, where
    // the command closes with -t, the number, -a and the list.
    EXPECT_EQ(command.at(2), "--priority=80");
    EXPECT_EQ(command.at(3), "--policy=rr");
    // --latency-cpus, not --cpu, places its threads: one a CPU of the list.
    EXPECT_EQ(command.at(command.size() - 3), "1");
    EXPECT_EQ(command.at(command.size() - 1), cpuText);
    const json &context = document.at("context");
    // The braces make a JSON array, so the CPUs are expected as a list even when there is one.
    EXPECT_EQ(context.at("latency_cpus").at("value"), json({cpu}));
    EXPECT_EQ(context.at("latency_priority").at("value"), 80);
    EXPECT_EQ(context.at("latency_policy").at("value"), "rr");
    const json &run = document.at("programs").at(0).at("runs").at(0);
    // Asserted before the latency member is read, so that a failed run shows its own record.
    ASSERT_EQ(run.at("status"), "ok") << run.dump();
    EXPECT_EQ(run.at("latency").at("cpus").at(0).at("cpu"), cpu);
}

// Two real surveys at different latency settings: each records its settings in the
// context, and compare lists them and says, before its verdicts, that cyclictest
// measured differently.
TEST_F(LatencySurvey, CompareSaysWhenTheLatencySettingsDiffer)
{
    REQUIRE_CYCLICTEST_AS_ROOT();
    const std::string cpu = std::to_string(firstAllowedCpu());
    const std::string slow = (scratch / "slow.json").string();
    const std::string fast = (scratch / "fast.json").string();
    // The settings stay text because they go straight into the command line. The context must hold
    // them as numbers, which is what the checks after the loop compare.
    for (const auto &[file, interval, duration] :
         {std::tuple{slow, "1000", "2"}, std::tuple{fast, "200", "1"}}) {
        const ProcessResult r =
            survey({"-n", "1", "--programs", "cyclictest", "--latency-interval", interval,
                    "--latency-duration", duration, "--latency-cpus", cpu, "--json", file},
                   "/usr/bin:/bin");
        ASSERT_EQ(r.exitStatus, 0) << r.err;
    }
    const json context = json::parse(readFile(fast)).at("context");
    EXPECT_EQ(context.at("latency_interval_us").at("value"), 200);
    EXPECT_EQ(context.at("latency_interval_us").at("source"), "--latency-interval");
    EXPECT_EQ(context.at("latency_duration_s").at("value"), 1);
    // Not given on either command line, so this is the default, and being equal in both files it
    // must not appear among the differences.
    EXPECT_EQ(context.at("latency_histogram_us").at("value"), 10000);
    EXPECT_EQ(context.at("latency_threads").at("value"), 1);
    const ProcessResult compared = runProcess({kSurvey, "compare", slow, fast}, timeLimited(60));
    // Different settings do not make compare fail: it warns and still exits with 0.
    ASSERT_EQ(compared.exitStatus, 0) << compared.err;
    const std::string &out = compared.out;
    // The padding is part of what is checked. The name has 18 characters and latency_interval_us
    // has 19, so three spaces follow here and two there, and the old values are padded to the four
    // characters of 1000. The leading newline ties the match to the start of a line.
    EXPECT_NE(out.find("\n  latency_duration_s   2     ->  1\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\n  latency_interval_us  1000  ->  200\n"), std::string::npos) << out;
    const std::size_t told = out.find("\ncyclictest measured differently (latency_duration_s, "
                                      "latency_interval_us): its verdicts below set unlike "
                                      "measurements side by side\n");
    ASSERT_NE(told, std::string::npos) << out;
    // The remark has to stand before the first program's section, so that it is read before any
    // verdict.
    EXPECT_LT(told, out.find("\nprogram ")) << out;
}

TEST_F(LatencySurvey, MeasuresWithEveryProgramAndKeepsEachRunsHistogram)
{
    REQUIRE_CYCLICTEST_AS_ROOT();
    const std::string file = (scratch / "s.json").string();
    const ProcessResult r = survey({"-n", "2", "--latency-duration", "1", "--latency-histogram",
                                    "2000", "--bindir", kBinDir, "--json", file},
                                   "/usr/bin:/bin");
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    const json document = json::parse(readFile(file));
    // No --programs was given, so the default set runs: three programs from --bindir and
    // cyclictest, which comes last at index 3.
    ASSERT_EQ(document.at("programs").size(), 4U);
    const json &program = document.at("programs").at(3);
    EXPECT_EQ(program.at("name"), "cyclictest");
    // The version is compared exactly, so installing another cyclictest means changing this line.
    EXPECT_EQ(program.at("version"), "2.40");
    const json &command = program.at("command_line");
    // Guards the fixed positions used below. Too short a command line stops the test here with its
    // size.
    ASSERT_GE(command.size(), 12U);
    EXPECT_EQ(command.at(0), kCyclictest);
    EXPECT_EQ(command.at(7), "--histogram=2000");
    EXPECT_EQ(command.at(command.size() - 4), "-t");
    json total = json::object({{"samples", 0}});
    std::uint64_t samples = 0;
    for (const json &run : program.at("runs")) {
        ASSERT_EQ(run.at("status"), "ok") << run.dump();
        const json &metrics = run.at("metrics");
        for (const char *name : {"latency_min_s", "latency_mean_s", "latency_max_s", "samples"}) {
            EXPECT_TRUE(metrics.at(name).is_number()) << name;
        }
        EXPECT_LE(metrics.at("latency_min_s").get<double>(), metrics.at("latency_mean_s"));
        EXPECT_LE(metrics.at("latency_mean_s").get<double>(), metrics.at("latency_max_s"));
        const json &histogram = run.at("latency").at("histogram");
        EXPECT_EQ(histogram.at("limit_us"), 2000);
        // The same samples are counted three ways, by the histogram, by the metric and by the
        // CPUs' own counts, and all three must agree within a run.
        EXPECT_EQ(bucketSum(histogram), metrics.at("samples").get<std::uint64_t>());
        EXPECT_EQ(histogram.at("overflows"), metrics.at("overflows"));
        std::uint64_t cpuSamples = 0;
        for (const json &cpu : run.at("latency").at("cpus")) {
            cpuSamples += cpu.at("samples").get<std::uint64_t>();
        }
        EXPECT_EQ(cpuSamples, metrics.at("samples").get<std::uint64_t>());
        samples += cpuSamples;
    }
    // The program's histogram merges those of its runs, so it must sum to the samples added up in
    // the loop.
    EXPECT_EQ(bucketSum(program.at("histogram")), samples);
    EXPECT_NE(r.out.find("all " + std::to_string(samples) + " samples: p99 "), std::string::npos)
        << r.out;
    const json &all = program.at("all_samples");
    EXPECT_EQ(all.at("n"), samples);
    // The largest of all samples is the largest of the runs' maxima, so two separately computed
    // figures have to be equal.
    EXPECT_EQ(all.at("max_s"), program.at("summary").at("latency_max_s").at("max"));
    for (const char *name : {"p99", "p999", "p9999"}) {
        // Looks for the key alone, as the interval itself depends on the measurement.
        EXPECT_TRUE(all.at("ci95").contains(name)) << name;
    }
    EXPECT_TRUE(temporaryIsEmpty()) << "the run file was left behind";
}

TEST_F(LatencySurvey, PinnedRunsOneThreadOnThatCpu)
{
    REQUIRE_CYCLICTEST_AS_ROOT();
    const int cpu = firstAllowedCpu();
    // Here --cpu comes without --latency-cpus, so it does decide where cyclictest's thread goes.
    // With --json - the document is on standard output and is parsed from there.
    const ProcessResult r = survey({"-n", "1", "--programs", "cyclictest", "--latency-duration",
                                    "1", "--cpu", std::to_string(cpu), "--json", "-"},
                                   "/usr/bin:/bin");
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    const json document = json::parse(r.out);
    const json program = document.at("programs").at(0);
    const json &command = program.at("command_line");
    // Compares the last four arguments as one list: a single thread, bound to that CPU.
    EXPECT_EQ(std::vector<std::string>(command.end() - 4, command.end()),
              (std::vector<std::string>{"-t", "1", "-a", std::to_string(cpu)}));
    // The samples still needed are reckoned at its one thread's rate.
    std::size_t told = 0;
    // One second at an interval of 1000 µs gives one thread about 1000 wake-ups, far too few for
    // p99.99, which leaves one sample in 10000 beyond it. The warning is thus due, and must come
    // exactly once.
    for (const json &warning : document.at("warnings")) {
        if (warning.at("id") == "too-few-samples") {
            ++told;
            const std::string message = warning.at("message").get<std::string>();
            EXPECT_NE(message.find(" on 1 CPU at 1000 µs"), std::string::npos) << message;
        }
    }
    EXPECT_EQ(told, 1U);
    EXPECT_EQ(document.at("context").at("latency_threads").at("value"), 1);
    const json &cpus = program.at("runs").at(0).at("latency").at("cpus");
    ASSERT_EQ(cpus.size(), 1U);
    EXPECT_EQ(cpus.at(0).at("cpu"), cpu);
}

TEST_F(LatencySurvey, PercentilesAmongTheOverflowsSayToRaiseTheHistogram)
{
    REQUIRE_CYCLICTEST_AS_ROOT();
    // No wake-up takes less than 1 µs: every sample is an overflow.
    const ProcessResult r = survey({"-n", "1", "--programs", "cyclictest", "--latency-duration",
                                    "1", "--latency-histogram", "1"},
                                   "/usr/bin:/bin");
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    // The number of overflows and the maximum seen vary, so the text is matched in two pieces
    // around them.
    EXPECT_NE(r.out.find("p99, p99.9, p99.99 fell among the "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" overflows (samples of 1 µs or more): raise --latency-histogram past "
                         "the maximum seen ("),
              std::string::npos)
        << r.out;
}

// Every wake-up takes 1 µs or more: every sample reaches a limit of 1 µs, the gate's
// exit status 5; one far beyond any wake-up (a second: this machine's worst are
// milliseconds) gives 0; one beyond the histogram is
// refused before any run.
TEST_F(LatencySurvey, LimitCountsTheSamplesThatReachItAndGatesTheExitStatus)
{
    REQUIRE_CYCLICTEST_AS_ROOT();
    const std::string file = (scratch / "s.json").string();
    const ProcessResult reached =
        survey({"-n", "2", "--programs", "cyclictest", "--latency-duration", "1", "--limit", "1us",
                "--json", file},
               "/usr/bin:/bin");
    ASSERT_EQ(reached.exitStatus, 5) << reached.err;
    const json document = json::parse(readFile(file));
    const json &limit = document.at("limit");
    const std::uint64_t samples = document.at("programs").at(0).at("all_samples").at("n");
    EXPECT_EQ(limit.at("limit_s"), 1e-06);
    // The rate is the exceeding samples over all samples. With every sample at or above 1 µs the
    // two counts are equal, the rate is exactly 1, and the upper end of its interval is 1 as well.
    EXPECT_EQ(limit.at("exceeding_samples"), samples);
    EXPECT_EQ(limit.at("exceeding_runs"), 2);
    EXPECT_EQ(limit.at("rate"), 1.0);
    EXPECT_EQ(limit.at("rate_ci95").at(1), 1.0);
    // Stops at the opening bracket because the lower end of the interval depends on how many
    // samples were taken.
    EXPECT_NE(reached.out.find("limit 1 µs: " + std::to_string(samples) +
                               " samples in 2 runs reached it (100 % ["),
              std::string::npos)
        << reached.out;

    // The histogram must reach as far as the limit, so a limit of 1 s needs 1000000 µs. Equal is
    // enough; only a limit beyond the histogram is refused.
    const ProcessResult within =
        survey({"-n", "1", "--programs", "cyclictest", "--latency-duration", "1", "--limit", "1s",
                "--latency-histogram", "1000000"},
               "/usr/bin:/bin");
    EXPECT_EQ(within.exitStatus, 0) << within.err;
    EXPECT_NE(within.out.find("limit 1000000 µs: no sample reached it (the rate below "),
              std::string::npos)
        << within.out;

    // 0.5 ms is 500 µs, beyond a histogram of 400 µs. The message gives both in µs and names the
    // smallest histogram that would do.
    const ProcessResult refused =
        survey({"--programs", "cyclictest", "--limit", "0.5ms", "--latency-histogram", "400"},
               "/usr/bin:/bin");
    EXPECT_EQ(refused.exitStatus, 2);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, "rtsurvey: --limit 500 µs is beyond --latency-histogram 400 µs: raise "
                           "--latency-histogram to at least 500\n");
}

// A survey file that could not be written leaves the journal; recover makes from it the
// too-few-samples warning the survey gave, with the time more cyclictest needs, which
// it can tell only from the CPUs and the interval the journal's first line holds.
TEST_F(LatencySurvey, RecoverGivesTheTooFewSamplesWarningTheSurveyGave)
{
    REQUIRE_CYCLICTEST_AS_ROOT();
    const std::string journal = (scratch / "s.journal").string();
    // Quiet, so that its standard error holds its warnings once, at its end.
    const ProcessResult lost =
        survey({"-q", "-n", "1", "--programs", "cyclictest", "--latency-duration", "1", "--json",
                "/dev/full", "--journal", journal},
               "/usr/bin:/bin");
    ASSERT_EQ(lost.exitStatus, 4) << lost.err;
    const std::string file = (scratch / "r.json").string();
    const ProcessResult recovered =
        runProcess({kSurvey, "recover", journal, "--json", file}, timeLimited(kTimeLimit));
    ASSERT_EQ(recovered.exitStatus, 0) << recovered.err;
    std::string message;
    const json document = json::parse(readFile(file));
    for (const json &warning : document.at("warnings")) {
        if (warning.at("id") == "too-few-samples") {
            message = warning.at("message").get<std::string>();
        }
    }
    // If recover gave no such warning, message is still empty and this check fails.
    EXPECT_NE(message.find(" s more on "), std::string::npos) << message;
    EXPECT_NE(lost.err.find("warning: " + message + "\n"), std::string::npos) << lost.err;
    // And every other warning as the survey gave it, in its order: those over the
    // context with what the adapters know (cyclictest pins its own threads), and those
    // over the runs.
    const auto warningLines = [](const std::string &text) {
        std::string lines;
        // Takes the text from the word itself to the end of its line, newline included, so
        // whatever else the two commands print does not enter the comparison.
        for (std::size_t at = text.find("warning: "); at != std::string::npos;
             at = text.find("warning: ", at + 1)) {
            lines += text.substr(at, text.find('\n', at) - at + 1);
        }
        return lines;
    };
    // Comparing the joined text checks the warnings' wording, number and order at once.
    EXPECT_EQ(warningLines(recovered.err), warningLines(lost.err));
}

TEST_F(LatencySurvey, UnprivilegedIsNotPermittedOnceAndTheOthersComplete)
{
    REQUIRE_CYCLICTEST_AS_ROOT();
    // The survey runs as another user here, so the programs are copied into the folder opened to
    // it in SetUp(). copy_file keeps the permission bits, so the copies stay executable.
    for (const char *program : {"rtsurvey", "cyclemeter"}) {
        fs::copy_file(kBinDir + "/" + program, scratch / program);
    }
    // setpriv changes to user and group 4242 without extra groups or inheritable capabilities, and
    // prlimit sets the real-time priority limit to 0. Both are needed: a nonzero limit would let
    // even an ordinary user select SCHED_FIFO.
    const ProcessResult r =
        survey({"-n", "2", "--programs", "cyclemeter,cyclictest", "--latency-duration", "1",
                "--bindir", scratch.path().string(), "--json", "-"},
               "/usr/bin:/bin",
               {"setpriv", "--reuid=4242", "--regid=4242", "--clear-groups", "--inh-caps=-all",
                "prlimit", "--rtprio=0"});
    EXPECT_EQ(r.exitStatus, 1) << r.err;
    const json document = json::parse(r.out);
    const json &runs = document.at("programs").at(1).at("runs");
    ASSERT_EQ(runs.size(), 2U);
    // The first run was really started, and has cyclictest's exit code and message. The second
    // takes over the status without being started, which its null wall time shows.
    EXPECT_EQ(runs.at(0).at("status"), "not-permitted");
    EXPECT_EQ(runs.at(0).at("exit_code"), 1);
    EXPECT_EQ(runs.at(0).at("error"), "SCHED_FIFO refused: Unable to change scheduling policy!");
    EXPECT_EQ(runs.at(1).at("status"), "not-permitted");
    EXPECT_TRUE(runs.at(1).at("wall_s").is_null());
    for (const json &run : document.at("programs").at(0).at("runs")) {
        EXPECT_EQ(run.at("status"), "ok");
    }
    // Two runs were refused but the user is told once, with the ways to get the privilege that are
    // looked for next.
    EXPECT_EQ(count(r.err, "rtsurvey: cyclictest may not select SCHED_FIFO"), 1U) << r.err;
    for (const std::string &way : {std::string("as root"), std::string("/etc/security/limits.conf"),
                                   "setcap cap_sys_nice+ep " + kCyclictest}) {
        EXPECT_NE(r.err.find(way), std::string::npos) << way << " in " << r.err;
    }
    EXPECT_TRUE(temporaryIsEmpty()) << "the run file was left behind";
}

TEST_F(LatencySurvey, WithoutCyclictestTheDefaultSaysSoOnceAndGoesOn)
{
    // An empty folder as the whole PATH makes cyclictest impossible to find, whatever the machine
    // has installed.
    const std::string empty = (scratch / "nothing").string();
    fs::create_directory(empty);
    const ProcessResult r =
        survey({"-n", "1", "--programs", "cyclemeter", "--bindir", kBinDir, "--json", "-"}, empty);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(r.err.find("cyclictest"), std::string::npos) << "not asked for: " << r.err;

    const ProcessResult all = survey({"-n", "1", "--bindir", kBinDir, "--json", "-"}, empty);
    // Rules out a usage error and no more, since the other programs' own results may change the
    // status and are not the subject here.
    EXPECT_NE(all.exitStatus, 2) << all.err;
    EXPECT_EQ(count(all.err, "rtsurvey: cyclictest not found on PATH: wake-up latency is not "
                             "measured (install the rt-tests package for it)\n"),
              1U)
        << all.err;
    // The default set of four without cyclictest.
    EXPECT_EQ(json::parse(all.out).at("programs").size(), 3U);
}

TEST_F(LatencySurvey, AskedForWithoutCyclictestIsAUsageError)
{
    const std::string empty = (scratch / "nothing").string();
    fs::create_directory(empty);
    // Asking for cyclictest by name turns its absence into an error, where the default set goes on
    // with a message.
    const ProcessResult asked =
        survey({"--programs", "cyclictest", "--json", (scratch / "s.json").string()}, empty);
    EXPECT_EQ(asked.exitStatus, 2);
    EXPECT_EQ(asked.err,
              "rtsurvey: cyclictest not found on PATH (it comes with the rt-tests package)\n");
    // With --cyclictest the given path is the one checked, so the message names that path and says
    // nothing of PATH.
    const ProcessResult given =
        survey({"--cyclictest", empty + "/cyclictest", "--programs", "cyclictest"}, empty);
    EXPECT_EQ(given.exitStatus, 2);
    EXPECT_EQ(given.err, "rtsurvey: --cyclictest \"" + empty +
                             "/cyclictest\": no executable file there (cyclictest comes with "
                             "the rt-tests package)\n");
    // Both refusals come before any output is made: no survey file, and nothing in the temporary
    // folder.
    EXPECT_FALSE(fs::exists(scratch / "s.json"));
    EXPECT_TRUE(temporaryIsEmpty());
}

} // namespace
