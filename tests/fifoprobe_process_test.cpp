// SPDX-License-Identifier: MIT
// Runs the built fifoprobe for real: with the real-time privilege, without it,
// under other starting policies, and with platform calls made to fail, and checks
// its report line by line, its standard error and its exit status.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <grp.h>
#include <map>
#include <ostream>
#include <regex>
#include <sched.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "child_limit.h"
#include "process.h"
#include "readfile.h"
#include "reports.h"
#include "scratchfolder.h"

namespace {

const std::string kProgram = FIFOPROBE_PATH;
const std::string kStrace = RTC_TOOL_STRACE;
const std::string kSetpriv = RTC_TOOL_SETPRIV;
const std::string kPrlimit = RTC_TOOL_PRLIMIT;
const std::string kChrt = RTC_TOOL_CHRT;
const std::string kEnv = RTC_TOOL_ENV;
const std::string kStdbuf = RTC_TOOL_STDBUF;
constexpr int kSetupFailed = 255;
constexpr uid_t kUnprivileged = 4242;
// For a traced run of a sanitized build: the leak checker cannot work under ptrace.
const std::string kNoLeakCheck = "--env=ASAN_OPTIONS=detect_leaks=0";

// Runs the probe in a child process and reports whether it exited 0.
bool canChangeUser()
{
    return childSucceeds([] {
        return setgroups(0, nullptr) == 0 &&
               setresgid(kUnprivileged, kUnprivileged, kUnprivileged) == 0 &&
               setresuid(kUnprivileged, kUnprivileged, kUnprivileged) == 0;
    });
}

// A sanitizer reserves far more address space than these limits allow.
#if RTC_SANITIZED
#define REQUIRE_UNSANITIZED() GTEST_SKIP() << "an address-space limit cannot hold a sanitized build"
#else
#define REQUIRE_UNSANITIZED() static_cast<void>(0)
#endif

// A scratch directory for files the runs leave behind.
class Scratch : public ::testing::Test {
protected:
    std::string path(const std::string &name) const { return scratch_.file(name); }

    testsupport::ScratchFolder scratch_{"fifoprobe-test"};
    std::string dir_ = scratch_.path().string();
};

struct ArgCase {
    const char *name;
    std::vector<std::string> args;
    const char *firstLine;
    const char *fibN;
};

void PrintTo(const ArgCase &c, std::ostream *os)
{
    *os << c.name;
}

const ArgCase kArgCases[] = {
    {"NoArgument", {}, "Using defaults\n", "47"},
    {"Arg100", {"100"}, "", "96"},
    {"TwoArguments", {"10", "20"}, "Usage: loopmark [Num iterations]\n", "47"},
    {"Zero", {"0"}, "", "0"},
    // The argument only sizes the labels, so even the largest count ends at once.
    {"LargestCount", {"18446744073709551615"}, "", "18446744073709551600"},
};

class PrivilegedRun : public ::testing::TestWithParam<ArgCase> {};

TEST_P(PrivilegedRun, ReportsEveryLineAndCompletes)
{
    REQUIRE_REAL_TIME_PRIVILEGE();
    const ArgCase &c = GetParam();
    std::vector<std::string> argv{kProgram};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const ProcessResult r = runChild(argv);
    expectFifoprobeRun(r, c.firstLine, startPolicyOfThisProcess(), c.fibN);
    EXPECT_EQ(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(Arguments, PrivilegedRun, ::testing::ValuesIn(kArgCases),
                         [](const ::testing::TestParamInfo<ArgCase> &p) {
                             return std::string(p.param.name);
                         });

using FifoProbe = Scratch;

TEST_F(FifoProbe, WithoutThePrivilegeStopsAfterTheSwitchFails)
{
    if (!canChangeUser()) {
        GTEST_SKIP() << "this process may not change to another user; the unprivileged run "
                        "is not tested";
    }
    // A copy that the other user can reach, wherever the build tree lies.
    const std::string copy = path("fifoprobe");
    ASSERT_EQ(runChild({"cp", kProgram, copy}).exitStatus, 0);
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
    const ProcessResult r = runChild({kSetpriv, "--reuid=4242", "--regid=4242", "--clear-groups",
                                      "--inh-caps=-all", kPrlimit, "--rtprio=0", copy});
    EXPECT_EQ(r.out, setUpLines("Using defaults\n", startPolicyOfThisProcess()) +
                         "ERROR; sched_setscheduler rc is -1\n");
    EXPECT_EQ(r.err, "Operation not permitted\n");
    EXPECT_EQ(r.exitStatus, kSetupFailed);
}

// A process started under another policy names it before the switch, and a policy
// that is neither FIFO, OTHER nor RR is reported as unknown.
struct StartPolicyCase {
    const char *name;
    std::vector<std::string> chrt; // chrt's policy option and priority
    const char *policyLine;
};

void PrintTo(const StartPolicyCase &c, std::ostream *os)
{
    *os << c.name;
}

const StartPolicyCase kStartPolicies[] = {
    {"RoundRobin", {"-r", "10"}, "Pthread Policy is SCHED_RR"},
    {"Batch", {"-b", "0"}, "Pthread Policy is UNKNOWN"},
    {"Idle", {"-i", "0"}, "Pthread Policy is UNKNOWN"},
};

class FifoProbeStartPolicy : public ::testing::TestWithParam<StartPolicyCase> {};

TEST_P(FifoProbeStartPolicy, ReportsThePolicyAndCompletes)
{
    REQUIRE_REAL_TIME_PRIVILEGE();
    const StartPolicyCase &c = GetParam();
    std::vector<std::string> argv{kChrt};
    argv.insert(argv.end(), c.chrt.begin(), c.chrt.end());
    argv.insert(argv.end(), {kProgram, "100"});
    const ProcessResult r = runChild(argv);
    expectFifoprobeRun(r, "", c.policyLine, "96");
    EXPECT_EQ(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(Policies, FifoProbeStartPolicy, ::testing::ValuesIn(kStartPolicies),
                         [](const ::testing::TestParamInfo<StartPolicyCase> &p) {
                             return std::string(p.param.name);
                         });

// The scheduling calls of a traced run and the threads they were made for.
struct SchedulingTrace {
    struct Call {
        long caller;
        long target;
        std::string policy;
        int priority;
        long result;
    };
    std::vector<Call> calls;        // sched_setscheduler, in the order traced
    std::map<long, long> creatorOf; // thread id -> the thread that created it
    int otherCalls = 0;             // sched_setparam and sched_setattr
};

// strace -f output: "<tid> <call>(...) = <result>"; a call that another thread's
// interrupted shows as "<unfinished ...>" and "<... call resumed> ... = <result>".
SchedulingTrace parseSchedulingTrace(const std::string &text)
{
    static const std::regex set("^([0-9]+) +sched_setscheduler\\(([0-9]+), (SCHED_[A-Z]+), "
                                "\\[([0-9]+)\\]\\) = (-?[0-9]+).*");
    static const std::regex clone(
        "^([0-9]+) +(clone3?\\(|<\\.\\.\\. clone3? resumed>).* = ([0-9]+)$");
    static const std::regex other("^[0-9]+ +(sched_setparam|sched_setattr)\\(.*");
    SchedulingTrace trace;
    for (const std::string &line : splitLines(text)) {
        std::smatch m;
        if (std::regex_match(line, m, set)) {
            trace.calls.push_back(
                {std::stol(m[1]), std::stol(m[2]), m[3], std::stoi(m[4]), std::stol(m[5])});
        } else if (std::regex_match(line, m, clone)) {
            trace.creatorOf[std::stol(m[3])] = std::stol(m[1]);
        } else if (std::regex_match(line, other)) {
            ++trace.otherCalls;
        }
    }
    return trace;
}

// The process switches itself to FIFO at the highest priority, starts the test
// thread at that priority, the test thread starts every worker one below it, and
// the process switches back: 35 scheduling calls, all of them made by the creator
// of the thread they set.
void expectThreadPriorities(const SchedulingTrace &trace)
{
    const int top = sched_get_priority_max(SCHED_FIFO);
    ASSERT_FALSE(trace.calls.empty());
    const long process = trace.calls.front().caller;
    EXPECT_EQ(trace.calls.front().target, process);
    EXPECT_EQ(trace.calls.front().policy, "SCHED_FIFO");
    EXPECT_EQ(trace.calls.front().priority, top);
    EXPECT_EQ(trace.calls.back().target, process);
    EXPECT_EQ(trace.calls.back().policy, "SCHED_OTHER");
    long testThread = -1;
    int workers = 0;
    for (const SchedulingTrace::Call &c : trace.calls) {
        if (c.target == process) {
            continue;
        }
        EXPECT_EQ(c.policy, "SCHED_FIFO") << "thread " << c.target;
        EXPECT_EQ(c.result, 0) << "thread " << c.target;
        const auto creator = trace.creatorOf.find(c.target);
        ASSERT_NE(creator, trace.creatorOf.end()) << "thread " << c.target << " was not created";
        EXPECT_EQ(creator->second, c.caller) << "thread " << c.target;
        if (c.caller == process) {
            EXPECT_EQ(testThread, -1) << "a second thread started by the initial thread";
            testThread = c.target;
            EXPECT_EQ(c.priority, top) << "the test thread";
        } else {
            EXPECT_EQ(c.caller, testThread) << "worker " << c.target;
            EXPECT_EQ(c.priority, top - 1) << "worker " << c.target;
            ++workers;
        }
    }
    EXPECT_NE(testThread, -1) << "no test thread";
    EXPECT_EQ(workers, 32);
    EXPECT_EQ(trace.calls.size(), 35u);
    EXPECT_EQ(trace.otherCalls, 0);
}

// The trace of the scheduling calls: the switch, the priorities of the threads,
// and the restore.
TEST_F(FifoProbe, RestoresSchedOtherWithTheSavedPriority)
{
    REQUIRE_REAL_TIME_PRIVILEGE();
    const std::string trace = path("trace");
    const ProcessResult r =
        runChild({kStrace, "-f", "-qq", kNoLeakCheck, "-o", trace, "-e",
                  "trace=sched_setscheduler,sched_setparam,sched_setattr,clone,clone3", kProgram});
    expectFifoprobeRun(r, "Using defaults\n", startPolicyOfThisProcess(), "47");
    EXPECT_EQ(r.err, "");
    const std::string calls = readFile(trace);
    const std::string top = std::to_string(sched_get_priority_max(SCHED_FIFO));
    EXPECT_TRUE(std::regex_search(
        calls, std::regex("sched_setscheduler\\([0-9]+, SCHED_FIFO, \\[" + top + "\\]\\) = 0")))
        << calls;
    EXPECT_TRUE(std::regex_search(
        calls, std::regex("sched_setscheduler\\([0-9]+, SCHED_OTHER, \\[0\\]\\) = 0")))
        << calls;
    expectThreadPriorities(parseSchedulingTrace(calls));
    if (HasFailure()) {
        ADD_FAILURE() << calls;
    }
}

// With each line written as it is made, the trace orders the lines against the
// scheduling calls: the process is back under SCHED_OTHER before it says so.
TEST_F(FifoProbe, IsBackUnderSchedOtherBeforeItSaysComplete)
{
    REQUIRE_REAL_TIME_PRIVILEGE();
    const std::string trace = path("trace");
    // stdbuf preloads its library ahead of a sanitizer's runtime, which must accept it.
    const ProcessResult r = runChild(
        {kStrace, "-f", "-qq", "--env=ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0", "-o",
         trace, "-e", "trace=sched_setscheduler,write", kStdbuf, "-oL", kProgram});
    expectFifoprobeRun(r, "Using defaults\n", startPolicyOfThisProcess(), "47");
    EXPECT_EQ(r.err, "");
    const std::string calls = readFile(trace);
    std::smatch restore;
    std::smatch complete;
    ASSERT_TRUE(std::regex_search(
        calls, restore, std::regex("sched_setscheduler\\([0-9]+, SCHED_OTHER, \\[0\\]\\) = 0")))
        << calls;
    ASSERT_TRUE(std::regex_search(calls, complete, std::regex("write\\(1, \"TEST COMPLETE\\\\n\"")))
        << calls;
    EXPECT_LT(restore.position(0), complete.position(0)) << calls;
}

TEST_F(FifoProbe, StartedUnderFifoCompletesThoughTheRestoreIsRefused)
{
    REQUIRE_REAL_TIME_PRIVILEGE();
    const std::string trace = path("trace");
    const ProcessResult r = runChild({kStrace, "-f", "-qq", kNoLeakCheck, "-o", trace, "-e",
                                      "trace=sched_setscheduler", kChrt, "-f", "20", kProgram});
    expectFifoprobeRun(r, "Using defaults\n", "Pthread Policy is SCHED_FIFO", "47");
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(std::regex_search(
        readFile(trace),
        std::regex("sched_setscheduler\\([0-9]+, SCHED_OTHER, \\[20\\]\\) = -1 EINVAL")))
        << readFile(trace);
}

// With the address space limited, only some of the workers' stacks can be mapped.
// The run joins the workers that exist and completes its report.
TEST_F(FifoProbe, CompletesWhenSomeWorkersCannotBeCreated)
{
    REQUIRE_UNSANITIZED();
    REQUIRE_REAL_TIME_PRIVILEGE();
    const std::string trace = path("trace");
    const ProcessResult r =
        runChild({kStrace, "-f", "-qq", kNoLeakCheck, "-o", trace, "-e", "trace=clone,clone3",
                  kPrlimit, "--stack=8388608", "--as=100663296", kProgram, "100"});
    expectFifoprobeRun(r, "", startPolicyOfThisProcess(), "96");
    EXPECT_EQ(r.err, "");
    const std::string calls = readFile(trace);
    const std::regex started("clone3?[(<].*= [1-9][0-9]*\n");
    const auto threads = std::distance(std::sregex_iterator(calls.begin(), calls.end(), started),
                                       std::sregex_iterator());
    EXPECT_GE(threads, 1) << calls;  // the test thread
    EXPECT_LT(threads, 33) << calls; // and fewer than all 32 workers
}

// A default thread stack far larger than the address space allows: the test
// thread itself cannot be created.
TEST_F(FifoProbe, StopsWhenTheTestThreadCannotStart)
{
    REQUIRE_UNSANITIZED();
    REQUIRE_REAL_TIME_PRIVILEGE();
    const ProcessResult r =
        runChild({kPrlimit, "--stack=68719476736", "--as=4294967296", kProgram});
    EXPECT_EQ(r.out, setUpLines("Using defaults\n", startPolicyOfThisProcess()) + realTimeLines() +
                         "ERROR; pthread_create() rc is 11\n");
    EXPECT_EQ(r.err, "Resource temporarily unavailable\n");
    EXPECT_EQ(r.exitStatus, kSetupFailed);
}

TEST_F(FifoProbe, ReportsAFailedAttributeDestroyAndCompletes)
{
    REQUIRE_REAL_TIME_PRIVILEGE();
    const ProcessResult r = runChild({FIFOPROBE_DESTROY_FAILS_PATH, "100"});
    expectFifoprobeRun(r, "", startPolicyOfThisProcess(), "96");
    EXPECT_EQ(r.err, "attr destroy: Device or resource busy\n");
}

// Worker creation made to fail from an index on (32: none fails). The ledger build
// aborts on a join of a thread that does not exist, on a worker left unjoined, on
// thread, semaphore and clock calls out of the run's order, and on semaphore counts
// that do not add up; the run must complete its report.
class FifoProbeLedger : public ::testing::TestWithParam<int> {};

TEST_P(FifoProbeLedger, KeepsTheOrderAndJoinsOnlyTheWorkersThatExist)
{
    REQUIRE_REAL_TIME_PRIVILEGE();
    const ProcessResult r =
        runChild({kEnv, "RTC_FIRST_FAILING_WORKER=" + std::to_string(GetParam()),
                  FIFOPROBE_LEDGER_PATH, "100"});
    expectFifoprobeRun(r, "", startPolicyOfThisProcess(), "96");
    EXPECT_EQ(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(FirstFailingWorker, FifoProbeLedger, ::testing::Values(0, 1, 17, 31, 32));

} // namespace
