// SPDX-License-Identifier: MIT
// rtsurvey run as a process under a load: the load is seen in /proc beside the runs
// once its log says it runs, as plain time sharing on its CPUs, and no process of it
// is left however the survey ends, each asked to stop (SIGTERM) before it is killed;
// a missing load program, and a load that ends before the survey.
#include "cpus.h"
#include "process.h"
#include "procstat.h"
#include "readfile.h"
#include "scratchfolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const std::string kSurvey = RTSURVEY_PATH;
const std::string kFakes = std::string(RTC_SURVEY_FIXTURES) + "/programs";

// A process as /proc shows it.
struct ProcessSeen {
    pid_t pid = 0;
    pid_t parent = 0;
    pid_t group = 0;
    std::string comm;
    char state = '?';
    int policy = -1;
    std::string cpus; // Cpus_allowed_list
};

std::optional<ProcessSeen> readProcess(pid_t pid)
{
    const std::string base = "/proc/" + std::to_string(pid);
    const std::optional<testsupport::ProcStat> stat = testsupport::readProcStat(pid);
    if (!stat) {
        return std::nullopt; // gone meanwhile
    }
    ProcessSeen seen;
    seen.pid = pid;
    seen.comm = stat->comm;
    seen.state = stat->state;
    seen.parent = stat->parent;
    seen.group = stat->group;
    seen.policy = stat->policy;
    std::istringstream status(readFile(base + "/status"));
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("Cpus_allowed_list:\t", 0) == 0) {
            seen.cpus = line.substr(line.find('\t') + 1);
        }
    }
    return seen;
}

// Every process on the machine.
std::vector<ProcessSeen> allProcesses()
{
    std::vector<ProcessSeen> all;
    std::error_code error;
    for (fs::directory_iterator entry("/proc", error), end; !error && entry != end;
         entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        if (name.find_first_not_of("0123456789") == std::string::npos) {
            try {
                if (auto seen = readProcess(std::stoi(name))) {
                    all.push_back(*seen);
                }
            } catch (const std::exception &) {
                // gone while it was read
            }
        }
    }
    return all;
}

// Every process below this one. The tests make this process a subreaper, so that a
// load process the survey leaves behind is still found here.
std::vector<ProcessSeen> descendants()
{
    const std::vector<ProcessSeen> all = allProcesses();
    std::set<pid_t> below{getpid()};
    std::vector<ProcessSeen> found;
    for (bool grew = true; grew;) {
        grew = false;
        for (const ProcessSeen &p : all) {
            if (below.count(p.parent) != 0 && below.insert(p.pid).second) {
                found.push_back(p);
                grew = true;
            }
        }
    }
    return found;
}

bool haveSchedFifo()
{
    const pid_t pid = fork();
    if (pid == 0) {
        sched_param param{};
        param.sched_priority = 10;
        _exit(sched_setscheduler(0, SCHED_FIFO, &param) == 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// What a survey left, and what was below it when its load said it runs.
struct Observed {
    ProcessResult result;
    bool announced = false;        // the load's log said it runs before the survey ended
    std::vector<ProcessSeen> load; // then: processes whose comm starts with the load's name
    pid_t surveyGroup = 0;         // the process group of rtsurvey itself
    std::vector<ProcessSeen> left; // below this process once the survey has ended
};

// How long a wait for the load's word or for a process's end may take, far beyond
// what either takes on a loaded machine.
constexpr int kWaitMs = 60'000;

// Waits until one of the descriptors is readable or the time has passed.
bool readable(std::vector<pollfd> fds, int timeoutMs)
{
    int ready = 0;
    while ((ready = poll(fds.data(), fds.size(), timeoutMs)) < 0 && errno == EINTR) {
    }
    return ready > 0;
}

int pidFdOf(pid_t pid)
{
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

// Waits, within the deadline, for each process to end (on its pidfd), and reaps
// those that came to this process as orphans.
void waitForEnds(const std::vector<pid_t> &pids, std::chrono::steady_clock::time_point deadline)
{
    for (const pid_t pid : pids) {
        const int fd = pidFdOf(pid);
        if (fd < 0) {
            continue; // gone already
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        readable({{fd, POLLIN, 0}}, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
        close(fd);
    }
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

class LoadedSurvey : public testing::Test {
protected:
    static void SetUpTestSuite() { prctl(PR_SET_CHILD_SUBREAPER, 1); }

    void TearDown() override
    {
        // Whatever a failed test left is ended here, not left to the machine.
        for (const ProcessSeen &p : descendants()) {
            kill(p.pid, SIGKILL);
        }
        while (waitpid(-1, nullptr, WNOHANG) > 0) {
        }
    }

    std::string path(const std::string &name) const { return folder + "/" + name; }
    void fake(const std::string &program, const std::string &behaviour) const
    {
        fs::create_symlink(kFakes + "/" + behaviour, path(program));
    }

    // Runs argv (the survey, perhaps behind env or chrt) and waits, without polling,
    // for the load's log (in the test's folder) to hold the announcement, the load's
    // own word that it runs; then looks once at the processes below this one, for
    // those whose comm starts with loadName. With a signal, sends it to rtsurvey that
    // many times then. An empty announcement: the survey is only run.
    Observed watch(const std::vector<std::string> &argv, const std::string &log,
                   const std::string &announcement, const std::string &loadName, int signal = 0,
                   int signals = 1) const
    {
        Observed observed;
        // Told of every write to the folder's files, and of the survey's end.
        const int changes = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        EXPECT_GE(changes, 0);
        EXPECT_GE(inotify_add_watch(changes, folder.c_str(), IN_CREATE | IN_MODIFY), 0);
        std::array<int, 2> ended{};
        EXPECT_EQ(pipe2(ended.data(), O_CLOEXEC), 0);
        std::thread runner([&]() {
            observed.result = runProcess(argv, timeLimited(300.0));
            EXPECT_EQ(write(ended[1], "x", 1), 1);
        });
        const auto said = [&]() {
            return !announcement.empty() &&
                   readFile(path(log)).find(announcement) != std::string::npos;
        };
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        while (!announcement.empty()) {
            observed.announced = said();
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (observed.announced || left.count() <= 0) {
                break;
            }
            readable({{changes, POLLIN, 0}, {ended[0], POLLIN, 0}}, static_cast<int>(left.count()));
            std::array<char, 4096> events{};
            while (read(changes, events.data(), events.size()) > 0) {
            }
            if (readable({{ended[0], POLLIN, 0}}, 0)) {
                observed.announced = said(); // what it wrote before the end
                break;
            }
        }
        std::vector<pid_t> seen;
        if (observed.announced) {
            pid_t surveyPid = 0;
            const std::vector<ProcessSeen> below = descendants();
            for (const ProcessSeen &p : below) {
                if (p.parent == getpid() && p.comm == "rtsurvey") {
                    surveyPid = p.pid; // which env and chrt became
                    observed.surveyGroup = p.group;
                }
            }
            for (const ProcessSeen &p : below) {
                if (p.comm.rfind(loadName, 0) == 0 && p.state != 'Z' && p.pid != surveyPid) {
                    observed.load.push_back(p);
                    seen.push_back(p.pid);
                }
            }
            for (int i = 0; signal != 0 && surveyPid != 0 && i < signals; ++i) {
                kill(surveyPid, signal);
                // Two signals apart, not merged into one while the first is pending.
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        }
        runner.join();
        close(changes);
        close(ended[0]);
        close(ended[1]);
        // The load's processes seen, and any other below this one, are given the time
        // to go (one sent SIGKILL as the survey ended takes a while to free a large
        // memory); what is still there then is left behind.
        const auto ends = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        waitForEnds(seen, ends);
        std::vector<pid_t> below;
        for (const ProcessSeen &p : descendants()) {
            below.push_back(p.pid);
        }
        waitForEnds(below, ends);
        observed.left = descendants();
        return observed;
    }

    std::vector<std::string> survey(std::vector<std::string> args) const
    {
        args.insert(args.begin(), kSurvey);
        return args;
    }

    // Removed after TearDown, once what the test left in it has been ended.
    testsupport::ScratchFolder scratch{"rtsurvey-loaded"};
    std::string folder = scratch.path().string();
};

std::string names(const std::vector<ProcessSeen> &processes)
{
    std::string text;
    for (const ProcessSeen &p : processes) {
        text += std::to_string(p.pid) + " " + p.comm + " (group " + std::to_string(p.group) + ") ";
    }
    return text;
}

TEST_F(LoadedSurvey, StressNgRunsBesideTheRunsAsPlainTimeSharingAndGoesWithTheSurvey)
{
    fake("cyclemeter", "cyclemeter-slow");
    const std::string cpu = std::to_string(firstAllowedCpu());
    std::vector<std::string> argv =
        survey({"--bindir", folder, "--programs", "cyclemeter", "-n", "2", "--load", "stress-ng",
                "--load-cpus", cpu, "--json", path("s.json"), "-q"});
    // A real-time survey still runs its load as plain time sharing.
    const bool realTime = haveSchedFifo();
    if (realTime) {
        argv.insert(argv.begin(), {"/usr/bin/chrt", "-f", "10"});
    }
    const Observed o = watch(argv, "s.load.log", "dispatching hogs", "stress-ng");
    ASSERT_EQ(o.result.exitStatus, 0) << o.result.err;

    ASSERT_TRUE(o.announced) << "stress-ng did not say it runs before the survey ended";
    ASSERT_FALSE(o.load.empty()) << "no stress-ng process seen during the runs";
    std::set<pid_t> groups;
    for (const ProcessSeen &p : o.load) {
        groups.insert(p.group);
        EXPECT_EQ(p.policy, SCHED_OTHER) << p.comm << " " << p.pid;
        EXPECT_EQ(p.cpus, cpu) << p.comm << " " << p.pid;
    }
    ASSERT_EQ(groups.size(), 1U) << names(o.load);
    EXPECT_NE(o.surveyGroup, 0);
    EXPECT_NE(o.surveyGroup, *groups.begin()) << "the load is in the survey's group";
    EXPECT_TRUE(std::any_of(o.load.begin(), o.load.end(), [&groups](const ProcessSeen &p) {
        return p.pid == *groups.begin() && p.comm == "stress-ng";
    })) << "the load's first process leads its group";
    EXPECT_TRUE(o.left.empty()) << names(o.left);

    const json file = json::parse(readFile(path("s.json")));
    const json &load = file.at("context").at("load");
    EXPECT_EQ(load.at("source"), "--load stress-ng");
    EXPECT_EQ(load.at("value").at("command").at(0), "stress-ng");
    EXPECT_EQ(load.at("value").at("cpus"), cpu);
    EXPECT_EQ(load.at("value").at("ran_to_end"), true);
    EXPECT_EQ(load.at("value").at("log"), path("s.load.log"));
    for (const json &run : file.at("programs").at(0).at("runs")) {
        EXPECT_EQ(run.at("load_running"), true);
    }
    // The table's header names it.
    EXPECT_NE(o.result.out.find("\nload        stress-ng --cpu 1 --vm 1 --vm-bytes 64M --io 1 "
                                "--timer 1 --timeout 0 on CPUs " +
                                cpu + "\n"),
              std::string::npos)
        << o.result.out;
    // Its output is in its log, never on the survey's streams.
    EXPECT_NE(readFile(path("s.load.log")).find("stress-ng: info"), std::string::npos);
    EXPECT_EQ(o.result.out.find("stress-ng: "), std::string::npos) << o.result.out;
    EXPECT_EQ(o.result.err.find("stress-ng"), std::string::npos) << o.result.err;
}

TEST_F(LoadedSurvey, HackbenchRunsAgainAndAgainAndGoesWithTheSurvey)
{
    fake("cyclemeter", "cyclemeter-slow");
    const Observed o = watch(
        survey({"--bindir", folder, "--programs", "cyclemeter", "-n", "2", "--load", "hackbench",
                "--load-cpus", std::to_string(firstAllowedCpu()), "--json", path("s.json"), "-q"}),
        "s.load.log", "Running in process mode", "hackbench");
    ASSERT_EQ(o.result.exitStatus, 0) << o.result.err;
    EXPECT_TRUE(o.announced) << "hackbench did not say it runs before the survey ended";
    EXPECT_FALSE(o.load.empty());
    EXPECT_TRUE(o.left.empty()) << names(o.left);
    const json load = json::parse(readFile(path("s.json"))).at("context").at("load").at("value");
    EXPECT_EQ(load.at("command").at(0), "hackbench");
    EXPECT_EQ(load.at("ran_to_end"), true);
}

// A way the survey ends, with its exit status: the load is gone after each.
struct Ending {
    std::string name;
    std::string behaviour;           // the fake cyclemeter
    std::vector<std::string> before; // in front of rtsurvey (env)
    std::vector<std::string> args;   // the survey's own, --bindir and --programs aside
    std::string log;                 // the load's log, which its output names
    int exitStatus;
    int signal = 0; // sent to the survey once the load runs
    int signals = 1;
};

void PrintTo(const Ending &e, std::ostream *os) // NOLINT(readability-identifier-naming)
{
    *os << e.name;
}

class LoadAtAnEnding : public LoadedSurvey, public testing::WithParamInterface<Ending> {};

TEST_P(LoadAtAnEnding, LeavesNoLoadProcess)
{
    const Ending &ending = GetParam();
    fake("cyclemeter", ending.behaviour);
    std::vector<std::string> args{"--bindir", folder, "--programs", "cyclemeter", "-q"};
    for (const std::string &arg : ending.args) {
        args.push_back(arg == "CPU"       ? std::to_string(firstAllowedCpu())
                       : arg == "PICTURE" ? path("p.png")
                       : arg == "JSON"    ? path("s.json")
                                          : arg);
    }
    std::vector<std::string> argv = survey(args);
    argv.insert(argv.begin(), ending.before.begin(), ending.before.end());
    const Observed o =
        watch(argv, ending.log, "dispatching hogs", "stress-ng", ending.signal, ending.signals);
    EXPECT_EQ(o.result.exitStatus, ending.exitStatus) << o.result.err;
    EXPECT_TRUE(o.announced) << "the load did not say it runs before the survey ended";
    EXPECT_FALSE(o.load.empty()) << "the load did not run";
    EXPECT_TRUE(o.left.empty()) << names(o.left);
}

INSTANTIATE_TEST_SUITE_P(
    Survey, LoadAtAnEnding,
    testing::Values(
        Ending{"TimedOutRun",
               "hang",
               {},
               {"-n", "1", "--timeout", "1.5", "--load", "stress-ng", "--load-cpus", "CPU",
                "--json", "JSON"},
               "s.load.log",
               1},
        // gnuplot is found missing after the runs, the load given by its path. Two runs
        // of a second: on a busy machine the load took longer than one to say it runs.
        Ending{"ErrorAfterTheRuns",
               "cyclemeter-slow",
               {"/usr/bin/env", "PATH=/nonexistent"},
               {"-n", "2", "--load-command", "/usr/bin/stress-ng --cpu 1 --timeout 0", "--plot",
                "PICTURE"},
               "p.load.log",
               3},
        // The first stop signal finishes the survey, which stops the load as at any
        // end; a second stops it at once, the load's group with it.
        Ending{"Sigint",
               "cyclemeter-slow",
               {},
               {"-n", "20", "--load", "stress-ng", "--load-cpus", "CPU", "--json", "JSON"},
               "s.load.log",
               130,
               SIGINT},
        Ending{"Sigterm",
               "cyclemeter-slow",
               {},
               {"-n", "20", "--load", "stress-ng", "--load-cpus", "CPU", "--json", "JSON"},
               "s.load.log",
               143,
               SIGTERM},
        Ending{"TwoSigints",
               "cyclemeter-slow",
               {},
               {"-n", "20", "--load", "stress-ng", "--load-cpus", "CPU", "--json", "JSON"},
               "s.load.log",
               130,
               SIGINT,
               2}),
    [](const auto &test) { return test.param.name; });

// Every process of the group but the zombies, which are ended already.
std::vector<ProcessSeen> liveInGroup(pid_t group)
{
    std::vector<ProcessSeen> live;
    for (const ProcessSeen &p : allProcesses()) {
        if (p.group == group && p.state != 'Z') {
            live.push_back(p);
        }
    }
    return live;
}

// A way the survey ends, with the load that writes the stop signals its two processes
// are sent to signal.txt: each is sent SIGTERM, then the group is gone.
struct StopCase {
    std::string name;
    std::string behaviour;         // the fake cyclemeter
    std::vector<std::string> args; // the survey's own, --bindir, --programs and the load aside
    int exitStatus;
    int signal = 0;           // sent to the survey once the load runs
    bool ignoresTerm = false; // the load goes on after SIGTERM, so is killed after the grace
};

void PrintTo(const StopCase &c, std::ostream *os) // NOLINT(readability-identifier-naming)
{
    *os << c.name;
}

class LoadAskedToStop : public LoadedSurvey, public testing::WithParamInterface<StopCase> {};

TEST_P(LoadAskedToStop, GetsSigtermAndLeavesNoProcessOfItsGroup)
{
    const StopCase &c = GetParam();
    fake("cyclemeter", c.behaviour);
    const std::string load = "'" + kFakes + "/records-signal' '" + path("signal.txt") + "'" +
                             (c.ignoresTerm ? " ignore-term" : "");
    std::vector<std::string> args{"--bindir", folder,         "--programs",     "cyclemeter", "-q",
                                  "--json",   path("s.json"), "--load-command", load};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // The processes are looked at once both run; those that go on after SIGTERM, once
    // the leader has written that it came: then the group is still there, to be killed.
    const Observed o = c.ignoresTerm
                           ? watch(survey(args), "signal.txt", "leader TERM", "records-signal")
                           : watch(survey(args), "s.load.log", "leader and member run",
                                   "records-signal", c.signal);
    EXPECT_EQ(o.result.exitStatus, c.exitStatus) << o.result.err;
    ASSERT_TRUE(o.announced) << "the load's processes were not seen before the survey ended";
    // The leader and the member, and perhaps a child forked but not yet sleep.
    ASSERT_GE(o.load.size(), 2U) << names(o.load);
    const pid_t group = o.load.front().group;
    for (const ProcessSeen &p : o.load) {
        EXPECT_EQ(p.group, group) << names(o.load);
    }
    EXPECT_TRUE(std::any_of(o.load.begin(), o.load.end(),
                            [group](const ProcessSeen &p) { return p.pid == group; }))
        << "the load's first process leads its group: " << names(o.load);

    // The group is sent SIGTERM and the leader SIGTERM again, in case it had not yet
    // made its group: the leader may write it twice.
    const std::vector<std::string> lines = splitLines(readFile(path("signal.txt")));
    EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()),
              (std::set<std::string>{"leader TERM", "member TERM"}));
    EXPECT_EQ(liveInGroup(group).size(), 0U) << names(liveInGroup(group));
    EXPECT_TRUE(o.left.empty()) << names(o.left);
    const json record = json::parse(readFile(path("s.json"))).at("context").at("load").at("value");
    EXPECT_EQ(record.at("ran_to_end"), true);
}

INSTANTIATE_TEST_SUITE_P(
    Survey, LoadAskedToStop,
    testing::Values(StopCase{"NormalEnd", "cyclemeter-slow", {"-n", "1"}, 0},
                    StopCase{"TimedOutRun", "hang", {"-n", "1", "--timeout", "1"}, 1},
                    StopCase{"Sigint", "cyclemeter-slow", {"-n", "20"}, 130, SIGINT},
                    // The files are written once the load is stopped (the --json file,
                    // beside which its log goes, is not the one that fails).
                    StopCase{
                        "OutputFailure", "cyclemeter-slow", {"-n", "1", "--csv", "/dev/full"}, 4},
                    StopCase{"IgnoresSigterm", "cyclemeter-slow", {"-n", "1"}, 0, 0, true}),
    [](const auto &test) { return test.param.name; });

TEST_F(LoadedSurvey, MissingLoadProgramIsAUsageErrorNamingItsPackage)
{
    fake("cyclemeter", "cyclemeter-ok");
    for (const auto &[load, package] :
         {std::pair<std::string, std::string>{"stress-ng", "stress-ng"},
          {"hackbench", "rt-tests"}}) {
        std::vector<std::string> argv = survey({"--bindir", folder, "--programs", "cyclemeter",
                                                "--load", load, "--json", path("s.json")});
        argv.insert(argv.begin(), {"/usr/bin/env", "PATH=/nonexistent"});
        const ProcessResult result = runProcess(argv, timeLimited(60.0));
        EXPECT_EQ(result.exitStatus, 2);
        EXPECT_EQ(result.err, "rtsurvey: --load " + load + ": " + load +
                                  " not found on PATH (install the package " + package + ")\n");
        EXPECT_FALSE(fs::exists(path("s.json")));
        EXPECT_FALSE(fs::exists(path("runs.log"))) << "a run was made";
    }
}

TEST_F(LoadedSurvey, LoadThatEndsEarlyIsWarnedAndTheRunsAfterItAreMarked)
{
    fake("cyclemeter", "cyclemeter-slow");
    const Observed o = watch(survey({"--bindir", folder, "--programs", "cyclemeter", "-n", "4",
                                     "--load-command", "sleep 2", "--json", path("s.json")}),
                             "s.load.log", "", "sleep");
    EXPECT_EQ(o.result.exitStatus, 1) << o.result.err;
    EXPECT_NE(o.result.err.find("\nwarning: The load ended "), std::string::npos) << o.result.err;
    EXPECT_TRUE(o.left.empty()) << names(o.left);
    EXPECT_NE(o.result.out.find("\nload        sleep 2 on CPUs "), std::string::npos)
        << o.result.out;
    EXPECT_NE(o.result.out.find(", ended early\n"), std::string::npos) << o.result.out;

    const json file = json::parse(readFile(path("s.json")));
    const json &load = file.at("context").at("load").at("value");
    EXPECT_EQ(load.at("ran_to_end"), false);
    EXPECT_EQ(load.at("ended"), "exit status 0");
    EXPECT_GE(load.at("ended_after_s").get<double>(), 2.0);
    const auto warning = std::find_if(file.at("warnings").begin(), file.at("warnings").end(),
                                      [](const json &w) { return w.at("id") == "load-stopped"; });
    ASSERT_NE(warning, file.at("warnings").end());
    EXPECT_EQ(warning->at("evidence").at("value"), load);
    // Under the load up to a run, not after it: the last run (4 s in) came after.
    std::vector<bool> running;
    for (const json &run : file.at("programs").at(0).at("runs")) {
        EXPECT_EQ(run.at("status"), "ok");
        running.push_back(run.at("load_running").get<bool>());
    }
    ASSERT_EQ(running.size(), 4U);
    EXPECT_FALSE(running.back());
    EXPECT_TRUE(std::is_sorted(running.rbegin(), running.rend())) << "a run under the load "
                                                                     "after one without it";
}

TEST_F(LoadedSurvey, CompareListsTheLoadAsAContextDifference)
{
    fake("cyclemeter", "cyclemeter-ok");
    const std::vector<std::string> common{"--bindir", folder, "--programs", "cyclemeter",
                                          "-n",       "2",    "-q"};
    std::vector<std::string> idle = common;
    idle.insert(idle.end(), {"--json", path("idle.json")});
    std::vector<std::string> loaded = common;
    loaded.insert(loaded.end(), {"--json", path("loaded.json"), "--load-command", "sleep 60"});
    ASSERT_EQ(runProcess(survey(idle), timeLimited(60.0)).exitStatus, 0);
    ASSERT_EQ(runProcess(survey(loaded), timeLimited(60.0)).exitStatus, 0);
    // An idle file says so: its load is null, not missing.
    EXPECT_TRUE(
        json::parse(readFile(path("idle.json"))).at("context").at("load").at("value").is_null());

    const ProcessResult compared =
        runProcess({kSurvey, "compare", path("idle.json"), path("loaded.json"), "--json", "-"},
                   timeLimited(60.0));
    ASSERT_EQ(compared.exitStatus, 0) << compared.err;
    const json differences = json::parse(compared.out).at("context_differences");
    const auto load = std::find_if(differences.begin(), differences.end(),
                                   [](const json &d) { return d.at("item") == "load"; });
    ASSERT_NE(load, differences.end()) << differences.dump();
    EXPECT_TRUE(load->at("baseline").is_null());
    EXPECT_EQ(load->at("other").at("command"), (std::vector<std::string>{"sleep", "60"}));
}

} // namespace
