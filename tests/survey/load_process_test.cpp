// SPDX-License-Identifier: MIT
// rtsurvey run as a process under a load: the load is seen in /proc beside the runs,
// as plain time sharing on its CPUs, and no process of it is left however the survey
// ends; a missing load program, and a load that ends before the survey.
#include "cpus.h"
#include "process.h"
#include "readfile.h"
#include "scratchfolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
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
    const std::string stat = readFile(base + "/stat");
    const auto open = stat.find('(');
    const auto close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) {
        return std::nullopt; // gone meanwhile
    }
    ProcessSeen seen;
    seen.pid = pid;
    seen.comm = stat.substr(open + 1, close - open - 1);
    std::istringstream rest(stat.substr(close + 2));
    std::vector<std::string> fields{std::istream_iterator<std::string>(rest),
                                    std::istream_iterator<std::string>()};
    if (fields.size() < 39) {
        return std::nullopt;
    }
    seen.state = fields[0].front();
    seen.parent = std::stoi(fields[1]);
    seen.group = std::stoi(fields[2]);
    seen.policy = std::stoi(fields[38]); // field 41 of stat
    std::istringstream status(readFile(base + "/status"));
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("Cpus_allowed_list:\t", 0) == 0) {
            seen.cpus = line.substr(line.find('\t') + 1);
        }
    }
    return seen;
}

// Every process below this one. The tests make this process a subreaper, so that a
// load process the survey leaves behind is still found here.
std::vector<ProcessSeen> descendants()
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

// What a survey left and what was seen below it while it ran.
struct Observed {
    ProcessResult result;
    std::vector<ProcessSeen> load; // processes whose comm starts with the load's name
    std::set<pid_t> surveyGroups;  // the process groups of rtsurvey itself
    std::vector<ProcessSeen> left; // below this process once the survey has ended
};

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

    // Runs argv (the survey, perhaps behind env or chrt) while watching /proc for
    // processes whose comm starts with loadName.
    // With a signal, sends it to rtsurvey that many times once the load is seen.
    Observed watch(const std::vector<std::string> &argv, const std::string &loadName,
                   int signal = 0, int signals = 1) const
    {
        Observed observed;
        std::atomic<bool> done{false};
        std::thread runner([&]() {
            observed.result = runProcess(argv, timeLimited(300.0));
            done = true;
        });
        std::map<pid_t, ProcessSeen> seen;
        bool signalled = false;
        while (!done) {
            pid_t surveyPid = 0;
            for (const ProcessSeen &p : descendants()) {
                if (p.comm == "rtsurvey") {
                    observed.surveyGroups.insert(p.group);
                    surveyPid = p.pid;
                } else if (p.comm.rfind(loadName, 0) == 0 && p.state != 'Z') {
                    seen.emplace(p.pid, p);
                }
            }
            if (signal != 0 && !signalled && surveyPid != 0 && !seen.empty()) {
                for (int i = 0; i < signals; ++i) {
                    kill(surveyPid, signal);
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                }
                signalled = true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        runner.join();
        for (const auto &entry : seen) {
            observed.load.push_back(entry.second);
        }
        // Ended load processes that came to this one as orphans are reaped first; one
        // sent SIGKILL as the survey ended is given the time to go (a large memory
        // takes a while to free), a process left behind stays.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        do {
            while (waitpid(-1, nullptr, WNOHANG) > 0) {
            }
            observed.left = descendants();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } while (!observed.left.empty() && std::chrono::steady_clock::now() < deadline);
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
    const Observed o = watch(argv, "stress-ng");
    ASSERT_EQ(o.result.exitStatus, 0) << o.result.err;

    ASSERT_FALSE(o.load.empty()) << "no stress-ng process seen during the runs";
    std::set<pid_t> groups;
    for (const ProcessSeen &p : o.load) {
        groups.insert(p.group);
        EXPECT_EQ(p.policy, SCHED_OTHER) << p.comm << " " << p.pid;
        EXPECT_EQ(p.cpus, cpu) << p.comm << " " << p.pid;
    }
    ASSERT_EQ(groups.size(), 1U) << names(o.load);
    EXPECT_EQ(o.surveyGroups.count(*groups.begin()), 0U) << "the load is in the survey's group";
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
        "hackbench");
    ASSERT_EQ(o.result.exitStatus, 0) << o.result.err;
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
                                          : arg);
    }
    std::vector<std::string> argv = survey(args);
    argv.insert(argv.begin(), ending.before.begin(), ending.before.end());
    const Observed o = watch(argv, "stress-ng", ending.signal, ending.signals);
    EXPECT_EQ(o.result.exitStatus, ending.exitStatus) << o.result.err;
    EXPECT_FALSE(o.load.empty()) << "the load did not run";
    EXPECT_TRUE(o.left.empty()) << names(o.left);
}

INSTANTIATE_TEST_SUITE_P(
    Survey, LoadAtAnEnding,
    testing::Values(Ending{"TimedOutRun",
                           "hang",
                           {},
                           {"-n", "1", "--timeout", "1.5", "--load", "stress-ng", "--load-cpus",
                            "CPU"},
                           1},
                    // gnuplot is found missing after the runs, the load given by its path.
                    Ending{"ErrorAfterTheRuns",
                           "cyclemeter-slow",
                           {"/usr/bin/env", "PATH=/nonexistent"},
                           {"-n", "1", "--load-command", "/usr/bin/stress-ng --cpu 1 --timeout 0",
                            "--plot", "PICTURE"},
                           3},
                    // The first stop signal finishes the survey, which stops the load as at any
                    // end; a second stops it at once, the load's group with it.
                    Ending{"Sigint",
                           "cyclemeter-slow",
                           {},
                           {"-n", "20", "--load", "stress-ng", "--load-cpus", "CPU"},
                           130,
                           SIGINT},
                    Ending{"Sigterm",
                           "cyclemeter-slow",
                           {},
                           {"-n", "20", "--load", "stress-ng", "--load-cpus", "CPU"},
                           143,
                           SIGTERM},
                    Ending{"TwoSigints",
                           "cyclemeter-slow",
                           {},
                           {"-n", "20", "--load", "stress-ng", "--load-cpus", "CPU"},
                           130,
                           SIGINT,
                           2}),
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
                             "sleep");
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
