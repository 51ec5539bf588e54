// SPDX-License-Identifier: MIT
// Tests of the child-process runner the survey runs its programs with: how a child
// ended, its streams, the time limit, the CPU it may use, failed starts, and that no
// descriptor leaks into the child or out of the runner.
#include "cpus.h"
#include "process.h"

#include <gtest/gtest.h>

#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <exception>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

std::set<std::string> openDescriptors()
{
    std::set<std::string> names;
    DIR *dir = opendir("/proc/self/fd");
    if (dir == nullptr) {
        ADD_FAILURE() << "opendir /proc/self/fd";
        return names;
    }
    const int own = dirfd(dir);
    while (const dirent *entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != ".." && name != std::to_string(own)) {
            names.insert(name);
        }
    }
    closedir(dir);
    return names;
}

struct EndCase {
    const char *name;
    std::string script;
    std::string out;
    std::string err;
    int exitStatus;
    int signal;
};

// GoogleTest looks for this name.
void PrintTo(const EndCase &c, std::ostream *os) // NOLINT(readability-identifier-naming)
{
    *os << c.name;
}

class ProcessEnd : public testing::TestWithParam<EndCase> {};

TEST_P(ProcessEnd, RecordsStreamsAndHowTheChildEnded)
{
    const EndCase &c = GetParam();
    const ProcessResult r = runProcess({"sh", "-c", c.script}, timeLimited(10.0));
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.exitStatus, c.exitStatus);
    EXPECT_EQ(r.signal, c.signal);
    EXPECT_FALSE(r.timedOut);
    EXPECT_FALSE(r.startError.has_value());
    EXPECT_GT(r.wallSeconds, 0.0);
}

INSTANTIATE_TEST_SUITE_P(
    Process, ProcessEnd,
    testing::Values(EndCase{"Success", "echo out; echo err >&2", "out\n", "err\n", 0, 0},
                    EndCase{"ExitStatus", "printf x; exit 3", "x", "", 3, 0},
                    // A program's own 127 is not a failed start.
                    EndCase{"Own127", "exit 127", "", "", 127, 0},
                    EndCase{"Segfault", "echo before; kill -SEGV $$", "before\n", "", -1, SIGSEGV},
                    EndCase{"Terminated", "kill -TERM $$", "", "", -1, SIGTERM},
                    // Standard input is /dev/null: cat ends at once with nothing.
                    EndCase{"NoInput", "cat", "", "", 0, 0}),
    [](const testing::TestParamInfo<EndCase> &param) { return std::string(param.param.name); });

TEST(Process, ReadsBothStreamsPastThePipeBuffer)
{
    // A runner that read one pipe to its end before the other would deadlock here.
    const ProcessResult r = runProcess(
        {"sh", "-c",
         "head -c 300000 /dev/zero >&2; head -c 500000 /dev/zero; head -c 300000 /dev/zero >&2"},
        timeLimited(30.0));
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.out.size(), 500000U);
    EXPECT_EQ(r.err.size(), 600000U);
}

struct LimitCase {
    const char *name;
    const char *script;
    bool reached;
    std::size_t out, err; // the bytes kept of each
};

void PrintTo(const LimitCase &c, std::ostream *os) // NOLINT(readability-identifier-naming)
{
    *os << c.name;
}

class OutputLimit : public testing::TestWithParam<LimitCase> {};

// Limit 1000 bytes over both streams; a child past it is stopped with its group.
TEST_P(OutputLimit, KeepsUpToTheLimitAndStopsTheChildPastIt)
{
    const LimitCase &c = GetParam();
    ProcessOptions options = timeLimited(60.0);
    options.outputLimitBytes = 1000;
    const ProcessResult r = runProcess({"sh", "-c", c.script}, options);
    EXPECT_EQ(r.outputLimitReached, c.reached);
    EXPECT_EQ(r.out.size(), c.out);
    EXPECT_EQ(r.err.size(), c.err);
    EXPECT_FALSE(r.timedOut);
    if (c.reached) {
        EXPECT_EQ(r.signal, SIGKILL);
    } else {
        EXPECT_EQ(r.exitStatus, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Process, OutputLimit,
    testing::Values(
        LimitCase{"exactly the limit is kept whole", "head -c 1000 /dev/zero", false, 1000, 0},
        LimitCase{"one byte more is past it", "head -c 1001 /dev/zero; exec sleep 60", true, 1000,
                  0},
        LimitCase{"without end", "exec yes", true, 1000, 0},
        LimitCase{"both streams count together",
                  "head -c 600 /dev/zero; sleep 0.2; head -c 600 /dev/zero >&2; exec sleep 60",
                  true, 600, 400},
        LimitCase{"a grandchild writing goes too", "yes & wait", true, 1000, 0}));

TEST(Process, WallTimeCoversTheChild)
{
    const ProcessResult r = runProcess({"sleep", "0.3"});
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_GE(r.wallSeconds, 0.3);
}

TEST(Process, KillsAChildPastItsTimeLimitAndKeepsItsOutput)
{
    const ProcessResult r =
        runProcess({"sh", "-c", "echo started; exec sleep 30"}, timeLimited(0.3));
    EXPECT_TRUE(r.timedOut);
    EXPECT_EQ(r.signal, SIGKILL);
    EXPECT_EQ(r.exitStatus, -1);
    EXPECT_EQ(r.out, "started\n");
    EXPECT_GE(r.wallSeconds, 0.3);
    EXPECT_LT(r.wallSeconds, 30.0);
}

TEST(Process, TimeLimitKillsTheChildsOwnChildrenToo)
{
    // The shell's sleep holds the output pipes; killing the shell alone would leave
    // the runner waiting for the sleep to end.
    const ProcessResult r = runProcess({"sh", "-c", "sleep 30; echo never"}, timeLimited(0.3));
    EXPECT_TRUE(r.timedOut);
    EXPECT_EQ(r.signal, SIGKILL);
    EXPECT_EQ(r.out, "");
    EXPECT_LT(r.wallSeconds, 30.0);
}

TEST(Process, DoesNotWaitForADescendantThatOutlivesTheChild)
{
    const ProcessResult r = runProcess({"sh", "-c", "echo done; sleep 30 &"});
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.out, "done\n");
    EXPECT_LT(r.wallSeconds, 30.0);
}

TEST(Process, AChildWithinItsLimitIsNotTimedOut)
{
    const ProcessResult r = runProcess({"sleep", "0.1"}, timeLimited(20.0));
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.signal, 0);
}

TEST(Process, TiesTheChildToTheCpuGiven)
{
    const std::vector<int> cpus = allowedCpus();
    ASSERT_FALSE(cpus.empty());
    const std::string script = "grep Cpus_allowed_list /proc/self/status";
    for (const int cpu : {cpus.front(), cpus.back()}) {
        ProcessOptions options;
        options.cpu = cpu;
        const ProcessResult r = runProcess({"sh", "-c", script}, options);
        EXPECT_EQ(r.out, "Cpus_allowed_list:\t" + std::to_string(cpu) + "\n");
        EXPECT_EQ(r.exitStatus, 0);
    }
    const ProcessResult inherited = runProcess({"sh", "-c", script});
    if (cpus.size() > 1) {
        EXPECT_NE(inherited.out, "Cpus_allowed_list:\t" + std::to_string(cpus.back()) + "\n");
    }
}

struct StartCase {
    const char *name;
    std::vector<std::string> argv;
    std::optional<int> cpu;
    std::string error;
};

// GoogleTest looks for this name.
void PrintTo(const StartCase &c, std::ostream *os) // NOLINT(readability-identifier-naming)
{
    *os << c.name;
}

class FailedStart : public testing::TestWithParam<StartCase> {};

TEST_P(FailedStart, IsReportedDistinctlyWithTheCallAndErrno)
{
    const StartCase &c = GetParam();
    ProcessOptions options = timeLimited(10.0);
    options.cpu = c.cpu;
    const ProcessResult r = runProcess(c.argv, options);
    ASSERT_TRUE(r.startError.has_value());
    EXPECT_EQ(*r.startError, c.error);
    EXPECT_EQ(r.err, c.error + "\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.exitStatus, 127);
}

INSTANTIATE_TEST_SUITE_P(
    Process, FailedStart,
    testing::Values(StartCase{"NoSuchPath",
                              {"/nonexistent/program", "1"},
                              {},
                              "execvp(\"/nonexistent/program\"): No such file or directory"},
                    StartCase{"NotOnPath",
                              {"no-such-program-on-path"},
                              {},
                              "execvp(\"no-such-program-on-path\"): No such file or directory"},
                    StartCase{"NotExecutable",
                              {"/etc/passwd"},
                              {},
                              "execvp(\"/etc/passwd\"): Permission denied"},
                    // A CPU far past any this machine has.
                    StartCase{"CpuNotThere",
                              {"true"},
                              CPU_SETSIZE - 1,
                              "sched_setaffinity(\"CPU 1023\"): Invalid argument"}),
    [](const testing::TestParamInfo<StartCase> &param) { return std::string(param.param.name); });

TEST(Process, ChildSeesOnlyTheStandardStreams)
{
    // A descriptor the caller left inheritable must not reach the child either.
    const int inheritable = dup(STDERR_FILENO);
    ASSERT_GE(inheritable, 3);
    // ls lists the shell's descriptors (its own open folder is not among them); the
    // "true" keeps the shell from replacing itself with ls.
    const ProcessResult r = runProcess({"sh", "-c", "ls /proc/$$/fd; true"});
    close(inheritable);
    EXPECT_EQ(r.out, "0\n1\n2\n");
    EXPECT_EQ(r.exitStatus, 0);
}

TEST(Process, LeaksNoDescriptor)
{
    const std::set<std::string> before = openDescriptors();
    runProcess({"true"});
    runProcess({"sh", "-c", "echo x; echo y >&2; exit 2"}, timeLimited(5.0));
    runProcess({"sleep", "30"}, timeLimited(0.1));
    runProcess({"/nonexistent/program"});
    ProcessOptions outOfRange;
    outOfRange.cpu = CPU_SETSIZE - 1;
    runProcess({"true"}, outOfRange);
    EXPECT_THROW(runProcess({}), std::invalid_argument);
    EXPECT_EQ(openDescriptors(), before);
}

TEST(Process, WorksWithAStandardStreamClosed)
{
    // With standard input closed, the runner's first descriptor would be 0 and the
    // child's redirection of its input would overwrite it.
    const int savedInput = dup(STDIN_FILENO);
    ASSERT_GE(savedInput, 0);
    close(STDIN_FILENO);
    const ProcessResult r = runProcess({"sh", "-c", "echo out; echo err >&2"});
    dup2(savedInput, STDIN_FILENO);
    close(savedInput);
    EXPECT_EQ(r.out, "out\n");
    EXPECT_EQ(r.err, "err\n");
    EXPECT_EQ(r.exitStatus, 0);
}

TEST(Process, OwnFailureNamesTheCallAndErrno)
{
    // No descriptor number left below the limit: the runner's first open fails.
    const std::set<std::string> before = openDescriptors();
    int lowestFree = 0;
    while (before.count(std::to_string(lowestFree)) != 0) {
        ++lowestFree;
    }
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(lowestFree);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    // The error is looked at only once descriptors are free again: before a virtual
    // call, the undefined behaviour sanitizer checks that the object's virtual table
    // can be read by writing it into a pipe, and with no descriptor for the pipe it
    // reports a sound std::runtime_error as an object of another type.
    std::exception_ptr error;
    try {
        runProcess({"true"});
    } catch (...) {
        error = std::current_exception();
    }
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    ASSERT_TRUE(error) << "the runner did not fail without a descriptor";
    std::string message;
    try {
        std::rethrow_exception(error);
    } catch (const std::runtime_error &e) {
        message = e.what();
    }
    EXPECT_EQ(message, "open(\"/dev/null\"): Too many open files");
    EXPECT_EQ(openDescriptors(), before);
}

TEST(Process, SplitsLines)
{
    EXPECT_EQ(splitLines("a\nb\n"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(splitLines("a\n\nb"), (std::vector<std::string>{"a", "", "b"}));
    EXPECT_EQ(splitLines(""), std::vector<std::string>{});
}

} // namespace
