// SPDX-License-Identifier: MIT
// Tests of the survey's runner: where a program is found, and how each way a run can
// end is recorded. (The child-process runner it uses is tested in process_test.)
#include "pathsearch.h"
#include "runner.h"
#include "scratchfolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>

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

class ClassifyRun : public testing::TestWithParam<ClassifyCase> {};

TEST_P(ClassifyRun, RecordsHowTheRunEnded)
{
    const ClassifyCase &c = GetParam();
    const rtsurvey::RunResult run = rtsurvey::classifyRun(c.program, 3, c.process, 60.0, 2.0e9);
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
                     RunStatus::Failed, "wrote more than 1024 KiB of output, so stopped"}),
    [](const testing::TestParamInfo<ClassifyCase> &param) {
        return std::string(param.param.name);
    });

TEST(ClassifyRunOk, TakesTheMetricsFromTheReport)
{
    const rtsurvey::RunResult run = rtsurvey::classifyRun(
        "cyclemeter", 1, exited(0, fixture("cyclemeter-defaults.txt"), ""), 60.0, std::nullopt);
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
    const rtsurvey::RunResult run = rtsurvey::classifyRun("fifoprobe", 1, process, 60.0, 2.0e9);
    EXPECT_EQ(run.status, RunStatus::Failed);
    EXPECT_EQ(run.error, process.startError);
}

} // namespace
