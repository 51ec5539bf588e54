// SPDX-License-Identifier: MIT
// rtsurvey run as a process and faulted from outside: stop signals before, during
// and between runs and while it finishes, outputs that fail (a full file system,
// /dev/full, a closed or broken standard output), and children that misbehave. Each
// case checks the exit status, the files (whole and read back by compare, plot and
// fleet, or absent) and that no temporary file and no process is left.
#include "child_limit.h"
#include "cpus.h"
#include "outputforms.h"
#include "process.h"
#include "procstat.h"
#include "readfile.h"
#include "realtime.h"
#include "scratchfolder.h"
#include "surveyfile.h"
#include "surveyoutput.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const std::string kSurvey = RTSURVEY_PATH;
const std::string kFakes = std::string(RTC_SURVEY_FIXTURES) + "/programs";
constexpr const char *kMarker = "RTC_SURVEY_STOP_TEST";
constexpr double kLimitSeconds = 30.0; // for every wait below

// Waits up to the limit for the condition; false when it never held.
bool waitUntil(const std::function<bool()> &condition, double seconds = kLimitSeconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

// The state letter of a process in /proc ('R', 'S', 'T', 'Z', ...), or 0 when gone.
char processState(pid_t pid)
{
    const std::optional<testsupport::ProcStat> seen = testsupport::readProcStat(pid);
    return seen ? seen->state : '\0';
}

std::vector<pid_t> childrenOf(pid_t parent)
{
    std::vector<pid_t> children;
    for (const auto &entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const pid_t pid = static_cast<pid_t>(std::atol(name.c_str()));
        const std::optional<testsupport::ProcStat> seen = testsupport::readProcStat(pid);
        if (seen && seen->parent == parent) {
            children.push_back(pid);
        }
    }
    return children;
}

// How the survey's standard output is set up.
enum class Stdout { File, DevFull, Closed, Pipe };

// A survey started in its own process group with the stop signals at their
// defaults (whatever the test runner was given), its environment marked so that
// every process it starts can be found, standard error to a file.
class LiveSurvey {
public:
    LiveSurvey(const std::vector<std::string> &args, const std::string &folder, Stdout out,
               bool sigintIgnored = false, std::vector<std::string> env = {})
    {
        std::array<int, 2> pipe{-1, -1};
        if (out == Stdout::Pipe) {
            EXPECT_EQ(pipe2(pipe.data(), O_CLOEXEC), 0);
        }
        const std::string outPath = folder + "/stdout.txt";
        const std::string errPath = folder + "/stderr.txt";
        const std::string marker = std::string(kMarker) + "=" + folder;
        std::vector<std::string> argv{kSurvey};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char *> cargv;
        cargv.reserve(argv.size() + 1);
        for (std::string &a : argv) {
            cargv.push_back(a.data());
        }
        cargv.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            setpgid(0, 0);
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
                ::signal(s, SIG_DFL);
            }
            if (sigintIgnored) {
                ::signal(SIGINT, SIG_IGN); // as a shell starts a background job
            }
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            putenv(const_cast<char *>(marker.c_str()));
            for (std::string &variable : env) {
                putenv(variable.data());
            }
            const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(err, STDERR_FILENO);
            if (out == Stdout::Closed) {
                close(STDOUT_FILENO);
            } else {
                const int fd = out == Stdout::Pipe ? pipe[1]
                               : out == Stdout::DevFull
                                   ? open("/dev/full", O_WRONLY)
                                   : open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                dup2(fd, STDOUT_FILENO);
            }
            execv(cargv[0], cargv.data());
            _exit(127);
        }
        if (pipe[1] >= 0) {
            close(pipe[1]);
        }
        reader_ = pipe[0];
    }
    ~LiveSurvey()
    {
        if (pid_ > 0 && !status_) {
            kill(-pid_, SIGKILL);
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        closeReader();
    }
    LiveSurvey(const LiveSurvey &) = delete;
    LiveSurvey &operator=(const LiveSurvey &) = delete;
    LiveSurvey(LiveSurvey &&) = delete;
    LiveSurvey &operator=(LiveSurvey &&) = delete;

    pid_t pid() const { return pid_; }
    int reader() const { return reader_; }
    void closeReader()
    {
        if (reader_ >= 0) {
            close(reader_);
            reader_ = -1;
        }
    }
    void send(int s) const { kill(pid_, s); }
    bool running()
    {
        if (status_) {
            return false;
        }
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            status_ = status;
            return false;
        }
        return true;
    }
    // The exit status, or -1 (a failure) when it ended otherwise or not in time.
    int exitStatus()
    {
        if (!waitUntil([this]() { return !running(); })) {
            ADD_FAILURE() << "the survey did not end within " << kLimitSeconds << " s";
            return -1;
        }
        EXPECT_TRUE(WIFEXITED(*status_)) << "ended by signal " << WTERMSIG(*status_);
        return WIFEXITED(*status_) ? WEXITSTATUS(*status_) : -1;
    }

private:
    pid_t pid_ = -1;
    int reader_ = -1;
    std::optional<int> status_;
};

class SurveyStop : public testing::Test {
protected:
    void SetUp() override { fs::create_directory(bindir()); }
    void TearDown() override
    {
        if (!mounted.empty()) {
            umount2(mounted.c_str(), MNT_DETACH);
        }
    }

    std::string path(const std::string &name) const { return folder + "/" + name; }
    std::string bindir() const { return folder + "/bin"; }
    // Links named like the programs to fakes.
    void fakes(const std::vector<std::pair<std::string, std::string>> &programs) const
    {
        for (const auto &[program, behaviour] : programs) {
            fs::create_symlink(fs::path(kFakes) / behaviour, fs::path(bindir()) / program);
        }
    }
    std::vector<std::string> runsMade() const
    {
        return splitLines(readFile(bindir() + "/runs.log"));
    }
    // The survey's own lines on standard error (the set-up warnings left out).
    std::vector<std::string> errorLines() const
    {
        std::vector<std::string> lines;
        for (const std::string &line : splitLines(readFile(path("stderr.txt")))) {
            if (line.rfind("warning: ", 0) != 0) {
                lines.push_back(line);
            }
        }
        return lines;
    }
    std::vector<std::string> options(std::vector<std::string> more) const
    {
        more.insert(more.begin(), {"--bindir", bindir(), "-q"});
        return more;
    }

    // Every file the survey left in the scratch tree whose name says it is temporary.
    std::vector<std::string> temporaryFiles() const
    {
        std::vector<std::string> found;
        for (const auto &entry : fs::recursive_directory_iterator(folder)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind('.', 0) == 0 || name.rfind("rtsurvey-plot.", 0) == 0) {
                found.push_back(entry.path().string());
            }
        }
        return found;
    }
    // Every process still running with this test's mark: the survey's children and
    // theirs.
    std::vector<std::string> markedProcesses() const
    {
        const std::string mark = std::string(kMarker) + "=" + folder;
        std::vector<std::string> found;
        for (const auto &entry : fs::directory_iterator("/proc")) {
            const std::string environ = readFile(entry.path().string() + "/environ");
            std::size_t at = 0;
            while ((at = environ.find(mark, at)) != std::string::npos) {
                const bool whole =
                    (at == 0 || environ[at - 1] == '\0') &&
                    (at + mark.size() == environ.size() || environ[at + mark.size()] == '\0');
                if (whole && processState(static_cast<pid_t>(
                                 std::atol(entry.path().filename().c_str()))) != 'Z') {
                    found.push_back(readFile(entry.path().string() + "/cmdline"));
                    break;
                }
                at += mark.size();
            }
        }
        return found;
    }
    void expectNothingLeft() const
    {
        EXPECT_EQ(temporaryFiles(), std::vector<std::string>{});
        // A killed child may take a moment to be reaped by its own parent.
        EXPECT_TRUE(waitUntil([this]() { return markedProcesses().empty(); }, 5.0))
            << "left running: " << (markedProcesses().empty() ? "" : markedProcesses()[0]);
    }
    // The survey file is whole and every reading command takes it (plot says there
    // is nothing to draw in a survey without a completed run).
    json readBack(const std::string &file, bool drawable = true) const
    {
        json document;
        EXPECT_NO_THROW(document = json::parse(readFile(file))) << file;
        const ProcessResult compared = runChild({kSurvey, "compare", file, file}, timeLimited(60));
        EXPECT_EQ(compared.exitStatus, 0) << compared.err;
        const ProcessResult fleet = runChild({kSurvey, "fleet", file}, timeLimited(60));
        EXPECT_EQ(fleet.exitStatus, 0) << fleet.err;
        const ProcessResult plotted =
            runChild({kSurvey, "plot", file, "-o", path("readback.svg")}, timeLimited(60));
        if (drawable) {
            EXPECT_TRUE(plotted.exitStatus == 0 || plotted.exitStatus == 3) << plotted.err;
        } else {
            EXPECT_EQ(plotted.exitStatus, 1);
            EXPECT_NE(plotted.err.find("nothing to draw"), std::string::npos) << plotted.err;
        }
        return document;
    }
    std::string runsOf(const json &document, std::size_t program) const
    {
        std::string statuses;
        for (const json &run : document.at("programs").at(program).at("runs")) {
            statuses += statuses.empty() ? "" : ",";
            statuses += run.at("status").get<std::string>();
        }
        return statuses;
    }

    // Removed after TearDown, once what the test left in it has been ended.
    testsupport::ScratchFolder scratch{"rtsurvey-stop"};
    std::string folder = scratch.path().string();
    std::string mounted;

    // The survey ended with status 4 and one line telling that the JSON file on a full
    // disk was not written, and the file is not there.
    void expectJsonLostToAFullDisk(LiveSurvey &survey, const std::string &file) const
    {
        EXPECT_EQ(survey.exitStatus(), 4);
        const std::vector<std::string> errors = errorLines();
        ASSERT_EQ(errors.size(), 1U) << readFile(path("stderr.txt"));
        EXPECT_NE(errors[0].find("--json \"" + file + "\" not written"), std::string::npos)
            << errors[0];
        EXPECT_NE(errors[0].find("No space left on device"), std::string::npos) << errors[0];
        EXPECT_FALSE(fs::exists(file));
    }

    // A small tmpfs mounted on the folder given, in a private mount namespace (it goes with
    // this test's process); why not where it cannot be mounted, then a failure too
    // where it must be.
    std::optional<std::string> mountTmpfs(const std::string &on, const char *options)
    {
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", on.c_str(), "tmpfs", 0, options) != 0) {
            const std::string why =
                std::string("a small tmpfs cannot be mounted here: ") + strerror(errno);
            const char *strict = std::getenv("RTC_REQUIRE_RT");
            if (strict != nullptr && std::string(strict) == "1") {
                ADD_FAILURE() << "RTC_REQUIRE_RT=1 but " << why;
            }
            return why;
        }
        mounted = on;
        return std::nullopt;
    }
};

struct SignalCase {
    int signal;
    const char *name;
    int status;
};

void PrintTo(const SignalCase &c, std::ostream *os) // NOLINT(readability-identifier-naming)
{
    *os << c.name;
}

class StopDuringARun : public SurveyStop, public testing::WithParamInterface<SignalCase> {};

TEST_P(StopDuringARun, KillsItRecordsItAndWritesEverything)
{
    const SignalCase &c = GetParam();
    fakes({{"cyclemeter", "cyclemeter-ok"}, {"fifoprobe", "hang"}});
    LiveSurvey survey(options({"-n", "3", "--programs", "cyclemeter,fifoprobe", "--timeout", "500",
                               "--json", path("s.json"), "--csv", path("s.csv")}),
                      folder, Stdout::File);
    ASSERT_TRUE(waitUntil([this]() { return !readFile(bindir() + "/hang.pid").empty(); }));
    const pid_t hanging = std::atoi(readFile(bindir() + "/hang.pid").c_str());
    survey.send(c.signal);
    EXPECT_EQ(survey.exitStatus(), c.status);

    const json document = readBack(path("s.json"));
    EXPECT_EQ(document.at("interrupted"), c.name);
    EXPECT_EQ(runsOf(document, 0), "ok");
    EXPECT_EQ(runsOf(document, 1), "killed");
    EXPECT_EQ(document.at("programs").at(1).at("runs").at(0).at("error"),
              std::string("stopped: the survey was interrupted by ") + c.name);
    EXPECT_EQ(document.at("programs").at(0).at("summary").at("cycles").at("n"), 1);
    EXPECT_NE(readFile(path("s.csv")).find("fifoprobe,1,killed,threaded_s"), std::string::npos);
    EXPECT_NE(readFile(path("stdout.txt")).find("fifoprobe: 1 run, 0 ok, 1 killed"),
              std::string::npos);
    EXPECT_EQ(runsMade().size(), 2U);
    EXPECT_TRUE(waitUntil([hanging]() { return processState(hanging) == '\0'; }, 5.0));
    expectNothingLeft();
}

INSTANTIATE_TEST_SUITE_P(Survey, StopDuringARun,
                         testing::Values(SignalCase{SIGINT, "SIGINT", 130},
                                         SignalCase{SIGTERM, "SIGTERM", 143},
                                         SignalCase{SIGHUP, "SIGHUP", 129}));

TEST_F(SurveyStop, SigintIgnoredAtTheStartStaysIgnored)
{
    fakes({{"cyclemeter", "hang"}});
    LiveSurvey survey(options({"-n", "2", "--programs", "cyclemeter", "--timeout", "500", "--json",
                               path("s.json")}),
                      folder, Stdout::File, true);
    ASSERT_TRUE(waitUntil([this]() { return !readFile(bindir() + "/hang.pid").empty(); }));
    const pid_t hanging = std::atoi(readFile(bindir() + "/hang.pid").c_str());
    survey.send(SIGINT);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(survey.running());
    EXPECT_NE(processState(hanging), '\0') << "the run was stopped by an ignored signal";
    survey.send(SIGTERM);
    EXPECT_EQ(survey.exitStatus(), 143);
    EXPECT_EQ(readBack(path("s.json"), false).at("interrupted"), "SIGTERM");
    expectNothingLeft();
}

TEST_F(SurveyStop, BetweenRunsKeepsTheRunMadeAndMakesNoOther)
{
    // The first run stops the survey as it ends: the signal comes after its end and
    // before the next run.
    fakes({{"cyclemeter", "stops-the-survey"}, {"fifoprobe", "fifoprobe-ok"}});
    LiveSurvey survey(
        options({"-n", "3", "--programs", "cyclemeter,fifoprobe", "--json", path("s.json")}),
        folder, Stdout::File);
    ASSERT_TRUE(waitUntil([&survey]() {
        const std::vector<pid_t> children = childrenOf(survey.pid());
        return processState(survey.pid()) == 'T' && !children.empty() &&
               processState(children.front()) == 'Z';
    }));
    survey.send(SIGINT);
    survey.send(SIGCONT);
    EXPECT_EQ(survey.exitStatus(), 130);
    const json document = readBack(path("s.json"));
    EXPECT_EQ(document.at("interrupted"), "SIGINT");
    EXPECT_EQ(runsOf(document, 0), "ok");
    EXPECT_EQ(runsOf(document, 1), "");
    EXPECT_EQ(runsMade(), std::vector<std::string>{runsMade().front()});
    expectNothingLeft();
}

TEST_F(SurveyStop, BeforeTheFirstRunWritesTheSurveyWithNoRuns)
{
    fakes({{"cyclemeter", "cyclemeter-ok"}, {"fifoprobe", "fifoprobe-ok"}});
    // Held (SIGSTOP) once its output file exists, and signalled there; an attempt in
    // which the first run had already begun is made again.
    bool caught = false;
    for (int attempt = 0; attempt < 20 && !caught; ++attempt) {
        fs::remove(bindir() + "/runs.log");
        for (const std::string &left : temporaryFiles()) {
            fs::remove(left); // by an attempt killed with SIGKILL
        }
        fs::remove(path("s.json.journal")); // kept by an attempt stopped
        LiveSurvey survey(
            options({"-n", "2", "--programs", "cyclemeter,fifoprobe", "--json", path("s.json")}),
            folder, Stdout::File);
        // Its journal begun: the header is written just before the first run.
        ASSERT_TRUE(waitUntil([this]() { return !readFile(path("s.json.journal")).empty(); }));
        survey.send(SIGSTOP);
        ASSERT_TRUE(waitUntil([&survey]() { return processState(survey.pid()) == 'T'; }));
        if (!childrenOf(survey.pid()).empty() || fs::exists(bindir() + "/runs.log")) {
            continue; // too late: the survey is killed with its group as survey goes
        }
        survey.send(SIGINT);
        survey.send(SIGCONT);
        EXPECT_EQ(survey.exitStatus(), 130);
        // Held after its last look for a stop but before the run began, the survey
        // makes that run (and records it killed): also too late.
        caught = !fs::exists(bindir() + "/runs.log") &&
                 runsOf(json::parse(readFile(path("s.json"))), 0).empty();
    }
    ASSERT_TRUE(caught) << "the survey was never held before its first run";
    const json document = readBack(path("s.json"), false);
    EXPECT_EQ(document.at("interrupted"), "SIGINT");
    EXPECT_EQ(runsOf(document, 0), "");
    EXPECT_EQ(runsOf(document, 1), "");
    EXPECT_FALSE(fs::exists(bindir() + "/runs.log"));
    EXPECT_NE(readFile(path("stdout.txt")).find("cyclemeter: 0 runs, 0 ok"), std::string::npos);
    expectNothingLeft();
}

TEST_F(SurveyStop, ASecondSignalWhileItFinishesStopsItAtOnce)
{
    fakes({{"cyclemeter", "cyclemeter-ok"}, {"fifoprobe", "fifoprobe-ok"}});
    // The JSON on a pipe nobody reads: the survey blocks writing it, with the CSV's
    // temporary file still to be written.
    LiveSurvey survey(options({"-n", "150", "--programs", "cyclemeter,fifoprobe", "--json", "-",
                               "--csv", path("s.csv")}),
                      folder, Stdout::Pipe);
    ASSERT_TRUE(waitUntil([&survey]() {
        int queued = 0;
        return ioctl(survey.reader(), FIONREAD, &queued) == 0 && queued >= 65536 &&
               processState(survey.pid()) == 'S';
    }));
    survey.send(SIGINT);
    // The first only asks it to finish, which it is doing.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(survey.running());
    survey.send(SIGINT);
    EXPECT_EQ(survey.exitStatus(), 130);
    EXPECT_FALSE(fs::exists(path("s.csv")));
    expectNothingLeft();
}

// The real survey of the real cyclemeter32 stopped with SIGINT as its second run goes,
// as a person stops a long survey: the file reads back as written, and compare and
// fleet, run on it beside a whole survey's file, say that it was stopped.
TEST_F(SurveyStop, ARealSurveyStoppedIsToldByCompareAndFleet)
{
    const std::string whole = path("whole.json");
    const std::string stopped = path("stopped.json");
    {
        LiveSurvey made({"-q", "-n", "2", "--programs", "cyclemeter32", "--json", whole}, folder,
                        Stdout::File);
        ASSERT_EQ(made.exitStatus(), 0) << readFile(path("stderr.txt"));
    }
    LiveSurvey survey(
        {"-q", "-n", "1000", "--duration", "1h", "--programs", "cyclemeter32", "--json", stopped},
        folder, Stdout::File);
    std::set<pid_t> runs; // the children seen running cyclemeter32
    ASSERT_TRUE(waitUntil([&survey, &runs]() {
        for (const pid_t child : childrenOf(survey.pid())) {
            if (readFile("/proc/" + std::to_string(child) + "/comm") == "cyclemeter32\n") {
                runs.insert(child);
            }
        }
        return runs.size() >= 2;
    }));
    survey.send(SIGINT);
    EXPECT_EQ(survey.exitStatus(), 130);
    expectNothingLeft();

    const std::string text = readFile(stopped);
    const json document = json::parse(text);
    EXPECT_EQ(document.at("interrupted"), "SIGINT");
    EXPECT_EQ(document.at("duration_s"), 3600.0);
    const std::size_t made = document.at("programs").at(0).at("runs").size();
    EXPECT_GE(made, 1U);
    EXPECT_LT(made, 1000U);
    const rtsurvey::Survey read = rtsurvey::readSurveyFile(stopped);
    EXPECT_EQ(read.interrupted, "SIGINT");
    EXPECT_EQ(read.durationSeconds, 3600.0);
    EXPECT_EQ(rtsurvey::dumpJson(rtsurvey::toJson(read)), text);

    const std::string line = "stopped early by SIGINT: " + stopped + " (fewer runs than asked)";
    // The stopped survey as the other and as the baseline: the line under the heading.
    for (const auto &[baseline, other] : {std::pair{whole, stopped}, std::pair{stopped, whole}}) {
        const ProcessResult compared = runChild({kSurvey, "compare", baseline, other});
        EXPECT_EQ(compared.exitStatus, 0) << compared.err;
        const std::vector<std::string> lines = splitLines(compared.out);
        ASSERT_GE(lines.size(), 3U) << compared.out;
        EXPECT_EQ(lines[0], baseline + " (baseline) against " + other);
        EXPECT_EQ(lines[1], line);
        EXPECT_EQ(lines[2].rfind("context", 0), 0U) << lines[2];
        EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 1) << compared.out;
    }
    // With the JSON alone on standard output, the line goes to standard error.
    const ProcessResult asJson = runChild({kSurvey, "compare", "--json", "-", whole, stopped});
    EXPECT_EQ(asJson.exitStatus, 0) << asJson.err;
    EXPECT_EQ(json::parse(asJson.out).at("interrupted"), json::array({nullptr, "SIGINT"}));
    EXPECT_NE(asJson.err.find("rtsurvey: note: " + line + "\n"), std::string::npos) << asJson.err;
    const ProcessResult neither = runChild({kSurvey, "compare", "--json", "-", whole, whole});
    EXPECT_EQ(neither.err.find("stopped"), std::string::npos) << neither.err;

    // The fleet: "SIGINT" in the stopped survey's row, "-" in the other's, in the
    // column the heading names.
    const ProcessResult fleet = runChild({kSurvey, "fleet", whole, stopped});
    EXPECT_EQ(fleet.exitStatus, 0) << fleet.err;
    const std::vector<std::string> table = splitLines(fleet.out);
    ASSERT_GE(table.size(), 5U) << fleet.out;
    const std::string &heading = table[2];
    const std::size_t column = heading.find("  stopped  not ok  warnings");
    ASSERT_NE(column, std::string::npos) << heading;
    for (const std::string &row : {table[3], table[4]}) {
        const bool isStopped = row.find(stopped) != std::string::npos;
        ASSERT_GT(row.size(), column + 2) << row;
        EXPECT_EQ(row.substr(column + 2, 9), isStopped ? "SIGINT   " : "-        ") << fleet.out;
    }
    const ProcessResult fleetJson = runChild({kSurvey, "fleet", "--json", "-", whole, stopped});
    EXPECT_EQ(fleetJson.exitStatus, 0) << fleetJson.err;
    const json fleetDocument = json::parse(fleetJson.out);
    for (const json &row : fleetDocument.at("rows")) {
        EXPECT_EQ(row.at("interrupted"), row.at("file") == stopped ? json("SIGINT") : json())
            << row.dump();
    }
    // A fleet of whole surveys has no such column.
    EXPECT_EQ(runChild({kSurvey, "fleet", whole}).out.find("stopped"), std::string::npos);
}

// The other commands have nothing to finish: a stop ends them at once, their child
// and temporary files with them.
TEST_F(SurveyStop, AStopEndsPlotAtOnceWithItsGnuplot)
{
    fakes({{"cyclemeter", "cyclemeter-ok"}, {"fifoprobe", "fifoprobe-ok"}});
    {
        LiveSurvey made(
            options({"-n", "2", "--programs", "cyclemeter,fifoprobe", "--json", path("s.json")}),
            folder, Stdout::File);
        ASSERT_EQ(made.exitStatus(), 0);
    }
    // A gnuplot that never ends, found first on PATH; the work folder in the scratch tree.
    fs::create_directory(path("gnuplot"));
    fs::create_directory(path("tmp"));
    fs::create_symlink(fs::path(kFakes) / "hang", path("gnuplot/gnuplot"));
    const char *inherited = std::getenv("PATH");
    LiveSurvey plot({"plot", path("s.json"), "-o", path("p.svg")}, folder, Stdout::File, false,
                    {"PATH=" + path("gnuplot") + ":" + (inherited != nullptr ? inherited : ""),
                     "TMPDIR=" + path("tmp")});
    ASSERT_TRUE(waitUntil([this]() { return !readFile(path("gnuplot/hang.pid")).empty(); }));
    plot.send(SIGINT);
    EXPECT_EQ(plot.exitStatus(), 130);
    EXPECT_FALSE(fs::exists(path("p.svg")));
    EXPECT_TRUE(fs::is_empty(path("tmp")));
    expectNothingLeft();
}

// Outputs that fail: each is told in one line naming it, the others are written.
TEST_F(SurveyStop, JsonOnAFullFileSystemIsToldAndTheRestWritten)
{
    fakes({{"cyclemeter", "cyclemeter-ok"}, {"fifoprobe", "fifoprobe-ok"}});
    const std::string full = path("full");
    fs::create_directory(full);
    if (const std::optional<std::string> why = mountTmpfs(full, "size=4k,nr_inodes=64")) {
        GTEST_SKIP() << *why;
    }
    {
        std::ofstream filler(full + "/filler", std::ios::binary);
        const std::string block(1024, 'x');
        for (int i = 0;
             i < 64 && filler.write(block.data(), static_cast<std::streamsize>(block.size()));
             ++i) {
            filler.flush();
        }
    }
    // The journal elsewhere: the JSON file alone is lost.
    LiveSurvey survey(
        options({"-n", "2", "--programs", "cyclemeter,fifoprobe", "--json", full + "/s.json",
                 "--csv", path("s.csv"), "--journal", path("s.journal")}),
        folder, Stdout::File);
    expectJsonLostToAFullDisk(survey, full + "/s.json");
    EXPECT_NE(readFile(path("s.csv")).find("fifoprobe,2,ok"), std::string::npos);
    EXPECT_NE(readFile(path("stdout.txt")).find("fifoprobe: 2 runs, 2 ok"), std::string::npos);
    expectNothingLeft();
}

// The runs are kept in the journal beside the JSON file as they are made: a disk that
// fills during the survey stops it at once, naming the journal and the error; no
// file is written, and recover gives every run the journal had taken.
TEST_F(SurveyStop, ADiskFilledDuringTheRunsStopsTheSurveyAndTheJournalKeepsTheRuns)
{
    fakes({{"fifoprobe", "fifoprobe-ok"}});
    const std::string full = path("full");
    fs::create_directory(full);
    if (const std::optional<std::string> why = mountTmpfs(full, "size=48k,nr_inodes=64")) {
        GTEST_SKIP() << *why;
    }
    // Some 500 bytes a line: the 48 KiB are full after about 90 runs.
    const std::string journal = full + "/s.json.journal";
    LiveSurvey survey(options({"-n", "1000", "--programs", "fifoprobe", "--json", full + "/s.json",
                               "--csv", path("s.csv")}),
                      folder, Stdout::File);
    EXPECT_EQ(survey.exitStatus(), 4);
    EXPECT_EQ(errorLines(),
              std::vector<std::string>{"rtsurvey: the journal cannot be written, so the survey "
                                       "stopped: write(\"" +
                                       journal +
                                       "\"): No space left on device (rtsurvey recover reads "
                                       "the runs it holds)"});
    EXPECT_FALSE(fs::exists(full + "/s.json"));
    EXPECT_FALSE(fs::exists(path("s.csv")));
    const std::size_t made = runsMade().size();
    EXPECT_GT(made, 20U);
    EXPECT_LT(made, 1000U);
    const ProcessResult recovered =
        runChild({kSurvey, "recover", journal, "--json", path("r.json")}, timeLimited(60));
    EXPECT_EQ(recovered.exitStatus, 0) << recovered.err;
    // Every run but the last, whose line the disk could not take (cut short or absent).
    EXPECT_EQ(runsOf(readBack(path("r.json")), 0).size(),
              std::string("ok,").size() * (made - 1) - 1);
    expectNothingLeft();
}

struct StdoutCase {
    const char *name;
    Stdout out;
    bool jsonOnStdout;
    const char *error; // the system's words for it
};

void PrintTo(const StdoutCase &c, std::ostream *os) // NOLINT(readability-identifier-naming)
{
    *os << c.name;
}

class FailingStdout : public SurveyStop, public testing::WithParamInterface<StdoutCase> {};

TEST_P(FailingStdout, IsToldOnceAndTheFilesAreWritten)
{
    const StdoutCase &c = GetParam();
    fakes({{"cyclemeter", "cyclemeter-ok"}, {"fifoprobe", "fifoprobe-ok"}});
    // Into a pipe, a file larger than the pipe holds, so that it cannot all be
    // written before the reader goes.
    std::vector<std::string> args{"-n",         c.out == Stdout::Pipe ? "150" : "2",
                                  "--programs", "cyclemeter,fifoprobe",
                                  "--csv",      path("s.csv")};
    args.insert(args.end(), {"--json", c.jsonOnStdout ? std::string("-") : path("s.json")});
    LiveSurvey survey(options(args), folder, c.out);
    if (c.out == Stdout::Pipe) {
        // As `| head -c 100`: a hundred bytes read, then the reader goes.
        std::string got(100, '\0');
        std::size_t read = 0;
        while (read < got.size()) {
            const ssize_t n = ::read(survey.reader(), &got[read], got.size() - read);
            ASSERT_GT(n, 0);
            read += static_cast<std::size_t>(n);
        }
        EXPECT_EQ(got.rfind("{\n  \"command_line\"", 0), 0U) << got;
        survey.closeReader();
    }
    EXPECT_EQ(survey.exitStatus(), 4);
    const std::vector<std::string> errors = errorLines();
    ASSERT_EQ(errors.size(), 1U) << readFile(path("stderr.txt"));
    EXPECT_NE(errors[0].find(c.jsonOnStdout ? "--json \"-\" not written" : "the table not written"),
              std::string::npos)
        << errors[0];
    EXPECT_NE(errors[0].find(c.error), std::string::npos) << errors[0];
    if (!c.jsonOnStdout) {
        const json document = readBack(path("s.json"));
        EXPECT_EQ(runsOf(document, 1), "ok,ok");
        EXPECT_TRUE(document.at("interrupted").is_null());
    }
    EXPECT_NE(readFile(path("s.csv")).find("fifoprobe,2,ok"), std::string::npos);
    EXPECT_EQ(readFile(path("s.csv")).find("command_line"), std::string::npos);
    expectNothingLeft();
}

INSTANTIATE_TEST_SUITE_P(
    Survey, FailingStdout,
    testing::Values(StdoutCase{"TableOnDevFull", Stdout::DevFull, false, "No space left on device"},
                    StdoutCase{"JsonOnDevFull", Stdout::DevFull, true, "No space left on device"},
                    StdoutCase{"TableOnClosedStdout", Stdout::Closed, false, "Bad file descriptor"},
                    StdoutCase{"JsonOnClosedStdout", Stdout::Closed, true, "Bad file descriptor"},
                    StdoutCase{"JsonIntoHead", Stdout::Pipe, true, "Broken pipe"}));

// An output path that is a device, a named pipe or a link to one is written in place and
// stays what it was: a file renamed over it would take its place (as root, over
// /dev/null). The devices are made in the scratch folder, so that a fault replaces
// them, not the system's.
enum class Special { Fifo, NullDevice, FullDevice, LinkToNullDevice };

struct InPlaceCase {
    const char *name;
    Special kind;
    int status;
    const char *error; // the system's words for the failed write, or nullptr
};

void PrintTo(const InPlaceCase &c, std::ostream *os) // NOLINT(readability-identifier-naming)
{
    *os << c.name;
}

class InPlaceOutput : public SurveyStop, public testing::WithParamInterface<InPlaceCase> {};

TEST_P(InPlaceOutput, IsWrittenAndStaysWhatItWas)
{
    const InPlaceCase &c = GetParam();
    fakes({{"cyclemeter", "cyclemeter-ok"}, {"fifoprobe", "fifoprobe-ok"}});
    const std::string node = path("node");
    if (c.kind == Special::Fifo) {
        ASSERT_EQ(mkfifo(node.c_str(), 0600), 0) << strerror(errno);
    } else {
        const dev_t device = c.kind == Special::FullDevice ? makedev(1, 7) : makedev(1, 3);
        if (mknod(node.c_str(), S_IFCHR | 0600, device) != 0) {
            GTEST_SKIP() << "mknod: " << strerror(errno);
        }
    }
    std::string output = node;
    if (c.kind == Special::LinkToNullDevice) {
        output = path("link");
        fs::create_symlink(node, output);
    }
    // The pipe's reader, as `rtsurvey --json pipe & cat pipe`. Opened without waiting
    // for a writer, and given up once the survey has ended without writing, so that a
    // pipe replaced by a file fails the test instead of holding it.
    std::string piped;
    std::atomic<bool> surveyEnded{false};
    std::thread reader;
    if (c.kind == Special::Fifo) {
        reader = std::thread([&node, &piped, &surveyEnded]() {
            const int fd = ::open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0) {
                return;
            }
            std::array<char, 4096> buffer{};
            while (true) {
                pollfd ready{fd, POLLIN, 0};
                const int events = ::poll(&ready, 1, 100);
                if (events > 0 && (ready.revents & POLLIN) != 0) {
                    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
                    if (n > 0) {
                        piped.append(buffer.data(), static_cast<std::size_t>(n));
                        continue;
                    }
                    if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                        continue;
                    }
                    break; // the writer closed it
                }
                if ((events > 0 && (ready.revents & POLLHUP) != 0) ||
                    (events == 0 && surveyEnded)) {
                    break;
                }
            }
            ::close(fd);
        });
    }
    int status = -1;
    {
        LiveSurvey survey(options({"-n", "2", "--programs", "cyclemeter,fifoprobe", "--json",
                                   output, "--csv", path("s.csv")}),
                          folder, Stdout::File);
        status = survey.exitStatus();
    }
    surveyEnded = true;
    if (reader.joinable()) {
        reader.join();
    }
    EXPECT_EQ(status, c.status) << readFile(path("stderr.txt"));
    struct stat info {};
    ASSERT_EQ(::lstat(node.c_str(), &info), 0);
    if (c.kind == Special::Fifo) {
        EXPECT_TRUE(S_ISFIFO(info.st_mode));
        json document;
        ASSERT_NO_THROW(document = json::parse(piped)) << piped;
        EXPECT_EQ(runsOf(document, 1), "ok,ok");
    } else {
        EXPECT_TRUE(S_ISCHR(info.st_mode));
    }
    if (c.kind == Special::LinkToNullDevice) {
        EXPECT_TRUE(fs::is_symlink(output));
        EXPECT_EQ(fs::read_symlink(output), node);
    }
    const std::vector<std::string> errors = errorLines();
    if (c.error == nullptr) {
        EXPECT_EQ(errors, std::vector<std::string>{});
    } else {
        ASSERT_EQ(errors.size(), 1U) << readFile(path("stderr.txt"));
        EXPECT_NE(errors[0].find("--json \"" + output + "\" not written"), std::string::npos)
            << errors[0];
        EXPECT_NE(errors[0].find(c.error), std::string::npos) << errors[0];
    }
    EXPECT_NE(readFile(path("s.csv")).find("fifoprobe,2,ok"), std::string::npos);
    EXPECT_NE(readFile(path("stdout.txt")).find("fifoprobe: 2 runs, 2 ok"), std::string::npos);
    expectNothingLeft();
}

INSTANTIATE_TEST_SUITE_P(
    Survey, InPlaceOutput,
    testing::Values(InPlaceCase{"NamedPipe", Special::Fifo, 0, nullptr},
                    InPlaceCase{"NullDevice", Special::NullDevice, 0, nullptr},
                    InPlaceCase{"FullDevice", Special::FullDevice, 4, "No space left on device"},
                    InPlaceCase{"LinkToNullDevice", Special::LinkToNullDevice, 0, nullptr}));

// --duration: repeats until the time is up, or -n, whichever comes first.
struct DurationCase {
    const char *name;
    std::vector<std::string> args;
    int status;
    std::optional<double> recorded;  // duration_s in the file
    std::optional<std::size_t> runs; // of each program, when fixed
    const char *error;               // the usage error's text, for status 2
};

void PrintTo(const DurationCase &c, std::ostream *os) // NOLINT(readability-identifier-naming)
{
    *os << c.name;
}

class Duration : public SurveyStop, public testing::WithParamInterface<DurationCase> {};

TEST_P(Duration, BoundsTheSurveyAndIsRecorded)
{
    const DurationCase &c = GetParam();
    fakes({{"cyclemeter", "cyclemeter-ok"}, {"fifoprobe", "fifoprobe-ok"}});
    std::vector<std::string> args{"--programs", "cyclemeter,fifoprobe", "--json", path("s.json")};
    args.insert(args.end(), c.args.begin(), c.args.end());
    LiveSurvey survey(options(args), folder, Stdout::File);
    EXPECT_EQ(survey.exitStatus(), c.status);
    if (c.status == 2) {
        EXPECT_NE(readFile(path("stderr.txt")).find(c.error), std::string::npos)
            << readFile(path("stderr.txt"));
        EXPECT_FALSE(fs::exists(path("s.json")));
        EXPECT_FALSE(fs::exists(bindir() + "/runs.log"));
        expectNothingLeft();
        return;
    }
    const json document = readBack(path("s.json"));
    EXPECT_EQ(document.at("duration_s"), c.recorded ? json(*c.recorded) : json(nullptr));
    const std::size_t made = document.at("programs").at(0).at("runs").size();
    // A repetition begun is finished: every program has as many runs.
    EXPECT_EQ(document.at("programs").at(1).at("runs").size(), made);
    if (c.runs) {
        EXPECT_EQ(made, *c.runs);
    } else {
        EXPECT_GE(made, 1U);
    }
    expectNothingLeft();
}

INSTANTIATE_TEST_SUITE_P(
    Survey, Duration,
    testing::Values(
        DurationCase{"a time alone repeats without a count", {"--duration", "1s"}, 0, 1.0, {}, ""},
        DurationCase{"the count first", {"--duration", "8h", "-n", "3"}, 0, 8 * 3600.0, 3, ""},
        DurationCase{"minutes with a fraction", {"--duration", "0.5m", "-n", "1"}, 0, 30.0, 1, ""},
        DurationCase{"a number alone is seconds", {"--duration", "90", "-n", "1"}, 0, 90.0, 1, ""},
        DurationCase{"without either, ten", {}, 0, std::nullopt, 10, ""},
        DurationCase{"zero", {"--duration", "0s"}, 2, {}, {}, "\"0s\" is not a time above 0"},
        DurationCase{"an unknown unit", {"--duration", "5d"}, 2, {}, {}, "\"5d\" is not a time"},
        DurationCase{"negative", {"--duration", "-1s"}, 2, {}, {}, "is not a time"},
        DurationCase{"a unit alone", {"--duration", "h"}, 2, {}, {}, "\"h\" is not a time"},
        DurationCase{"beyond a year", {"--duration", "9000h"}, 2, {}, {}, "at most 366 days"}));

// Children that misbehave: each run is recorded as failed, every run is made (none
// skipped as not permitted), and the survey goes on.
struct ChildCase {
    const char *name;
    const char *cyclemeter; // the fakes run for each program
    const char *fifoprobe;
    const char *cyclemeterRuns;
    const char *fifoprobeRuns;
    const char *error; // of the first failed run
};

void PrintTo(const ChildCase &c, std::ostream *os) // NOLINT(readability-identifier-naming)
{
    *os << c.name;
}

class MisbehavingChild : public SurveyStop, public testing::WithParamInterface<ChildCase> {};

TEST_P(MisbehavingChild, FailsItsRunAndTheSurveyGoesOn)
{
    const ChildCase &c = GetParam();
    fakes({{"cyclemeter", c.cyclemeter}, {"fifoprobe", c.fifoprobe}});
    LiveSurvey survey(
        options({"-n", "2", "--programs", "cyclemeter,fifoprobe", "--json", path("s.json")}),
        folder, Stdout::File);
    EXPECT_EQ(survey.exitStatus(), 1);
    const json document = readBack(path("s.json"));
    EXPECT_EQ(runsOf(document, 0), c.cyclemeterRuns);
    EXPECT_EQ(runsOf(document, 1), c.fifoprobeRuns);
    const std::size_t failed = runsOf(document, 0).rfind("failed", 0) == 0 ? 0 : 1;
    EXPECT_EQ(document.at("programs").at(failed).at("runs").at(0).at("error"), c.error);
    EXPECT_EQ(runsMade().size(), 4U);
    EXPECT_EQ(readFile(path("stderr.txt")).find("SCHED_FIFO"), std::string::npos);
    expectNothingLeft();
}

INSTANTIATE_TEST_SUITE_P(
    Survey, MisbehavingChild,
    testing::Values(
        ChildCase{"prints without end", "endless-output", "fifoprobe-ok", "failed,failed", "ok,ok",
                  "wrote more than 1024 KiB of output, so stopped"},
        // Only exit status 255 means the switch to SCHED_FIFO was refused.
        ChildCase{"Operation not permitted with exit status 1", "cyclemeter-ok",
                  "not-permitted-exit1", "ok,ok", "failed,failed",
                  "exit status 1: open(/dev/cpu_dma_latency): Operation not permitted"}));

// The run lines of a journal that are whole (ended by their newline).
std::size_t journaledRuns(const std::string &journal)
{
    std::size_t runs = 0;
    const std::string text = readFile(journal);
    for (std::size_t at = 0, newline = 0; (newline = text.find('\n', at)) != std::string::npos;
         at = newline + 1) {
        if (text.substr(at, newline - at).find("\"type\":\"run\"") != std::string::npos) {
            ++runs;
        }
    }
    return runs;
}

// What the fakes print, as the recovered file must hold it.
const std::map<std::string, std::map<std::string, double>> kPrinted{
    {"cyclemeter", {{"calibration_hz", 2445744820.0}, {"cycles", 466.0}}},
    {"fifoprobe", {{"threaded_s", 0.00251}, {"sequential_s", 1.2e-05}}}};

struct KillCase {
    const char *name;
    const char *cyclemeter; // its fake
    const char *runs;       // -n
    bool jsonToAFullPipe;   // the survey file into a pipe nobody reads
    // What is waited for before SIGKILL, in the journal and runs.log.
    std::function<bool(const std::string &journal, std::size_t started)> ready;
};

void PrintTo(const KillCase &c, std::ostream *os) // NOLINT(readability-identifier-naming)
{
    *os << c.name;
}

class KilledSurvey : public SurveyStop, public testing::WithParamInterface<KillCase> {};

// SIGKILL at a point of a real survey, then recover: every run that had finished is
// in the recovered file with the values the programs printed, and nothing is left
// but the journal, in the folder or in $TMPDIR.
TEST_P(KilledSurvey, LosesNoFinishedRunAndLeavesOnlyTheJournal)
{
    const KillCase &c = GetParam();
    fakes({{"cyclemeter", c.cyclemeter}, {"fifoprobe", "fifoprobe-ok"}});
    const std::string tmp = path("tmp");
    fs::create_directory(tmp);
    const std::string file = path("s.json");
    const std::string journal = path("s.journal");
    int reader = -1;
    if (c.jsonToAFullPipe) {
        ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
        reader = open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    }
    LiveSurvey survey(options({"-n", c.runs, "--programs", "cyclemeter,fifoprobe", "--json", file,
                               "--journal", journal}),
                      folder, Stdout::File, false, {"TMPDIR=" + tmp});
    ASSERT_TRUE(waitUntil([&]() { return c.ready(journal, runsMade().size()); }));
    survey.send(SIGKILL);
    ASSERT_TRUE(waitUntil([&survey]() { return !survey.running(); }));
    if (reader >= 0) {
        close(reader);
        fs::remove(file);
    }
    const std::size_t finished = journaledRuns(journal);
    EXPECT_TRUE(fs::is_empty(tmp));
    EXPECT_EQ(temporaryFiles(), std::vector<std::string>{});

    const ProcessResult recovered =
        runChild({kSurvey, "recover", journal, "--json", path("r.json")}, timeLimited(60));
    ASSERT_EQ(recovered.exitStatus, 0) << recovered.err;
    const json document = readBack(path("r.json"), finished > 0);
    EXPECT_EQ(document.at("recovered"), true);
    std::size_t runs = 0;
    for (const json &program : document.at("programs")) {
        for (const json &run : program.at("runs")) {
            ++runs;
            EXPECT_EQ(run.at("status"), "ok");
            for (const auto &[metric, value] : kPrinted.at(program.at("name"))) {
                EXPECT_EQ(run.at("metrics").at(metric), value) << metric;
            }
        }
    }
    EXPECT_EQ(runs, finished);
    // Too few runs for a p99's interval: recover warns as the survey's end would.
    const auto warns = [&document](const char *id) {
        for (const json &warning : document.at("warnings")) {
            if (warning.at("id") == id) {
                return true;
            }
        }
        return false;
    };
    EXPECT_EQ(warns("too-few-samples"), finished > 0);
    EXPECT_TRUE(fs::exists(journal)); // left in place
    expectNothingLeft();
}

INSTANTIATE_TEST_SUITE_P(
    Survey, KilledSurvey,
    testing::Values(KillCase{"BeforeTheFirstRun", "cyclemeter-slow", "3", false,
                             [](const std::string &journal, std::size_t) {
                                 // Its first line whole: the file may be seen
                                 // before the line is written.
                                 return readFile(journal).find('\n') != std::string::npos;
                             }},
                    // The second run is in its second of sleep: one run has finished.
                    KillCase{"DuringARun", "cyclemeter-slow", "3", false,
                             [](const std::string &journal, std::size_t started) {
                                 return started >= 3 && journaledRuns(journal) >= 2;
                             }},
                    KillCase{"BetweenRuns", "cyclemeter-ok", "200", false,
                             [](const std::string &journal, std::size_t) {
                                 return journaledRuns(journal) >= 5;
                             }},
                    // Every run journaled, the end line written, the survey file being written
                    // into a pipe that is full.
                    KillCase{"DuringTheFinalWrite", "cyclemeter-ok", "100", true,
                             [](const std::string &journal, std::size_t) {
                                 return readFile(journal).find("\"type\":\"end\"") !=
                                        std::string::npos;
                             }}),
    [](const testing::TestParamInfo<KillCase> &param) { return std::string(param.param.name); });

// Each journal line is written, then made durable, before the next child starts.
TEST_F(SurveyStop, EachJournalLineIsDurableBeforeTheNextRunStarts)
{
    fakes({{"cyclemeter", "cyclemeter-ok"}, {"fifoprobe", "fifoprobe-ok"}});
    const std::string trace = path("trace.txt");
    const std::string journal = path("s.json.journal");
    // LeakSanitizer cannot run under ptrace: a sanitized survey would fail for it alone.
    const ProcessResult traced =
        runChild({"/usr/bin/strace", "-f", "-qq", "-o", trace, "-e",
                  "trace=openat,write,fdatasync,fsync,clone,clone3,execve", "/usr/bin/env",
                  "ASAN_OPTIONS=detect_leaks=0", kSurvey, "-n", "3", "--programs",
                  "cyclemeter,fifoprobe", "--bindir", bindir(), "-q", "--json", path("s.json")},
                 timeLimited(120));
    ASSERT_EQ(traced.exitStatus, 0) << traced.err;
    // The survey's own lines: the journal's descriptor from its openat, then each write
    // to it, and whether an fdatasync of it came before the next child started.
    std::string survey;
    std::string fd;
    std::vector<std::string> events;
    for (const std::string &line : splitLines(readFile(trace))) {
        const std::string pid = line.substr(0, line.find(' '));
        if (survey.empty() && line.find("execve(\"" + kSurvey) != std::string::npos) {
            survey = pid;
        }
        if (pid != survey) {
            continue;
        }
        if (line.find("openat(") != std::string::npos && line.find(journal) != std::string::npos) {
            fd = line.substr(line.rfind("= ") + 2);
        } else if (!fd.empty() && line.find(" write(" + fd + ", ") != std::string::npos) {
            events.push_back("write");
        } else if (!fd.empty() && (line.find(" fdatasync(" + fd + ")") != std::string::npos ||
                                   line.find(" fsync(" + fd + ")") != std::string::npos)) {
            events.push_back("sync");
        } else if (line.find(" clone(") != std::string::npos ||
                   line.find(" clone3(") != std::string::npos) {
            events.push_back("child");
        }
    }
    ASSERT_FALSE(fd.empty()) << "the journal was never opened";
    // The header, then six runs each synced before the next child starts; then the
    // end line.
    std::string seen;
    for (const std::string &event : events) {
        seen += (seen.empty() ? "" : " ") + event;
    }
    EXPECT_EQ(seen, "write sync child write sync child write sync child write sync child write "
                    "sync child write sync child write sync write sync");
}

// The processes of this test still running whose command line begins so.
std::size_t markedRunning(const std::vector<std::string> &marked, const std::string &program)
{
    return static_cast<std::size_t>(
        std::count_if(marked.begin(), marked.end(), [&program](const std::string &cmdline) {
            return cmdline.rfind(program + '\0', 0) == 0;
        }));
}

class CyclictestStopped : public SurveyStop, public testing::WithParamInterface<SignalCase> {};

// Whichever signal stops the survey, cyclictest's run is asked to end with SIGINT, on
// which cyclictest writes its figures and ends: a stand-in in its place records what
// it and the member of its group received, and is gone with its group once the
// survey has ended.
TEST_P(CyclictestStopped, ItsRunIsAskedToEndWithSigint)
{
    const SignalCase &c = GetParam();
    const std::string record = path("signal.txt");
    LiveSurvey survey(options({"-n", "2", "--programs", "cyclictest", "--cyclictest",
                               kFakes + "/cyclictest-records-signal", "--json", path("s.json")}),
                      folder, Stdout::File, false, {"RTC_SIGNAL_RECORD=" + record});
    // Both wait on their sleep, made after their traps.
    ASSERT_TRUE(waitUntil([this]() { return markedRunning(markedProcesses(), "sleep") == 2; }));
    survey.send(c.signal);
    EXPECT_EQ(survey.exitStatus(), c.status);
    // The group is sent SIGINT, and the leader again in case it had not yet made its
    // group: the leader may write it twice. Its member, started in the background by
    // a script, ignores SIGINT as such a process does: it is killed once the leader
    // has ended (below, nothing is left).
    const std::vector<std::string> received = splitLines(readFile(record));
    EXPECT_EQ(std::set<std::string>(received.begin(), received.end()),
              std::set<std::string>{"leader INT"});

    const json document = readBack(path("s.json"), false);
    EXPECT_EQ(document.at("interrupted"), c.name);
    EXPECT_EQ(runsOf(document, 0), "killed");
    const json &run = document.at("programs").at(0).at("runs").at(0);
    // It ended by itself, with status 0, but wrote no figures.
    EXPECT_EQ(run.at("exit_code"), 0);
    const std::string error = run.at("error").get<std::string>();
    EXPECT_EQ(error.rfind(std::string("stopped: the survey was interrupted by ") + c.name +
                              "; its report: ",
                          0),
              0U)
        << error;
    EXPECT_FALSE(run.contains("cut_short"));
    expectNothingLeft();
}

INSTANTIATE_TEST_SUITE_P(Survey, CyclictestStopped,
                         testing::Values(SignalCase{SIGINT, "SIGINT", 130},
                                         SignalCase{SIGTERM, "SIGTERM", 143},
                                         SignalCase{SIGHUP, "SIGHUP", 129}));

// A cyclictest that goes on after the SIGINT asking it to end is killed once its grace
// has passed: the stand-in recorded the SIGINT and was still running after it, and
// then it is gone with its group, its run killed.
TEST_F(SurveyStop, CyclictestGoingOnAfterSigintIsKilledAfterItsGrace)
{
    const std::string record = path("signal.txt");
    LiveSurvey survey(options({"-n", "2", "--programs", "cyclictest", "--cyclictest",
                               kFakes + "/cyclictest-records-signal", "--json", path("s.json")}),
                      folder, Stdout::File, false,
                      {"RTC_SIGNAL_RECORD=" + record, "RTC_SIGNAL_MODE=ignore-int"});
    ASSERT_TRUE(waitUntil([this]() { return markedRunning(markedProcesses(), "sleep") == 2; }));
    survey.send(SIGINT);
    ASSERT_TRUE(waitUntil(
        [&record]() { return readFile(record).find("leader INT") != std::string::npos; }));
    EXPECT_EQ(markedRunning(markedProcesses(), "sleep"), 2U) << "killed before its grace";
    EXPECT_TRUE(survey.running());
    EXPECT_EQ(survey.exitStatus(), 130);
    const json document = readBack(path("s.json"), false);
    const json &run = document.at("programs").at(0).at("runs").at(0);
    EXPECT_EQ(run.at("status"), "killed");
    EXPECT_EQ(run.at("signal"), SIGKILL);
    EXPECT_EQ(run.at("error"), "stopped: the survey was interrupted by SIGINT");
    expectNothingLeft();
}

// The real cyclictest, found when the build was configured, stopped by the survey's
// SIGINT a moment into a long run: the run keeps the samples it took, ok and cut
// short, with the time it ran; the journal stays for --resume, nothing else is left.
TEST_F(SurveyStop, RealCyclictestStoppedKeepsItsSamples)
{
    REQUIRE_CYCLICTEST_AS_ROOT();
    const std::string cyclictest = RTC_TOOL_CYCLICTEST;
    LiveSurvey survey(options({"-n", "2", "--programs", "cyclictest", "--cyclictest", cyclictest,
                               "--latency-duration", "60", "--cpu",
                               std::to_string(firstAllowedCpu()), "--json", path("s.json")}),
                      folder, Stdout::File);
    // Its measuring thread made, which it makes once its SIGINT handler is set.
    ASSERT_TRUE(waitUntil([this, &cyclictest]() {
        for (const auto &entry : fs::directory_iterator("/proc")) {
            const std::string cmdline = readFile(entry.path().string() + "/cmdline");
            if (cmdline.rfind(cyclictest + '\0', 0) == 0 &&
                readFile(entry.path().string() + "/environ").find(kMarker) != std::string::npos &&
                readFile(entry.path().string() + "/status").find("Threads:\t2") !=
                    std::string::npos) {
                return true;
            }
        }
        return false;
    }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // some wake-ups measured
    survey.send(SIGINT);
    EXPECT_EQ(survey.exitStatus(), 130);
    const json document = readBack(path("s.json"));
    EXPECT_EQ(document.at("interrupted"), "SIGINT");
    EXPECT_EQ(runsOf(document, 0), "ok");
    const json &run = document.at("programs").at(0).at("runs").at(0);
    ASSERT_TRUE(run.contains("cut_short")) << run.dump();
    EXPECT_EQ(run.at("cut_short").at("by"), "SIGINT");
    const double after = run.at("cut_short").at("after_s").get<double>();
    EXPECT_GT(after, 0.0);
    EXPECT_LT(after, run.at("wall_s").get<double>());
    EXPECT_GT(run.at("metrics").at("samples").get<double>(), 0.0);
    EXPECT_EQ(run.at("latency").at("cpus").at(0).at("samples"), run.at("metrics").at("samples"));
    // Its missed wake-ups are over the time it ran, not the 60 s it was given.
    EXPECT_LE(run.at("metrics").at("missed").get<double>(), after * 1000.0);
    EXPECT_TRUE(fs::exists(path("s.json.journal")));
    fs::remove(path("s.json.journal"));
    expectNothingLeft();
}

// A person's survey (not quiet): before its first run has ended, standard error says
// how long it is expected to take and the set-up's warnings; a first Ctrl-C says what
// it stops (here cyclictest's stand-in, and a load that goes on after SIGTERM), a
// second one, while the load is given its time, what is kept and how to recover it.
TEST_F(SurveyStop, TellsItsLengthAtTheStartAndWhatEachStopDoes)
{
    const std::string journal = path("s.json.journal");
    const std::string load =
        "'" + kFakes + "/records-signal' '" + path("load.txt") + "' ignore-term";
    LiveSurvey survey({"--bindir", bindir(), "-n", "2", "--programs", "cyclictest", "--cyclictest",
                       kFakes + "/cyclictest-records-signal", "--load-command", load, "--json",
                       path("s.json")},
                      folder, Stdout::File, false, {"RTC_SIGNAL_RECORD=" + path("run.txt")});
    // The load's two processes and the run's two wait on their sleeps.
    ASSERT_TRUE(waitUntil([this]() { return markedRunning(markedProcesses(), "sleep") == 4; }));
    const std::vector<std::string> atStart = splitLines(readFile(path("stderr.txt")));
    ASSERT_FALSE(atStart.empty());
    EXPECT_EQ(atStart[0],
              "rtsurvey: expected length: about 20 s (2 runs of cyclictest, 10 s each)");
    for (std::size_t i = 1; i < atStart.size(); ++i) {
        EXPECT_EQ(atStart[i].rfind("warning: ", 0), 0U) << atStart[i];
    }
    survey.send(SIGINT);
    ASSERT_TRUE(waitUntil(
        [this]() { return readFile(path("load.txt")).find("leader TERM") != std::string::npos; }));
    EXPECT_TRUE(survey.running()) << "the load's grace was not waited for";
    survey.send(SIGINT);
    EXPECT_EQ(survey.exitStatus(), 130);

    const std::vector<std::string> lines = splitLines(readFile(path("stderr.txt")));
    ASSERT_EQ(lines.size(), atStart.size() + 2) << readFile(path("stderr.txt"));
    EXPECT_EQ(
        std::vector<std::string>(lines.begin(), lines.begin() + static_cast<long>(atStart.size())),
        atStart);
    EXPECT_EQ(lines[atStart.size()],
              "rtsurvey: stopping: no more runs are made, the one under way is ended "
              "(cyclictest's is asked to end, and keeps the samples it took), the load is "
              "stopped (which may take up to 5 s) and the files are written; a second Ctrl-C "
              "stops at once");
    EXPECT_EQ(lines[atStart.size() + 1],
              "rtsurvey: stopped at once: every run finished is kept in the journal " + journal +
                  "; rtsurvey recover " + journal + " writes its survey file");
    EXPECT_FALSE(fs::exists(path("s.json")));
    // As the line says.
    const ProcessResult recovered = runChild({kSurvey, "recover", journal}, timeLimited(60));
    EXPECT_EQ(recovered.exitStatus, 0) << recovered.err;
    EXPECT_TRUE(fs::exists(path("s.json")));
    fs::remove(journal);
    expectNothingLeft();
}

} // namespace
