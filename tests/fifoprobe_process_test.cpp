// SPDX-License-Identifier: MIT
// Runs the built fifoprobe for real: with the real-time privilege, without it,
// under other starting policies, and with platform calls made to fail, and checks
// its report line by line, its standard error and its exit status.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <grp.h>
#include <ostream>
#include <regex>
#include <sched.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "process.h"
#include "reports.h"

namespace {

const std::string kProgram = FIFOPROBE_PATH;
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

std::string readFile(const std::string &path)
{
    std::string text;
    if (FILE *f = std::fopen(path.c_str(), "r")) {
        char buf[4096];
        size_t n = 0;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
            text.append(buf, n);
        }
        std::fclose(f);
    }
    return text;
}

// A scratch directory for files the runs leave behind.
class Scratch : public ::testing::Test {
protected:
    void SetUp() override
    {
        char dir[] = "/tmp/fifoprobe-test-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
    }
    void TearDown() override { runProcess({"rm", "-rf", dir_}); }
    std::string path(const std::string &name) const { return dir_ + "/" + name; }

    std::string dir_;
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
    const ProcessResult r = runProcess(argv);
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
    ASSERT_EQ(runProcess({"cp", kProgram, copy}).exitStatus, 0);
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
    const ProcessResult r = runProcess({"setpriv", "--reuid=4242", "--regid=4242", "--clear-groups",
                                        "--inh-caps=-all", "prlimit", "--rtprio=0", copy});
    EXPECT_EQ(r.out, setUpLines("Using defaults\n", startPolicyOfThisProcess()) +
                         "ERROR; sched_setscheduler rc is -1\n");
    EXPECT_EQ(r.err, "Operation not permitted\n");
    EXPECT_EQ(r.exitStatus, kSetupFailed);
}

TEST_F(FifoProbe, StartedUnderRoundRobinReportsItAndCompletes)
{
    REQUIRE_REAL_TIME_PRIVILEGE();
    const ProcessResult r = runProcess({"chrt", "-r", "10", kProgram, "100"});
    expectFifoprobeRun(r, "", "Pthread Policy is SCHED_RR", "96");
    EXPECT_EQ(r.err, "");
}

// The trace of the process's own policy changes: the switch, and the restore.
TEST_F(FifoProbe, RestoresSchedOtherWithTheSavedPriority)
{
    REQUIRE_REAL_TIME_PRIVILEGE();
    const std::string trace = path("trace");
    const ProcessResult r = runProcess({"strace", "-f", "-qq", kNoLeakCheck, "-o", trace, "-e",
                                        "trace=sched_setscheduler", kProgram});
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
}

TEST_F(FifoProbe, StartedUnderFifoCompletesThoughTheRestoreIsRefused)
{
    REQUIRE_REAL_TIME_PRIVILEGE();
    const std::string trace = path("trace");
    const ProcessResult r = runProcess({"strace", "-f", "-qq", kNoLeakCheck, "-o", trace, "-e",
                                        "trace=sched_setscheduler", "chrt", "-f", "20", kProgram});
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
        runProcess({"strace", "-f", "-qq", kNoLeakCheck, "-o", trace, "-e", "trace=clone,clone3",
                    "prlimit", "--stack=8388608", "--as=100663296", kProgram, "100"});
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
        runProcess({"prlimit", "--stack=68719476736", "--as=4294967296", kProgram});
    EXPECT_EQ(r.out, setUpLines("Using defaults\n", startPolicyOfThisProcess()) + realTimeLines() +
                         "ERROR; pthread_create() rc is 11\n");
    EXPECT_EQ(r.err, "Resource temporarily unavailable\n");
    EXPECT_EQ(r.exitStatus, kSetupFailed);
}

TEST_F(FifoProbe, ReportsAFailedAttributeDestroyAndCompletes)
{
    REQUIRE_REAL_TIME_PRIVILEGE();
    const ProcessResult r = runProcess({FIFOPROBE_DESTROY_FAILS_PATH, "100"});
    expectFifoprobeRun(r, "", startPolicyOfThisProcess(), "96");
    EXPECT_EQ(r.err, "attr destroy: Device or resource busy\n");
}

} // namespace
