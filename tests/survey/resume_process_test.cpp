// SPDX-License-Identifier: MIT
// rtsurvey --resume run as a process: a survey stopped by SIGKILL or SIGINT goes on
// to its -n with no repetition made twice; a changed machine or program is refused,
// naming what changed; a journal is read by compare and fleet while its survey runs;
// a cyclictest survey keeps its latency settings, its budget and its label, and each
// CPU's histogram of its runs through the journal, resumed or recovered.
#include "child_limit.h"
#include "cpus.h"
#include "readfile.h"
#include "realtime.h"
#include "scratchfolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const std::string kSurvey = RTSURVEY_PATH;
const std::string kFakes = std::string(RTC_SURVEY_FIXTURES) + "/programs";
const std::string kBinDir = RTC_BIN_DIR;

bool waitUntil(const std::function<bool()> &condition, double seconds = 60.0)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::vector<std::string> linesOf(const std::string &text)
{
    std::vector<std::string> lines;
    std::string::size_type start = 0;
    for (auto newline = text.find('\n'); newline != std::string::npos;
         newline = text.find('\n', start)) {
        lines.push_back(text.substr(start, newline - start));
        start = newline + 1;
    }
    return lines;
}

class Resume : public ::testing::Test {
protected:
    testsupport::ScratchFolder folder{"rtc-resume"};
    std::string bin() const { return folder.path() / "bin"; }
    std::string file(const std::string &name) const { return folder.path() / name; }
    std::string journal() const { return file("s.json.journal"); }

    void SetUp() override
    {
        fs::create_directory(bin());
        // A copy, not a link: the refusal cases change the program's file.
        fs::copy_file(kFakes + "/cyclemeter-slow", bin() + "/cyclemeter");
    }

    std::vector<std::string> surveyArgs(int repetitions) const
    {
        return {kSurvey,      "-n",         std::to_string(repetitions),
                "--programs", "cyclemeter", "--bindir",
                bin(),        "--json",     file("s.json"),
                "-q"};
    }

    // A survey started in its own process group, its stop signals at their defaults.
    pid_t start(const std::vector<std::string> &args) const
    {
        const std::string err = file("survey-stderr.txt");
        const pid_t pid = fork();
        if (pid == 0) {
            setpgid(0, 0);
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            limitForkedChild();
            for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
                ::signal(s, SIG_DFL);
            }
            const int out = open("/dev/null", O_WRONLY);
            const int errFd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(out, STDOUT_FILENO);
            dup2(errFd, STDERR_FILENO);
            std::vector<char *> argv;
            for (const std::string &a : args) {
                argv.push_back(const_cast<char *>(a.c_str()));
            }
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        return pid;
    }

    std::size_t journaledRuns() const
    {
        std::size_t runs = 0;
        for (const std::string &line : linesOf(readFile(journal()))) {
            runs += line.find("\"type\":\"run\"") != std::string::npos ? 1U : 0U;
        }
        return runs;
    }

    // A survey of n runs stopped by the signal once `runs` of them are journaled.
    void stopAfter(int n, std::size_t runs, int signal) const
    {
        const pid_t pid = start(surveyArgs(n));
        ASSERT_TRUE(waitUntil([&] { return fs::exists(journal()) && journaledRuns() >= runs; }));
        kill(pid, signal);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(fs::exists(journal())) << readFile(file("survey-stderr.txt"));
    }

    ProcessResult resume() const { return runChild({kSurvey, "--resume", journal(), "-q"}); }

    // The journal with its header changed by edit.
    void editHeader(const std::function<void(json &)> &edit) const
    {
        std::vector<std::string> lines = linesOf(readFile(journal()));
        json header = json::parse(lines.at(0));
        edit(header);
        lines[0] = header.dump();
        std::ofstream out(journal(), std::ios::trunc);
        for (const std::string &line : lines) {
            out << line << '\n';
        }
    }
};

struct StopCase {
    const char *name;
    int signal;
};

class ResumeAfter : public Resume, public ::testing::WithParamInterface<StopCase> {};

TEST_P(ResumeAfter, ReachesTheOriginalCountWithNoRepetitionTwice)
{
    stopAfter(4, 2, GetParam().signal);
    const std::size_t before = journaledRuns();
    const ProcessResult resumed = resume();
    EXPECT_FALSE(fs::exists(journal())) << "a survey run to its end keeps no journal";
    const json survey = json::parse(readFile(file("s.json")));
    // A SIGINT that falls during a run ends it, and that run is kept as stopped (exit 1
    // for a run not ok); one that falls between runs leaves every run ok.
    std::size_t stopped = 0;
    for (const json &run : survey["programs"][0]["runs"]) {
        if (run["status"] != "ok") {
            EXPECT_EQ(run["status"], "killed") << run;
            EXPECT_EQ(run["error"], "stopped: the survey was interrupted by SIGINT") << run;
            ++stopped;
        }
    }
    EXPECT_LE(stopped, GetParam().signal == SIGINT ? 1U : 0U);
    ASSERT_EQ(resumed.exitStatus, stopped == 0 ? 0 : 1) << resumed.err;
    std::vector<int> repetitions;
    for (const json &run : survey["programs"][0]["runs"]) {
        repetitions.push_back(run["repetition"].get<int>());
    }
    EXPECT_EQ(repetitions, (std::vector<int>{1, 2, 3, 4})) << "journaled before: " << before;
    ASSERT_EQ(survey["resumptions"].size(), 1U);
    EXPECT_GE(survey["resumptions"][0]["gap_s"].get<double>(), 0.0);
    // The survey is the one begun: its start and its command line.
    EXPECT_EQ(survey["command_line"], json(surveyArgs(4)));
    // The runs made once each: the fake logs every run it starts; a run the stop cut
    // short is the one made again only after SIGKILL, which journals nothing of it. One
    // that SIGINT stopped is kept as it was (the fake may not have logged it yet).
    const std::size_t made = linesOf(readFile(bin() + "/runs.log")).size();
    EXPECT_LE(made, 5U);
    EXPECT_GE(made, 4U - stopped);
}

INSTANTIATE_TEST_SUITE_P(Stops, ResumeAfter,
                         ::testing::Values(StopCase{"SIGKILL", SIGKILL},
                                           StopCase{"SIGINT", SIGINT}),
                         [](const auto &param) { return std::string(param.param.name); });

// A cyclictest survey killed after its first run goes on measuring as it was asked:
// the latency priority, policy and CPUs, the budget and the label come back from the
// journal, not as their defaults.
TEST_F(Resume, KeepsTheLatencySettingsTheLimitAndTheLabel)
{
    REQUIRE_CYCLICTEST_AS_ROOT();
    // A CPU this test may run on, wherever the suite is confined.
    const std::string cpu = std::to_string(firstAllowedCpu());
    const std::vector<std::string> args{kSurvey,
                                        "-n",
                                        "3",
                                        "--programs",
                                        "cyclictest",
                                        "--cyclictest",
                                        RTC_TOOL_CYCLICTEST,
                                        "--latency-duration",
                                        "1",
                                        "--latency-priority",
                                        "80",
                                        "--latency-policy",
                                        "rr",
                                        "--latency-cpus",
                                        cpu,
                                        "--latency-histogram",
                                        "1000000",
                                        "--limit",
                                        "1s",
                                        "--label",
                                        "soak",
                                        "--json",
                                        file("s.json"),
                                        "-q"};
    const pid_t pid = start(args);
    ASSERT_TRUE(waitUntil([&] { return fs::exists(journal()) && journaledRuns() >= 1; }));
    kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    const ProcessResult resumed = resume();
    ASSERT_EQ(resumed.exitStatus, 0) << resumed.err;
    const json survey = json::parse(readFile(file("s.json")));
    EXPECT_EQ(survey["label"], "soak");
    EXPECT_EQ(survey["limit"]["limit_s"], 1.0);
    EXPECT_EQ(survey["context"]["latency_priority"]["value"], 80);
    EXPECT_EQ(survey["context"]["latency_policy"]["value"], "rr");
    EXPECT_EQ(survey["context"]["latency_cpus"]["value"], json({firstAllowedCpu()}));
    EXPECT_EQ(survey["programs"][0]["runs"].size(), 3U);
}

// Each run's CPUs' counts, which must add up, bucket by bucket, to the run's histogram.
void expectEachCpusCounts(const json &runs, std::size_t cpus)
{
    for (const json &run : runs) {
        const json &latency = run.at("latency");
        ASSERT_EQ(latency.at("cpus").size(), cpus);
        const json &buckets = latency.at("histogram").at("buckets_us");
        for (std::size_t b = 0; b < buckets.size(); ++b) {
            std::uint64_t sum = 0;
            for (const json &cpu : latency.at("cpus")) {
                ASSERT_EQ(cpu.at("bucket_counts").size(), buckets.size());
                sum += cpu.at("bucket_counts").at(b).get<std::uint64_t>();
            }
            EXPECT_EQ(sum, buckets.at(b).at(1).get<std::uint64_t>()) << b;
        }
    }
}

// A cyclictest survey on two CPUs killed after its first run: each CPU's histogram of
// the run in the journal reaches the file recover writes, and the resumed survey's.
TEST_F(Resume, CarriesEachCpusHistogramThroughTheJournal)
{
    REQUIRE_CYCLICTEST_AS_ROOT();
    const std::vector<int> cpus = allowedCpus();
    if (cpus.size() < 2) {
        GTEST_SKIP() << "two CPUs are needed, and this test may run on " << cpus.size();
    }
    const std::string two = std::to_string(cpus[0]) + "," + std::to_string(cpus[1]);
    const pid_t pid =
        start({kSurvey, "-n", "2", "--programs", "cyclictest", "--cyclictest", RTC_TOOL_CYCLICTEST,
               "--latency-duration", "1", "--latency-cpus", two, "--json", file("s.json"), "-q"});
    ASSERT_TRUE(waitUntil([&] { return fs::exists(journal()) && journaledRuns() >= 1; }));
    kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);

    const ProcessResult recovered =
        runChild({kSurvey, "recover", journal(), "--json", file("recovered.json")});
    ASSERT_EQ(recovered.exitStatus, 0) << recovered.err;
    const json early = json::parse(readFile(file("recovered.json")));
    ASSERT_GE(early["programs"][0]["runs"].size(), 1U);
    expectEachCpusCounts(early["programs"][0]["runs"], 2);

    const ProcessResult resumed = resume();
    ASSERT_EQ(resumed.exitStatus, 0) << resumed.err;
    const json survey = json::parse(readFile(file("s.json")));
    ASSERT_EQ(survey["programs"][0]["runs"].size(), 2U);
    expectEachCpusCounts(survey["programs"][0]["runs"], 2);
    // The first run, from the journal, is the one recover wrote.
    EXPECT_EQ(survey["programs"][0]["runs"][0]["latency"],
              early["programs"][0]["runs"][0]["latency"]);
}

// A survey to a precision, killed after two runs, goes on with --precision from its
// journal: the runs before count, so it stops at the sixth, where the median of the
// fake's steady cycles first has an interval.
TEST_F(Resume, GoesOnToThePrecisionCountingTheRunsBefore)
{
    const std::vector<std::string> args{kSurvey,        "--precision", "1",   "--programs",
                                        "cyclemeter",   "--bindir",    bin(), "--json",
                                        file("s.json"), "-q"};
    const pid_t pid = start(args);
    ASSERT_TRUE(waitUntil([&] { return fs::exists(journal()) && journaledRuns() >= 2; }));
    kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    const ProcessResult resumed = resume();
    ASSERT_EQ(resumed.exitStatus, 0) << resumed.err;
    EXPECT_FALSE(fs::exists(journal()));
    const json survey = json::parse(readFile(file("s.json")));
    EXPECT_EQ(survey["stopped_by"], "precision");
    EXPECT_EQ(survey["precision_pct"], 1.0);
    EXPECT_EQ(survey["programs"][0]["runs"].size(), 6U);
}

struct ChangeCase {
    const char *name;
    std::function<void(json &header, const std::string &program)> change;
    const char *named; // in the refusal
};

class ResumeRefused : public Resume, public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(ResumeRefused, NamesWhatChanged)
{
    stopAfter(3, 1, SIGTERM);
    editHeader([this](json &header) { GetParam().change(header, bin() + "/cyclemeter"); });
    const std::string edited = readFile(journal());
    const ProcessResult resumed = resume();
    EXPECT_EQ(resumed.exitStatus, 2);
    EXPECT_NE(resumed.err.find(GetParam().named), std::string::npos) << resumed.err;
    EXPECT_TRUE(readFile(journal()) == edited) << "a refusal leaves the journal as it was";
}

void setContext(json &header, const char *item, const json &value)
{
    header["survey"]["context"][item]["value"] = value;
}

INSTANTIATE_TEST_SUITE_P(
    Changes, ResumeRefused,
    ::testing::Values(
        ChangeCase{"Host", [](json &h, const std::string &) { setContext(h, "host", "elsewhere"); },
                   "the host (host) changed"},
        ChangeCase{"KernelRelease",
                   [](json &h, const std::string &) { setContext(h, "kernel_release", "5.10.0"); },
                   "the kernel release (kernel_release) changed"},
        ChangeCase{"KernelCmdline",
                   [](json &h, const std::string &) {
                       h["survey"]["context"]["kernel_cmdline"]["value"]["isolcpus"] = "3";
                   },
                   "the kernel's command line (kernel_cmdline) changed"},
        ChangeCase{"CpuModel",
                   [](json &h, const std::string &) { setContext(h, "cpu_model", "Other CPU"); },
                   "the CPU model (cpu_model) changed"},
        ChangeCase{"ProgramSize",
                   [](json &h, const std::string &) {
                       h["program_files"][0]["size"] = h["program_files"][0]["size"].get<int>() + 1;
                   },
                   "the program"},
        ChangeCase{"ProgramRewritten",
                   [](json &, const std::string &program) {
                       std::ofstream(program, std::ios::app) << "# changed\n";
                   },
                   "the program"}),
    [](const auto &param) { return std::string(param.param.name); });

TEST_F(Resume, RefusesAJournalWhoseSurveyRanToItsEnd)
{
    stopAfter(3, 1, SIGTERM);
    std::ofstream(journal(), std::ios::app)
        << R"({"type":"end","how":"complete","signal":null,"ended":"2026-12-21T00:00:00Z","versions":{}})"
        << '\n';
    const ProcessResult resumed = resume();
    EXPECT_EQ(resumed.exitStatus, 2);
    EXPECT_NE(resumed.err.find("ran to its end"), std::string::npos) << resumed.err;
}

TEST_F(Resume, RefusesOptionsBesideIt)
{
    stopAfter(3, 1, SIGTERM);
    const ProcessResult resumed = runChild({kSurvey, "--resume", journal(), "-n", "9"});
    EXPECT_EQ(resumed.exitStatus, 2);
    EXPECT_NE(resumed.err.find("takes none but -q (got \"-n\")"), std::string::npos) << resumed.err;
}

// Each run of a program as the file tells it: its repetition, status, error, and
// whether it was made (a run not made has no wall time).
std::vector<std::string> runsOf(const json &survey, const std::string &program)
{
    std::vector<std::string> runs;
    for (const json &entry : survey.at("programs")) {
        if (entry.at("name") != program) {
            continue;
        }
        for (const json &run : entry.at("runs")) {
            runs.push_back(std::to_string(run.at("repetition").get<int>()) + " " +
                           run.at("status").get<std::string>() + " " + run.at("error").dump() +
                           (run.at("wall_s").is_null() ? " not made" : " made"));
        }
    }
    return runs;
}

std::vector<std::string> warningsOf(const json &survey, const std::string &id)
{
    std::vector<std::string> messages;
    for (const json &warning : survey.at("warnings")) {
        if (warning.at("id") == id) {
            messages.push_back(warning.at("message"));
        }
    }
    return messages;
}

// fifoprobe refused SCHED_FIFO before the survey was killed stays refused after the
// resumption, though root could now run it: the resumed file tells its runs, the
// permission and the warning as the survey made in one go tells them.
TEST_F(Resume, ARefusalOfSchedFifoBeforeItStands)
{
    if (getuid() != 0) {
        GTEST_SKIP() << "changing to another user needs root; the refusal is not tested";
    }
    fs::copy_file(kBinDir + "/fifoprobe", bin() + "/fifoprobe");
    fs::copy_file(kBinDir + "/rtsurvey", file("rtsurvey"));
    for (const std::string &writable : {folder.path().string(), bin()}) {
        ASSERT_EQ(chmod(writable.c_str(), 0777), 0);
    }
    const auto unprivileged = [this](const std::string &output) {
        return std::vector<std::string>{RTC_TOOL_SETPRIV,
                                        "--reuid=4242",
                                        "--regid=4242",
                                        "--clear-groups",
                                        "--inh-caps=-all",
                                        RTC_TOOL_PRLIMIT,
                                        "--rtprio=0",
                                        file("rtsurvey"),
                                        "-n",
                                        "2",
                                        "--programs",
                                        "fifoprobe,cyclemeter",
                                        "--bindir",
                                        bin(),
                                        "--json",
                                        file(output),
                                        "-q"};
    };
    const ProcessResult whole = runChild(unprivileged("whole.json"));
    ASSERT_EQ(whole.exitStatus, 1) << whole.err;

    // Killed in its first cyclemeter run, after fifoprobe's refusal was journaled.
    const pid_t pid = start(unprivileged("s.json"));
    ASSERT_TRUE(waitUntil([&] { return fs::exists(journal()) && journaledRuns() >= 1; }));
    kill(pid, SIGKILL);
    ASSERT_EQ(waitpid(pid, nullptr, 0), pid);
    // What recover makes of it meanwhile tells the refusal alike.
    const ProcessResult recovered =
        runChild({kSurvey, "recover", journal(), "--json", file("recovered.json")});
    ASSERT_EQ(recovered.exitStatus, 0) << recovered.err;
    const ProcessResult resumed = resume();
    ASSERT_EQ(resumed.exitStatus, 1) << resumed.err;

    const json expected = json::parse(readFile(file("whole.json")));
    const json early = json::parse(readFile(file("recovered.json")));
    EXPECT_EQ(early.at("context").at("sched_fifo_permitted").at("value"), false);
    EXPECT_EQ(warningsOf(early, "sched-fifo-not-permitted"),
              warningsOf(expected, "sched-fifo-not-permitted"));
    const json survey = json::parse(readFile(file("s.json")));
    EXPECT_EQ(runsOf(expected, "fifoprobe").size(), 2U);
    EXPECT_EQ(runsOf(survey, "fifoprobe"), runsOf(expected, "fifoprobe"));
    EXPECT_EQ(runsOf(survey, "cyclemeter"), runsOf(expected, "cyclemeter"));
    EXPECT_EQ(survey.at("context").at("sched_fifo_permitted").at("value"), false);
    EXPECT_EQ(warningsOf(survey, "sched-fifo-not-permitted"),
              warningsOf(expected, "sched-fifo-not-permitted"));
    EXPECT_EQ(warningsOf(survey, "sched-fifo-not-permitted").size(), 1U);
}

// compare and fleet read the journal of a survey still running, its runs so far.
TEST_F(Resume, AJournalIsReadWhileItsSurveyRuns)
{
    const pid_t pid = start(surveyArgs(8));
    ASSERT_TRUE(waitUntil([&] { return fs::exists(journal()) && journaledRuns() >= 2; }));
    const ProcessResult compared =
        runChild({kSurvey, "compare", journal(), journal(), "--json", file("c.json")});
    const ProcessResult ranked = runChild({kSurvey, "fleet", journal(), "--json", file("f.json")});
    const std::size_t after = journaledRuns();
    const int running = waitpid(pid, nullptr, WNOHANG);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    EXPECT_EQ(running, 0) << "the survey was still running when its journal was read";
    ASSERT_EQ(compared.exitStatus, 0) << compared.err;
    ASSERT_EQ(ranked.exitStatus, 0) << ranked.err;
    const json comparison = json::parse(readFile(file("c.json")));
    const std::string text = comparison.dump();
    EXPECT_NE(text.find("cyclemeter"), std::string::npos);
    EXPECT_NE(readFile(file("f.json")).find("s.json.journal"), std::string::npos);
    EXPECT_LE(after, 8U);
}

} // namespace
