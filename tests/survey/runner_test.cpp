// SPDX-License-Identifier: MIT
// Tests of the survey's runner: where a program is found, how each way a run can end
// is recorded, and the survey's loop through its seam: made children on a made clock
// (each run takes the seconds its result says), so that the repetition order,
// --duration, the stop, the refusals and every failure are tested in microseconds
// without a process. (The real child runner is tested in process_test.)
#include "cyclictest.h"
#include "pathsearch.h"
#include "runner.h"
#include "scratchfolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <array>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using rtsurvey::RunStatus;

std::string fixture(const std::string &name)
{
    std::ifstream in(std::string(RTC_SURVEY_FIXTURES) + "/reports/" + name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Three folders: the one named by --bindir, the one beside rtsurvey, and one on
// PATH; each holds some of the programs, some of them not executable.
class FindProgram : public testing::Test {
protected:
    testsupport::ScratchFolder scratch{"rtsurvey-runner"};
    std::string bindir = (scratch / "bindir").string();
    std::string beside = (scratch / "beside").string();
    std::string onPath = (scratch / "onpath").string();

    void SetUp() override
    {
        for (const std::string &folder : {bindir, beside, onPath}) {
            fs::create_directory(folder);
        }
        program(bindir, "cyclemeter", 0755);
        program(beside, "cyclemeter", 0755);
        program(beside, "fifoprobe", 0644); // not executable
        program(onPath, "fifoprobe", 0755);
        program(onPath, "cyclemeter32", 0755);
        fs::create_directory(beside + "/cyclemeter32"); // a folder, not a program
    }
    static void program(const std::string &folder, const std::string &name, mode_t mode)
    {
        const std::string path = folder + "/" + name;
        std::ofstream(path) << "#!/bin/sh\n";
        chmod(path.c_str(), mode);
    }
    std::optional<std::string> find(const std::string &name,
                                    const std::optional<std::string> &given,
                                    const std::string &path) const
    {
        return rtsurvey::findProgram(name, given, beside, path);
    }
};

TEST_F(FindProgram, TakesTheBindirAloneWhenOneIsGiven)
{
    EXPECT_EQ(find("cyclemeter", bindir, onPath), bindir + "/cyclemeter");
    // Not in the bindir: neither the folder beside rtsurvey nor PATH is looked at.
    EXPECT_EQ(find("fifoprobe", bindir, onPath), std::nullopt);
    EXPECT_EQ(find("cyclemeter", std::string(), onPath), std::nullopt);
}

TEST_F(FindProgram, TakesTheFolderBesideRtsurveyBeforePath)
{
    EXPECT_EQ(find("cyclemeter", std::nullopt, onPath), beside + "/cyclemeter");
}

TEST_F(FindProgram, PassesOverWhatCannotBeRunToPath)
{
    // beside/fifoprobe is not executable, beside/cyclemeter32 is a folder.
    EXPECT_EQ(find("fifoprobe", std::nullopt, onPath), onPath + "/fifoprobe");
    EXPECT_EQ(find("cyclemeter32", std::nullopt, "/nonexistent:" + onPath + "/"),
              onPath + "/cyclemeter32");
    EXPECT_EQ(find("cyclemeter32", std::nullopt, "/nonexistent"), std::nullopt);
}

TEST_F(FindProgram, TakesAnEmptyEntryOfPathAsTheCurrentFolder)
{
    const fs::path was = fs::current_path();
    fs::current_path(onPath);
    for (const std::string &path : {std::string(""), std::string("/nonexistent:"),
                                    std::string(":/nonexistent"), std::string("/a::/b")}) {
        EXPECT_EQ(rtsurvey::searchPath("fifoprobe", path), "./fifoprobe") << path;
    }
    fs::current_path(was);
}

struct ClassifyCase {
    const char *name;
    std::string program;
    ProcessResult process;
    RunStatus status;
    std::optional<std::string> error; // null: no error; "*": any error
};

void PrintTo(const ClassifyCase &c, std::ostream *out) // NOLINT(readability-identifier-naming)
{
    *out << c.name;
}

ProcessResult exited(int status, std::string out, std::string err)
{
    ProcessResult process;
    process.exitStatus = status;
    process.out = std::move(out);
    process.err = std::move(err);
    process.wallSeconds = 1.25;
    return process;
}

ProcessResult withFlag(ProcessResult process, bool ProcessResult::*flag)
{
    process.*flag = true;
    return process;
}

ProcessResult signalled(int signal)
{
    ProcessResult process = exited(-1, "", "");
    process.signal = signal;
    return process;
}

rtsurvey::RunResult classify(const std::string &program, int repetition,
                             const ProcessResult &process, std::optional<double> kernelTscHz)
{
    rtsurvey::RunInputs inputs;
    inputs.executable = "/bin/" + program;
    inputs.kernelTscHz = kernelTscHz;
    return rtsurvey::classifyRun(rtsurvey::adapterOf(program), repetition, process, inputs, SIGINT)
        .run;
}

class ClassifyRun : public testing::TestWithParam<ClassifyCase> {};

TEST_P(ClassifyRun, RecordsHowTheRunEnded)
{
    const ClassifyCase &c = GetParam();
    const rtsurvey::RunResult run = classify(c.program, 3, c.process, 2.0e9);
    EXPECT_EQ(run.status, c.status);
    if (c.error == "*") {
        EXPECT_TRUE(run.error.has_value());
    } else {
        EXPECT_EQ(run.error, c.error);
    }
    EXPECT_EQ(run.repetition, 3);
    EXPECT_EQ(run.wallSeconds, c.process.wallSeconds);
    if (c.process.signal != 0) {
        EXPECT_EQ(run.signal, c.process.signal);
        EXPECT_EQ(run.exitCode, std::nullopt);
    } else {
        EXPECT_EQ(run.exitCode, c.process.exitStatus);
        EXPECT_EQ(run.signal, std::nullopt);
    }
    // Every metric of the program, each with a value only when the run is ok.
    ASSERT_EQ(run.metrics.size(), rtsurvey::metricsOf(c.program).size());
    for (const auto &[name, value] : run.metrics) {
        if (run.status != RunStatus::Ok) {
            EXPECT_EQ(value, std::nullopt) << name;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Runner, ClassifyRun,
    testing::Values(
        ClassifyCase{"Ok", "cyclemeter", exited(0, fixture("cyclemeter-defaults.txt"), ""),
                     RunStatus::Ok, std::nullopt},
        ClassifyCase{"ExitStatusWithTheFirstLineSaid", "cyclemeter",
                     exited(3, "", "\n  \nno counter here\nmore\n"), RunStatus::Failed,
                     "exit status 3: no counter here"},
        ClassifyCase{"ExitStatusWithNothingSaid", "cyclemeter32", exited(1, "", ""),
                     RunStatus::Failed, "exit status 1"},
        ClassifyCase{"ReportThatDoesNotRead", "fifoprobe", exited(0, "Using defaults\n", ""),
                     RunStatus::Failed, "*"},
        ClassifyCase{
            "SchedFifoRefused", "fifoprobe",
            exited(255, fixture("fifoprobe-not-permitted.txt"), "Operation not permitted\n"),
            RunStatus::NotPermitted, "SCHED_FIFO refused: Operation not permitted"},
        // Only exit status 255 is the refused switch; the same words otherwise fail.
        ClassifyCase{"SameWordsWithAnotherStatus", "fifoprobe",
                     exited(1, "", "Operation not permitted\n"), RunStatus::Failed,
                     "exit status 1: Operation not permitted"},
        ClassifyCase{"RefusalIsFifoprobesAlone", "cyclemeter",
                     exited(255, "", "Operation not permitted\n"), RunStatus::Failed,
                     "exit status 255: Operation not permitted"},
        ClassifyCase{"TimedOut", "cyclemeter",
                     withFlag(signalled(SIGKILL), &ProcessResult::timedOut), RunStatus::TimedOut,
                     "still running after 60 s, so killed"},
        ClassifyCase{"KilledBySignal", "fifoprobe", signalled(SIGSEGV), RunStatus::Killed,
                     "ended by signal 11 (Segmentation fault)"},
        ClassifyCase{"OutputPastTheLimit", "cyclemeter",
                     withFlag(signalled(SIGKILL), &ProcessResult::outputLimitReached),
                     RunStatus::Failed, "wrote more than 1024 KiB of output, so stopped"},
        ClassifyCase{"StoppedWithTheSurvey", "cyclemeter",
                     withFlag(signalled(SIGKILL), &ProcessResult::interrupted), RunStatus::Killed,
                     "stopped: the survey was interrupted by SIGINT"},
        ClassifyCase{"CyclictestRefused", "cyclictest",
                     exited(1, "",
                            "WARN: distance is ignored\nUnable to change scheduling "
                            "policy!\nProbably missing capabilities\n"),
                     RunStatus::NotPermitted,
                     "SCHED_FIFO refused: Unable to change scheduling policy!"},
        // Its warning about an option it is given on purpose is passed over.
        ClassifyCase{"CyclictestFailedAfterItsWarning", "cyclictest",
                     exited(2, "", "WARN: distance is ignored\nno such CPU\n"), RunStatus::Failed,
                     "exit status 2: no such CPU"},
        ClassifyCase{"OthersKeepAWarningLine", "fifoprobe", exited(2, "", "WARN: something\n"),
                     RunStatus::Failed, "exit status 2: WARN: something"}),
    [](const testing::TestParamInfo<ClassifyCase> &param) {
        return std::string(param.param.name);
    });

TEST(ClassifyRunOk, TakesTheMetricsFromTheReport)
{
    const rtsurvey::RunResult run =
        classify("cyclemeter", 1, exited(0, fixture("cyclemeter-defaults.txt"), ""), std::nullopt);
    ASSERT_EQ(run.status, RunStatus::Ok);
    EXPECT_TRUE(run.metrics.at("cycles").has_value());
    EXPECT_TRUE(run.metrics.at("cpi").has_value());
    // The kernel's counter rate is unknown: the calibration's error cannot be known.
    EXPECT_EQ(run.metrics.at("calibration_ppm"), std::nullopt);
}

TEST(ClassifyRunStart, AFailedStartIsFailedWithTheCallNamed)
{
    ProcessResult process = exited(127, "", "execv(\"/x\"): No such file or directory\n");
    process.startError = "execv(\"/x\"): No such file or directory";
    const rtsurvey::RunResult run = classify("fifoprobe", 1, process, 2.0e9);
    EXPECT_EQ(run.status, RunStatus::Failed);
    EXPECT_EQ(run.error, process.startError);
}

// A run the survey's stop asked to end. cyclictest is asked with SIGINT and keeps
// what it measured when it ends by itself with its file written: ok, cut short, its
// missed wake-ups over the time it ran. Every other ending of it, and any stopped run
// of a program that is killed, is a killed run with the stop named.
struct CutShortCase {
    const char *name;
    std::string program;
    ProcessResult process;
    bool fileWritten;
    RunStatus status;
    std::optional<std::string> errorBegins; // null: no error
    std::optional<double> missed;           // cyclictest's, when ok
};

ProcessResult stoppedAfter(ProcessResult process, double seconds)
{
    process.interrupted = true;
    process.stoppedAfterSeconds = seconds;
    return process;
}

TEST(ClassifyRunCutShort, KeepsWhatARunEndedOnItsStopWrote)
{
    const std::string stopped = "stopped: the survey was interrupted by SIGINT";
    const std::vector<CutShortCase> cases{
        {"EndedWithItsFile", "cyclictest", stoppedAfter(exited(0, "", ""), 1.5), true,
         RunStatus::Ok, std::nullopt, 1500.0 - 998.0},
        {"EndedWithoutItsFile", "cyclictest", stoppedAfter(exited(0, "", ""), 1.5), false,
         RunStatus::Killed, stopped + "; its report: ", std::nullopt},
        {"KilledByTheSignalAskingItToEnd", "cyclictest", stoppedAfter(signalled(SIGINT), 0.01),
         true, RunStatus::Killed, stopped, std::nullopt},
        {"KilledAfterTheGrace", "cyclictest",
         withFlag(stoppedAfter(signalled(SIGKILL), 1.5), &ProcessResult::stopGraceExceeded), true,
         RunStatus::Killed, stopped, std::nullopt},
        {"EndedWithAFailure", "cyclictest", stoppedAfter(exited(1, "", "no\n"), 1.5), true,
         RunStatus::Killed, stopped, std::nullopt},
        {"TimedOutAsItWasAsked", "cyclictest",
         withFlag(stoppedAfter(exited(0, "", ""), 1.5), &ProcessResult::timedOut), true,
         RunStatus::Killed, stopped, std::nullopt},
        // Its stop is SIGKILL: a report it finished as the stop came is not taken.
        {"AProgramThatIsKilled", "cyclemeter",
         stoppedAfter(exited(0, fixture("cyclemeter-defaults.txt"), ""), 1.5), true,
         RunStatus::Killed, stopped, std::nullopt},
    };
    for (const CutShortCase &c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::ScratchFolder scratch{"rtsurvey-cut"};
        const std::string json = (scratch / "run.json").string();
        std::ofstream(json).close(); // emptied, as before each run
        if (c.fileWritten) {
            fs::copy_file(std::string(RTC_SURVEY_FIXTURES) + "/cyclictest/one-thread.json", json,
                          fs::copy_options::overwrite_existing);
        }
        const rtsurvey::LatencyPlan plan{"/made/cyclictest", {}, {0, 1, ""}, json};
        rtsurvey::RunInputs inputs;
        inputs.executable = "/bin/" + c.program;
        inputs.latency = &plan;
        const rtsurvey::RunResult run =
            rtsurvey::classifyRun(rtsurvey::adapterOf(c.program), 2, c.process, inputs, SIGINT).run;
        EXPECT_EQ(run.status, c.status);
        if (c.errorBegins) {
            ASSERT_TRUE(run.error.has_value());
            EXPECT_EQ(run.error->substr(0, c.errorBegins->size()), *c.errorBegins) << *run.error;
            if (c.errorBegins->size() > stopped.size()) {
                EXPECT_GT(run.error->size(), c.errorBegins->size()) << "the file's error";
            }
        } else {
            EXPECT_EQ(run.error, std::nullopt);
        }
        if (c.status == RunStatus::Ok) {
            ASSERT_TRUE(run.cutShort.has_value());
            EXPECT_EQ(run.cutShort->by, "SIGINT");
            EXPECT_EQ(run.cutShort->afterS, 1.5);
            EXPECT_EQ(run.metrics.at("samples"), 998.0);
            EXPECT_EQ(run.metrics.at("missed"), c.missed);
            EXPECT_TRUE(run.latency.has_value());
        } else {
            EXPECT_FALSE(run.cutShort.has_value());
        }
    }
}

// One made run of a program: what the child gives, and what happens while it runs.
struct MadeRun {
    ProcessResult result;
    int stopDuring = 0;       // a stop signal that comes while it runs
    bool runnerFails = false; // the runner itself fails (std::runtime_error) instead
};

MadeRun ok(const std::string &program)
{
    return {exited(0,
                   fixture(program == "fifoprobe" ? "fifoprobe-defaults.txt"
                                                  : "cyclemeter-defaults.txt"),
                   ""),
            0, false};
}

// The survey's environment made up: each program's runs given in turn (the last one
// again once they are used up), a clock that moves on by each run's wall time, and
// the stop signal a run brings.
class MadeChildren {
public:
    explicit MadeChildren(std::map<std::string, std::vector<MadeRun>> runs) : runs_(std::move(runs))
    {
    }

    rtsurvey::SurveyEnvironment environment()
    {
        return {[this](const std::vector<std::string> &argv, const ProcessOptions &given) {
                    return run(argv, given);
                },
                [this] { return now_; }, [this] { return stop_; }};
    }

    std::vector<std::string> programsCalled() const
    {
        std::vector<std::string> names;
        for (const auto &argv : calls) {
            names.push_back(fs::path(argv.front()).filename().string());
        }
        return names;
    }

    std::vector<std::vector<std::string>> calls;
    std::vector<ProcessOptions> options;
    // Called as each run is made, before it ends (to look at what it was given).
    std::function<void(const std::vector<std::string> &argv)> onRun;

private:
    ProcessResult run(const std::vector<std::string> &argv, const ProcessOptions &given)
    {
        calls.push_back(argv);
        options.push_back(given);
        if (onRun) {
            onRun(argv);
        }
        const std::string name = fs::path(argv.front()).filename().string();
        std::vector<MadeRun> &made = runs_.count(name) != 0 ? runs_[name] : runs_["*"];
        const MadeRun run = made.size() > 1 ? made.front() : made.at(0);
        if (made.size() > 1) {
            made.erase(made.begin());
        }
        now_ += run.result.wallSeconds;
        if (run.stopDuring != 0) {
            stop_ = run.stopDuring;
        }
        if (run.runnerFails) {
            throw std::runtime_error("clone: Resource temporarily unavailable");
        }
        return run.result;
    }

    std::map<std::string, std::vector<MadeRun>> runs_;
    double now_ = 1000.0;
    int stop_ = 0;
};

rtsurvey::SurveyPlan planOf(std::vector<std::string> programs, std::optional<int> repetitions)
{
    rtsurvey::SurveyPlan plan;
    for (const std::string &name : programs) {
        plan.executables.push_back("/made/" + name);
    }
    plan.programs = std::move(programs);
    plan.repetitions = repetitions;
    return plan;
}

// Each run as recorded, in the order recorded: "program repetition status[: error]".
std::vector<std::string> recorded(const rtsurvey::SurveyPlan &plan,
                                  const rtsurvey::SurveyRuns &runs)
{
    std::vector<std::string> lines;
    std::size_t longest = 0;
    for (const auto &program : runs.programs) {
        longest = std::max(longest, program.runs.size());
    }
    for (std::size_t r = 0; r < longest; ++r) {
        for (std::size_t p = 0; p < runs.programs.size(); ++p) {
            if (r < runs.programs[p].runs.size()) {
                const rtsurvey::RunResult &run = runs.programs[p].runs[r];
                lines.push_back(plan.programs[p] + " " + std::to_string(run.repetition) + " " +
                                std::string(rtsurvey::toString(run.status)) +
                                (run.error ? ": " + *run.error : std::string()));
            }
        }
    }
    return lines;
}

struct LoopCase {
    const char *name;
    std::vector<std::string> programs;
    std::optional<int> repetitions;
    std::optional<double> durationSeconds;
    std::map<std::string, std::vector<MadeRun>> made; // by program; "*": any other
    std::vector<std::string> called;                  // the programs run, in order
    std::vector<std::string> runs;                    // as recorded()
};

void PrintTo(const LoopCase &c, std::ostream *out) // NOLINT(readability-identifier-naming)
{
    *out << c.name;
}

MadeRun failing(ProcessResult result)
{
    return {std::move(result), 0, false};
}

ProcessResult startFailed()
{
    ProcessResult process = exited(127, "", "execv(\"/made/cyclemeter\"): Permission denied\n");
    process.startError = "execv(\"/made/cyclemeter\"): Permission denied";
    return process;
}

ProcessResult refused()
{
    return exited(255, fixture("fifoprobe-not-permitted.txt"), "Operation not permitted\n");
}

const std::vector<std::string> kBoth{"cyclemeter", "fifoprobe"};

const LoopCase kLoopCases[] = {
    {"EachRepetitionRunsEveryProgramInOrder",
     kBoth,
     3,
     std::nullopt,
     {{"cyclemeter", {ok("cyclemeter")}}, {"fifoprobe", {ok("fifoprobe")}}},
     {"cyclemeter", "fifoprobe", "cyclemeter", "fifoprobe", "cyclemeter", "fifoprobe"},
     {"cyclemeter 1 ok", "fifoprobe 1 ok", "cyclemeter 2 ok", "fifoprobe 2 ok", "cyclemeter 3 ok",
      "fifoprobe 3 ok"}},
    // Each run takes 1.25 s: the second repetition begins at 2.5 s, before 3 s are up,
    // and is finished; the third would begin at 5 s.
    {"TheDurationEndsTheRepetitionsBegun",
     kBoth,
     std::nullopt,
     3.0,
     {{"cyclemeter", {ok("cyclemeter")}}, {"fifoprobe", {ok("fifoprobe")}}},
     {"cyclemeter", "fifoprobe", "cyclemeter", "fifoprobe"},
     {"cyclemeter 1 ok", "fifoprobe 1 ok", "cyclemeter 2 ok", "fifoprobe 2 ok"}},
    // Up at the very moment the next repetition would begin: it is not begun.
    {"TheDurationUpAtARepetitionsStart",
     kBoth,
     std::nullopt,
     2.5,
     {{"*", {ok("cyclemeter")}}, {"fifoprobe", {ok("fifoprobe")}}},
     {"cyclemeter", "fifoprobe"},
     {"cyclemeter 1 ok", "fifoprobe 1 ok"}},
    {"TheRepetitionsEndBeforeTheDuration",
     {"cyclemeter"},
     2,
     3600.0,
     {{"*", {ok("cyclemeter")}}},
     {"cyclemeter", "cyclemeter"},
     {"cyclemeter 1 ok", "cyclemeter 2 ok"}},
    // The stop ends the run in progress (the child runner says interrupted) and no
    // run is made after it.
    {"AStopEndsTheSurvey",
     kBoth,
     3,
     std::nullopt,
     {{"cyclemeter", {ok("cyclemeter")}},
      {"fifoprobe", {{withFlag(signalled(SIGKILL), &ProcessResult::interrupted), SIGTERM, false}}}},
     {"cyclemeter", "fifoprobe"},
     {"cyclemeter 1 ok", "fifoprobe 1 killed: stopped: the survey was interrupted by SIGTERM"}},
    {"ARefusalOfSchedFifoEndsThatProgramsRuns",
     kBoth,
     3,
     std::nullopt,
     {{"cyclemeter", {ok("cyclemeter")}}, {"fifoprobe", {failing(refused())}}},
     {"cyclemeter", "fifoprobe", "cyclemeter", "cyclemeter"},
     {"cyclemeter 1 ok", "fifoprobe 1 not-permitted: SCHED_FIFO refused: Operation not permitted",
      "cyclemeter 2 ok",
      "fifoprobe 2 not-permitted: not run: SCHED_FIFO was refused in repetition 1",
      "cyclemeter 3 ok",
      "fifoprobe 3 not-permitted: not run: SCHED_FIFO was refused in repetition 1"}},
    {"ARefusalLaterIsNamedByItsRepetition",
     {"fifoprobe"},
     3,
     std::nullopt,
     {{"fifoprobe", {ok("fifoprobe"), failing(refused())}}},
     {"fifoprobe", "fifoprobe"},
     {"fifoprobe 1 ok", "fifoprobe 2 not-permitted: SCHED_FIFO refused: Operation not permitted",
      "fifoprobe 3 not-permitted: not run: SCHED_FIFO was refused in repetition 2"}},
    // Each failure is that run's alone: the next run is made and recorded.
    {"AFailedStart",
     {"cyclemeter"},
     2,
     std::nullopt,
     {{"cyclemeter", {failing(startFailed()), ok("cyclemeter")}}},
     {"cyclemeter", "cyclemeter"},
     {"cyclemeter 1 failed: execv(\"/made/cyclemeter\"): Permission denied", "cyclemeter 2 ok"}},
    {"ARunTimedOut",
     {"cyclemeter"},
     2,
     std::nullopt,
     {{"cyclemeter",
       {failing(withFlag(signalled(SIGKILL), &ProcessResult::timedOut)), ok("cyclemeter")}}},
     {"cyclemeter", "cyclemeter"},
     {"cyclemeter 1 timed-out: still running after 60 s, so killed", "cyclemeter 2 ok"}},
    {"ARunKilledByASignal",
     {"cyclemeter"},
     2,
     std::nullopt,
     {{"cyclemeter", {failing(signalled(SIGKILL)), ok("cyclemeter")}}},
     {"cyclemeter", "cyclemeter"},
     {"cyclemeter 1 killed: ended by signal 9 (Killed)", "cyclemeter 2 ok"}},
    {"ARunPastTheOutputLimit",
     {"cyclemeter"},
     2,
     std::nullopt,
     {{"cyclemeter",
       {failing(withFlag(signalled(SIGKILL), &ProcessResult::outputLimitReached)),
        ok("cyclemeter")}}},
     {"cyclemeter", "cyclemeter"},
     {"cyclemeter 1 failed: wrote more than 1024 KiB of output, so stopped", "cyclemeter 2 ok"}},
    {"ARunsExitStatus",
     {"cyclemeter"},
     2,
     std::nullopt,
     {{"cyclemeter", {failing(exited(4, "", "no counter\n")), ok("cyclemeter")}}},
     {"cyclemeter", "cyclemeter"},
     {"cyclemeter 1 failed: exit status 4: no counter", "cyclemeter 2 ok"}},
    {"AReportThatDoesNotRead",
     {"cyclemeter"},
     2,
     std::nullopt,
     {{"cyclemeter", {failing(exited(0, "Cycle Count=x\n", "")), ok("cyclemeter")}}},
     {"cyclemeter", "cyclemeter"},
     {"cyclemeter 1 failed: line 1 \"Cycle Count=x\": expected the calibration line \"Cycle "
      "Count=N\"",
      "cyclemeter 2 ok"}},
    // The runner itself failing loses that run alone.
    {"TheRunnerItselfFails",
     kBoth,
     2,
     std::nullopt,
     {{"cyclemeter", {{exited(0, "", ""), 0, true}, ok("cyclemeter")}},
      {"fifoprobe", {ok("fifoprobe")}}},
     {"cyclemeter", "fifoprobe", "cyclemeter", "fifoprobe"},
     {"cyclemeter 1 failed: clone: Resource temporarily unavailable", "fifoprobe 1 ok",
      "cyclemeter 2 ok", "fifoprobe 2 ok"}},
};

class SurveyLoop : public testing::TestWithParam<LoopCase> {};

TEST_P(SurveyLoop, RunsAndRecordsAsMade)
{
    const LoopCase &c = GetParam();
    rtsurvey::SurveyPlan plan = planOf(c.programs, c.repetitions);
    plan.durationSeconds = c.durationSeconds;
    MadeChildren children(c.made);
    const rtsurvey::SurveyRuns runs = rtsurvey::runSurvey(plan, {}, children.environment());
    EXPECT_EQ(children.programsCalled(), c.called);
    EXPECT_EQ(recorded(plan, runs), c.runs);
    for (const auto &program : runs.programs) {
        for (const auto &run : program.runs) {
            EXPECT_EQ(run.metrics.size(), rtsurvey::metricsOf(program.name).size());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Runner, SurveyLoop, testing::ValuesIn(kLoopCases),
                         [](const testing::TestParamInfo<LoopCase> &param) {
                             return std::string(param.param.name);
                         });

TEST(SurveyLoopHooks, AreToldEachRunInTurn)
{
    rtsurvey::SurveyPlan plan = planOf(kBoth, 2);
    MadeChildren children(
        {{"cyclemeter", {ok("cyclemeter")}}, {"fifoprobe", {failing(refused())}}});
    std::vector<std::string> told;
    rtsurvey::RunHooks hooks;
    hooks.starting = [&told](std::size_t done, std::optional<std::size_t> total,
                             std::string_view program) {
        told.push_back("starting " + std::to_string(done) + "/" +
                       (total ? std::to_string(*total) : "?") + " " + std::string(program));
    };
    hooks.schedFifoRefused = [&told](std::string_view program, const rtsurvey::RunResult &run) {
        told.push_back("refused " + std::string(program) + " " + run.error.value_or(""));
    };
    hooks.finished = [&told](rtsurvey::RunResult &run) {
        told.push_back("finished " + std::to_string(run.repetition));
        run.loadRunning = true;
    };
    std::vector<bool> loadRunning;
    hooks.record = [&told, &loadRunning](std::size_t p, const rtsurvey::RunResult &run) {
        told.push_back("record " + std::to_string(p));
        loadRunning.push_back(run.loadRunning.value_or(false));
        return true;
    };
    const rtsurvey::SurveyRuns runs = rtsurvey::runSurvey(plan, hooks, children.environment());
    // A run not made (fifoprobe's second) is neither started nor finished, only recorded.
    EXPECT_EQ(told,
              (std::vector<std::string>{
                  "starting 0/4 cyclemeter", "finished 1", "record 0", "starting 1/4 fifoprobe",
                  "refused fifoprobe SCHED_FIFO refused: Operation not permitted", "finished 1",
                  "record 1", "starting 2/4 cyclemeter", "finished 2", "record 0", "record 1"}));
    EXPECT_EQ(loadRunning, (std::vector<bool>{true, true, true, false}));
    // The runs went to the hook alone.
    EXPECT_TRUE(runs.programs[0].runs.empty());
    EXPECT_TRUE(runs.programs[1].runs.empty());
}

TEST(SurveyLoopHooks, NoTotalWhenOnlyTheDurationBoundsIt)
{
    rtsurvey::SurveyPlan plan = planOf({"cyclemeter"}, std::nullopt);
    plan.durationSeconds = 2.0;
    MadeChildren children({{"*", {ok("cyclemeter")}}});
    std::vector<std::string> told;
    rtsurvey::RunHooks hooks;
    hooks.starting = [&told](std::size_t done, std::optional<std::size_t> total,
                             std::string_view /*program*/) {
        told.push_back(std::to_string(done) + (total ? "/" + std::to_string(*total) : ""));
    };
    rtsurvey::runSurvey(plan, hooks, children.environment());
    EXPECT_EQ(told, (std::vector<std::string>{"0", "1"}));
}

TEST(SurveyLoopHooks, ARecordRefusedMakesNoMoreRuns)
{
    rtsurvey::SurveyPlan plan = planOf(kBoth, 5);
    MadeChildren children({{"cyclemeter", {ok("cyclemeter")}}, {"fifoprobe", {ok("fifoprobe")}}});
    rtsurvey::RunHooks hooks;
    std::size_t records = 0;
    hooks.record = [&records](std::size_t /*p*/, const rtsurvey::RunResult & /*run*/) {
        return ++records < 3;
    };
    rtsurvey::runSurvey(plan, hooks, children.environment());
    EXPECT_EQ(records, 3U);
    EXPECT_EQ(children.calls.size(), 3U);
}

// The sched_fifo_permitted item is fifoprobe's to tell; every refusal is named.
TEST(SurveyLoopSchedFifo, FifoprobeTellsTheItemEveryRefusalIsNamed)
{
    const ProcessResult cyclictestRefused = exited(1, "", "Unable to change scheduling policy!\n");
    struct Case {
        std::vector<std::string> programs;
        std::map<std::string, std::vector<MadeRun>> made;
        std::optional<bool> permitted;
        std::vector<std::string> refused;
    };
    const Case cases[] = {
        {kBoth, {{"*", {ok("cyclemeter")}}, {"fifoprobe", {ok("fifoprobe")}}}, true, {}},
        {kBoth,
         {{"*", {ok("cyclemeter")}}, {"fifoprobe", {failing(refused())}}},
         false,
         {"fifoprobe"}},
        {{"cyclemeter"}, {{"*", {ok("cyclemeter")}}}, std::nullopt, {}},
        {{"fifoprobe", "cyclictest"},
         {{"fifoprobe", {failing(refused())}}, {"cyclictest", {failing(cyclictestRefused)}}},
         false,
         {"fifoprobe", "cyclictest"}},
        {{"cyclictest"},
         {{"cyclictest", {failing(cyclictestRefused)}}},
         std::nullopt,
         {"cyclictest"}},
    };
    for (const Case &c : cases) {
        rtsurvey::SurveyPlan plan = planOf(c.programs, 2);
        const rtsurvey::LatencyPlan latency{
            "/made/cyclictest", {}, {0, 1, "0"}, "/nonexistent/r.json"};
        plan.latency = latency;
        MadeChildren children(c.made);
        const rtsurvey::SurveyRuns runs = rtsurvey::runSurvey(plan, {}, children.environment());
        EXPECT_EQ(runs.schedFifoPermitted, c.permitted) << c.programs.back();
        EXPECT_EQ(runs.schedFifoRefused, c.refused) << c.programs.back();
    }
}

// A refusal before a resumption stands: the program is not run again, its runs are
// recorded as in the survey that was not stopped, and the refusal is not told again.
TEST(SurveyLoopSchedFifo, ARefusalBeforeAResumptionStands)
{
    rtsurvey::SurveyPlan plan = planOf(kBoth, 3);
    plan.firstRepetition = 2;
    plan.runsBefore = 2;
    plan.schedFifoBefore.permitted = false;
    plan.schedFifoBefore.refused = {{"fifoprobe", 1}};
    MadeChildren children({{"*", {ok("cyclemeter")}}, {"fifoprobe", {ok("fifoprobe")}}});
    rtsurvey::RunHooks hooks;
    bool told = false;
    hooks.schedFifoRefused = [&told](std::string_view, const rtsurvey::RunResult &) {
        told = true;
    };
    const rtsurvey::SurveyRuns runs = rtsurvey::runSurvey(plan, hooks, children.environment());
    EXPECT_EQ(children.calls.size(), 2U) << "only cyclemeter is run";
    ASSERT_EQ(runs.programs[1].runs.size(), 2U);
    for (const rtsurvey::RunResult &run : runs.programs[1].runs) {
        EXPECT_EQ(run.status, rtsurvey::RunStatus::NotPermitted);
        EXPECT_EQ(run.error, "not run: SCHED_FIFO was refused in repetition 1");
    }
    EXPECT_EQ(runs.schedFifoPermitted, false);
    EXPECT_EQ(runs.schedFifoRefused, std::vector<std::string>{"fifoprobe"});
    EXPECT_FALSE(told);
}

// --count's argument goes to the project's programs alone, and is recorded for them
// alone; cyclictest is run with its own command line and time limit, and every run
// with the survey's CPU, stop and output bound.
TEST(SurveyLoopCommand, EachProgramIsRunAsItsAdapterSays)
{
    testsupport::ScratchFolder scratch{"rtsurvey-loop"};
    const std::string json = (scratch / "run.json").string();
    rtsurvey::SurveyPlan plan = planOf({"cyclemeter", "cyclictest"}, 1);
    plan.argument = "100";
    plan.cpu = 3;
    plan.timeoutSeconds = 20.0;
    plan.latency = rtsurvey::LatencyPlan{"/made/cyclictest", {30, 500, 2000}, {3, 1, ""}, json};
    MadeChildren children({{"cyclemeter", {ok("cyclemeter")}}, {"cyclictest", {ok("cyclictest")}}});
    const rtsurvey::SurveyRuns runs = rtsurvey::runSurvey(plan, {}, children.environment());
    const std::vector<std::string> cyclictest = rtsurvey::cyclictestCommand(
        "/made/cyclictest", plan.latency->settings, plan.latency->cpus, json);
    ASSERT_EQ(children.calls.size(), 2U);
    EXPECT_EQ(children.calls[0], (std::vector<std::string>{"/made/cyclemeter", "100"}));
    EXPECT_EQ(children.calls[1], cyclictest);
    EXPECT_EQ(children.options[0].timeoutSeconds, 20.0);
    EXPECT_EQ(children.options[1].timeoutSeconds, 50.0);
    // cyclictest is asked to end, so that it writes what it measured; the others are killed.
    EXPECT_EQ(children.options[0].stopSignal, SIGKILL);
    EXPECT_EQ(children.options[1].stopSignal, SIGINT);
    for (const ProcessOptions &options : children.options) {
        EXPECT_EQ(options.cpu, 3);
        EXPECT_TRUE(options.stopOnInterruption);
        EXPECT_EQ(options.outputLimitBytes, rtsurvey::kChildOutputLimitBytes);
    }
    EXPECT_EQ(runs.programs[0].argument, "100");
    EXPECT_EQ(runs.programs[1].argument, std::nullopt);
    EXPECT_TRUE(runs.programs[0].commandLine.empty());
    EXPECT_EQ(runs.programs[1].commandLine, cyclictest);
}

// Before each cyclictest run its file is emptied; after it its figures are read from
// the file and its version kept.
TEST(SurveyLoopCommand, CyclictestsFileIsEmptiedBeforeAndReadAfter)
{
    testsupport::ScratchFolder scratch{"rtsurvey-loop"};
    const std::string json = (scratch / "run.json").string();
    std::ofstream(json) << "{\"stale\": true}";
    rtsurvey::SurveyPlan plan = planOf({"cyclictest"}, 2);
    plan.latency = rtsurvey::LatencyPlan{"/made/cyclictest", {}, {0, 1, ""}, json};
    MadeChildren children({{"cyclictest", {ok("cyclictest"), failing(exited(0, "", ""))}}});
    std::vector<std::uintmax_t> sizesAtStart;
    std::size_t made = 0;
    children.onRun = [&](const std::vector<std::string> & /*argv*/) {
        sizesAtStart.push_back(fs::file_size(json));
        if (made++ == 0) { // the first run writes its file, the second nothing
            fs::copy_file(std::string(RTC_SURVEY_FIXTURES) + "/cyclictest/one-thread.json", json,
                          fs::copy_options::overwrite_existing);
        }
    };
    const rtsurvey::SurveyRuns runs = rtsurvey::runSurvey(plan, {}, children.environment());
    EXPECT_EQ(sizesAtStart, (std::vector<std::uintmax_t>{0, 0}));
    const auto &program = runs.programs.at(0);
    ASSERT_EQ(program.runs.size(), 2U);
    EXPECT_EQ(program.runs[0].status, RunStatus::Ok);
    EXPECT_EQ(program.runs[0].metrics.at("samples"), 998.0);
    ASSERT_TRUE(program.runs[0].latency.has_value());
    EXPECT_EQ(program.runs[0].latency->cpus.size(), 1U);
    EXPECT_EQ(program.version, "2.40");
    // Not the first run's figures again: the empty file does not read.
    EXPECT_EQ(program.runs[1].status, RunStatus::Failed);
    EXPECT_NE(program.runs[1].error.value_or("").find(json), std::string::npos);
    EXPECT_EQ(program.runs[1].metrics.at("samples"), std::nullopt);
}

// A cyclemeter report of that many cycles (its stopTSC, instructions and CPI made to
// agree).
std::string cyclemeterReport(double cycles)
{
    std::string report = fixture("cyclemeter-defaults.txt");
    const auto replace = [&report](const std::string &was, const std::string &now) {
        report.replace(report.find(was), was.size(), now);
    };
    const auto count = static_cast<unsigned long long>(cycles);
    std::array<char, 17> stop{};
    std::snprintf(stop.data(), stop.size(), "%016llx", 0x000001ffa5f16280ULL + count);
    replace("stopTSC =0x000001ffa5f16344", "stopTSC =0x" + std::string(stop.data()));
    replace("Cycle Count=196", "Cycle Count=" + std::to_string(count));
    replace("Inst Count=712", "Inst Count=" + std::to_string(count));
    replace("CPI=0.28", "CPI=1.00");
    return report;
}

// One case of precision_stops.txt (made by precision_stops.py beside it): the made
// cyclemeter runs' cycles in order (null: a failed run), the precision, and the
// repetition at which the rule first holds (null: never within the runs).
struct PrecisionCase {
    std::string name;
    double pct = 0.0;
    std::optional<std::size_t> stop;
    std::vector<std::optional<double>> cycles;
};

std::vector<PrecisionCase> precisionCases()
{
    std::ifstream in(std::string(RTC_SURVEY_FIXTURES) + "/precision_stops.txt");
    std::vector<PrecisionCase> cases;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        PrecisionCase c;
        std::string stop;
        words >> c.name >> c.pct >> stop;
        if (stop != "none") {
            c.stop = std::stoul(stop);
        }
        for (std::string value; words >> value;) {
            c.cycles.push_back(value == "x" ? std::nullopt
                                            : std::optional<double>(std::stod(value)));
        }
        cases.push_back(std::move(c));
    }
    return cases;
}

std::vector<MadeRun> madeCycles(const std::vector<std::optional<double>> &cycles)
{
    std::vector<MadeRun> made;
    for (const std::optional<double> &value : cycles) {
        made.push_back(failing(value ? exited(0, cyclemeterReport(*value), "")
                                     : exited(3, "", "no counter\n")));
    }
    return made;
}

// The survey stops at the first repetition where the rule holds, not one earlier and
// not one later; where it never holds, -n ends it.
TEST(SurveyLoopPrecision, StopsAtTheFirstRepetitionWhereTheRuleHolds)
{
    const std::vector<PrecisionCase> cases = precisionCases();
    ASSERT_EQ(cases.size(), 8U);
    for (const PrecisionCase &c : cases) {
        rtsurvey::SurveyPlan plan = planOf({"cyclemeter"}, static_cast<int>(c.cycles.size()));
        plan.precision.emplace(plan.programs, c.pct);
        MadeChildren children({{"cyclemeter", madeCycles(c.cycles)}});
        std::vector<std::string> told;
        rtsurvey::RunHooks hooks;
        hooks.judged = [&told](const rtsurvey::PrecisionVerdict &verdict) {
            EXPECT_FALSE(verdict.met);
            told.push_back(verdict.widest ? verdict.widest->figure : "?");
        };
        const rtsurvey::SurveyRuns runs = rtsurvey::runSurvey(plan, hooks, children.environment());
        const std::size_t made = c.stop.value_or(c.cycles.size());
        EXPECT_EQ(children.calls.size(), made) << c.name;
        EXPECT_EQ(runs.programs.at(0).runs.size(), made) << c.name;
        EXPECT_EQ(runs.stoppedBy,
                  c.stop ? rtsurvey::StoppedBy::Precision : rtsurvey::StoppedBy::Count)
            << c.name;
        // Told after every repetition but the one that ended the survey.
        EXPECT_EQ(told, std::vector<std::string>(c.stop ? made - 1 : made, "cycles median"))
            << c.name;
    }
}

// What ends a survey asked for a precision it does not reach, and one not asked.
TEST(SurveyLoopPrecision, TheCountTheDurationOrAStopEndsItOtherwise)
{
    struct Case {
        const char *name;
        std::optional<int> repetitions;
        std::optional<double> durationSeconds;
        std::optional<double> pct;
        int stopDuringRun; // a stop signal during this run (0: none)
        std::size_t runs;
        std::optional<rtsurvey::StoppedBy> stoppedBy;
    };
    const Case cases[] = {
        {"TheCountFirst", 4, std::nullopt, 1.0, 0, 4, rtsurvey::StoppedBy::Count},
        // Each run takes 1.25 s: the fifth would begin at 5 s.
        {"TheDurationFirst", std::nullopt, 5.0, 1.0, 0, 4, rtsurvey::StoppedBy::Duration},
        {"ASignal", 10, std::nullopt, 1.0, 3, 3, std::nullopt},
        // Steady from the start, the rule holds at the 6th repetition, where -n also
        // ends the survey: the precision is told.
        {"ThePrecisionAtTheCountsLastRepetition", 6, std::nullopt, 1.0, 0, 6,
         rtsurvey::StoppedBy::Precision},
        {"NotAskedTheCount", 3, std::nullopt, std::nullopt, 0, 3, rtsurvey::StoppedBy::Count},
        {"NotAskedTheDuration", std::nullopt, 2.0, std::nullopt, 0, 2,
         rtsurvey::StoppedBy::Duration},
    };
    for (const Case &c : cases) {
        rtsurvey::SurveyPlan plan = planOf({"cyclemeter"}, c.repetitions);
        plan.durationSeconds = c.durationSeconds;
        if (c.pct) {
            plan.precision.emplace(plan.programs, *c.pct);
        }
        // Spread wide for the cases that must not reach it, steady for the last.
        std::vector<std::optional<double>> cycles{1000, 2000, 1500, 1000, 3000, 1000, 1000};
        if (c.stoppedBy == rtsurvey::StoppedBy::Precision) {
            cycles.assign(7, 1000.0);
        }
        std::vector<MadeRun> made = madeCycles(cycles);
        if (c.stopDuringRun > 0) {
            made[static_cast<std::size_t>(c.stopDuringRun - 1)].stopDuring = SIGINT;
        }
        MadeChildren children({{"cyclemeter", made}});
        const rtsurvey::SurveyRuns runs = rtsurvey::runSurvey(plan, {}, children.environment());
        EXPECT_EQ(runs.programs.at(0).runs.size(), c.runs) << c.name;
        EXPECT_EQ(runs.stoppedBy, c.stoppedBy) << c.name;
    }
}

// A program refused SCHED_FIFO is no longer run, so its figures are left out of the
// rule: the survey stops when cyclemeter's median is known, at 6 repetitions.
TEST(SurveyLoopPrecision, AProgramRefusedIsLeftOut)
{
    rtsurvey::SurveyPlan plan = planOf(kBoth, 20);
    plan.precision.emplace(plan.programs, 1.0);
    MadeChildren children(
        {{"cyclemeter", madeCycles({1000})}, {"fifoprobe", {failing(refused())}}});
    const rtsurvey::SurveyRuns runs = rtsurvey::runSurvey(plan, {}, children.environment());
    EXPECT_EQ(runs.programs.at(0).runs.size(), 6U);
    EXPECT_EQ(runs.programs.at(1).runs.size(), 6U);
    EXPECT_EQ(runs.stoppedBy, rtsurvey::StoppedBy::Precision);
}

// A resumed survey's rule counts the runs made before it: four steady runs before,
// two more make the six that first give the median an interval.
TEST(SurveyLoopPrecision, AResumedSurveyCountsTheRunsBefore)
{
    rtsurvey::SurveyPlan plan = planOf({"cyclemeter"}, 20);
    plan.firstRepetition = 5;
    plan.runsBefore = 4;
    plan.precision.emplace(plan.programs, 1.0);
    rtsurvey::RunResult before;
    before.status = RunStatus::Ok;
    before.metrics = rtsurvey::unknownMetrics("cyclemeter");
    before.metrics["cycles"] = 1000.0;
    for (int r = 1; r <= 4; ++r) {
        before.repetition = r;
        plan.precision->add(0, before);
    }
    MadeChildren children({{"cyclemeter", madeCycles({1000})}});
    const rtsurvey::SurveyRuns runs = rtsurvey::runSurvey(plan, {}, children.environment());
    EXPECT_EQ(children.calls.size(), 2U);
    EXPECT_EQ(runs.stoppedBy, rtsurvey::StoppedBy::Precision);
}

// The warnings that depend on the programs surveyed: not-pinned leaves out the programs
// that pin their own threads, and sched-fifo-not-permitted names every program refused.
struct ProgramWarningCase {
    const char *name;
    std::vector<std::string> programs;
    std::vector<std::string> refused; // the programs whose first run is refused
    nlohmann::json schedFifoPermitted;
    std::vector<std::string> messages; // of not-pinned and sched-fifo-not-permitted
};

void PrintTo(const ProgramWarningCase &c,
             std::ostream *out) // NOLINT(readability-identifier-naming)
{
    *out << c.name;
}

const std::string kUnpinned = "The runs were not pinned to a CPU, so they could move between "
                              "CPUs; survey with --cpu N, on an isolated CPU";

const ProgramWarningCase kProgramWarnings[] = {
    {"TheProjectsProgramsAloneAsEver", kBoth, {}, true, {kUnpinned}},
    {"CyclictestStaysPutTheOthersMayMove",
     {"cyclemeter", "fifoprobe", "cyclictest"},
     {},
     true,
     {"The runs of cyclemeter, fifoprobe were not pinned to a CPU, so they could move between "
      "CPUs (cyclictest ties each of its threads to a CPU itself); survey with --cpu N, on an "
      "isolated CPU"}},
    {"CyclictestAloneIsPinned", {"cyclictest"}, {}, nullptr, {}},
    {"FifoprobeRefused",
     kBoth,
     {"fifoprobe"},
     false,
     {kUnpinned, "fifoprobe may not select SCHED_FIFO, so it was not measured: run as root, "
                 "raise the rtprio limit, or give fifoprobe cap_sys_nice+ep with setcap"}},
    {"BothRefusedAreNamed",
     {"fifoprobe", "cyclictest"},
     {"fifoprobe", "cyclictest"},
     false,
     {"The runs of fifoprobe were not pinned to a CPU, so they could move between CPUs "
      "(cyclictest ties each of its threads to a CPU itself); survey with --cpu N, on an "
      "isolated CPU",
      "fifoprobe and cyclictest may not select SCHED_FIFO, so they were not measured: run as "
      "root, raise the rtprio limit, or give fifoprobe and cyclictest cap_sys_nice+ep with "
      "setcap"}},
    {"CyclictestRefusedAlone",
     {"cyclictest"},
     {"cyclictest"},
     nullptr,
     {"cyclictest may not select SCHED_FIFO, so it was not measured: run as root, raise the "
      "rtprio limit, or give cyclictest cap_sys_nice+ep with setcap"}},
};

class ProgramWarnings : public testing::TestWithParam<ProgramWarningCase> {};

TEST_P(ProgramWarnings, NameThePrograms)
{
    const ProgramWarningCase &c = GetParam();
    rtsurvey::SurveyPlan plan = planOf(c.programs, 1);
    plan.latency = rtsurvey::LatencyPlan{"/made/cyclictest", {}, {0, 1, "0"}, "/nonexistent/r"};
    std::map<std::string, std::vector<MadeRun>> made{{"*", {ok("cyclemeter")}},
                                                     {"fifoprobe", {ok("fifoprobe")}}};
    for (const std::string &name : c.refused) {
        made[name] = {failing(name == "fifoprobe"
                                  ? refused()
                                  : exited(1, "", "Unable to change scheduling policy!\n"))};
    }
    MadeChildren children(made);
    const rtsurvey::SurveyRuns runs = rtsurvey::runSurvey(plan, {}, children.environment());
    rtsurvey::Context context;
    context["pinned_cpu"] = {nullptr, "--cpu"};
    context["sched_fifo_permitted"] = {c.schedFifoPermitted, "fifoprobe runs"};
    std::vector<std::string> messages;
    for (const rtsurvey::Warning &warning :
         rtsurvey::assessContext(context, rtsurvey::surveyedPrograms(runs))) {
        if (warning.id == "not-pinned" || warning.id == "sched-fifo-not-permitted") {
            messages.push_back(warning.message);
        }
    }
    EXPECT_EQ(messages, c.messages);
}

INSTANTIATE_TEST_SUITE_P(Runner, ProgramWarnings, testing::ValuesIn(kProgramWarnings),
                         [](const testing::TestParamInfo<ProgramWarningCase> &param) {
                             return std::string(param.param.name);
                         });

} // namespace
