// SPDX-License-Identifier: MIT
// Tests of startChild, the one start of every child: each failed step named with its
// call, the child's own process group, CPUs, scheduling and signals as asked, no
// descriptor of the caller's in the child, a repeated program's loop, and the handle
// that stops the whole group. Real processes; every wait has a time limit.
#include "child_limit.h"
#include "cpus.h"
#include "descriptor.h"
#include "process.h"
#include "readfile.h"
#include "realtime.h"
#include "scratchfolder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <ostream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr int kLimitMs = static_cast<int>(kChildSeconds * 1000.0);

std::set<std::string> descriptorsOf(const std::string &folder)
{
    std::set<std::string> names;
    DIR *dir = opendir(folder.c_str());
    if (dir == nullptr) {
        ADD_FAILURE() << "opendir " << folder;
        return names;
    }
    const std::string own = std::to_string(dirfd(dir));
    while (const dirent *entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != ".." && (folder != "/proc/self/fd" || name != own)) {
            names.insert(name);
        }
    }
    closedir(dir);
    return names;
}

// True once the pidfd is readable (its process has ended) within the time limit.
bool endsWithin(int pidFd, int limitMs = kLimitMs)
{
    pollfd ended{pidFd, POLLIN, 0};
    int ready = 0;
    while ((ready = poll(&ended, 1, limitMs)) < 0 && errno == EINTR) {
    }
    return ready == 1;
}

// Waits for the child's end within the time limit (else kills its group) and reaps it.
int waitForEnd(ChildProcess &child)
{
    EXPECT_TRUE(endsWithin(child.pidFd())) << "the child did not end in time";
    child.signalGroup(SIGKILL);
    return child.reap();
}

// A test's files, and its child's standard output in one of them.
class StartChild : public testing::Test {
protected:
    // The output file as the child's standard output, the caller's own stream else.
    StartOptions withOutput(StartOptions options = {}) const
    {
        options.streams[1] = output_.get();
        return options;
    }
    // Starts argv, waits for its end and gives what it wrote (the file emptied first).
    std::string outputOf(const std::vector<std::string> &argv, StartOptions options = {}) const
    {
        EXPECT_EQ(ftruncate(output_.get(), 0), 0);
        ChildProcess child = startChild(argv, withOutput(std::move(options)));
        const int status = waitForEnd(child);
        EXPECT_TRUE(WIFEXITED(status)) << status;
        return readFile(outputPath_);
    }
    std::string path(const std::string &name) const { return (scratch_ / name).string(); }

private:
    testsupport::ScratchFolder scratch_{"rtc-start-child"};
    std::string outputPath_ = path("out");
    // Appended to, so that the file emptied starts again at its beginning.
    Descriptor output_{
        open(outputPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644)};
};

struct FailedStepCase {
    const char *name;
    std::vector<std::string> argv;
    std::vector<int> cpus;
    bool searchPath;
    std::string error;
};

// GoogleTest looks for this name.
void PrintTo(const FailedStepCase &c, std::ostream *os) // NOLINT(readability-identifier-naming)
{
    *os << c.name;
}

class FailedStep : public testing::TestWithParam<std::tuple<FailedStepCase, bool>> {};

TEST_P(FailedStep, IsThrownNamingTheCallAndLeavesNoChild)
{
    const auto &[c, repeat] = GetParam();
    StartOptions options;
    options.cpus = c.cpus;
    options.searchPath = c.searchPath;
    options.repeat = repeat;
    const std::set<std::string> before = descriptorsOf("/proc/self/fd");
    try {
        startChild(c.argv, options);
        ADD_FAILURE() << "started";
    } catch (const ChildStartError &e) {
        EXPECT_EQ(e.what(), c.error);
    }
    const pid_t left = waitpid(-1, nullptr, WNOHANG);
    const int err = errno;
    EXPECT_EQ(left, -1) << "a child is left, or its zombie";
    EXPECT_EQ(err, ECHILD);
    EXPECT_EQ(descriptorsOf("/proc/self/fd"), before);
}

INSTANTIATE_TEST_SUITE_P(
    Process, FailedStep,
    testing::Combine(
        testing::Values(
            FailedStepCase{"MissingProgram",
                           {"/nonexistent/program", "1"},
                           {},
                           true,
                           "execvp(\"/nonexistent/program\"): No such file or directory"},
            FailedStepCase{"NotOnPath",
                           {"no-such-program-on-path"},
                           {},
                           true,
                           "execvp(\"no-such-program-on-path\"): No such file or directory"},
            FailedStepCase{"NotExecutable",
                           {"/etc/passwd"},
                           {},
                           true,
                           "execvp(\"/etc/passwd\"): Permission denied"},
            // Without the search, a name is a path in the current folder.
            FailedStepCase{"NoPathSearch",
                           {"no-such-program-here"},
                           {},
                           false,
                           "execv(\"no-such-program-here\"): No such file or directory"},
            // CPUs far past any this machine has.
            FailedStepCase{"CpuNotThere",
                           {"true"},
                           {CPU_SETSIZE - 1},
                           true,
                           "sched_setaffinity(\"CPU 1023\"): Invalid argument"},
            FailedStepCase{"CpusNotThere",
                           {"true"},
                           {CPU_SETSIZE - 2, CPU_SETSIZE - 1},
                           true,
                           "sched_setaffinity(\"CPUs 1022,1023\"): Invalid argument"}),
        testing::Bool()),
    [](const testing::TestParamInfo<std::tuple<FailedStepCase, bool>> &param) {
        return std::string(std::get<0>(param.param).name) +
               (std::get<1>(param.param) ? "Repeated" : "");
    });

TEST(StartChildArguments, NoProgramOrACpuOutOfRangeIsRefusedBeforeAnyStart)
{
    EXPECT_THROW(startChild({}, StartOptions{}), std::invalid_argument);
    for (const int cpu : {-1, CPU_SETSIZE}) {
        StartOptions options;
        options.cpus = {cpu};
        EXPECT_THROW(startChild({"true"}, options), std::invalid_argument) << cpu;
    }
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
}

// The process group /proc/<pid>/stat shows, read by the shell itself.
const std::string kOwnGroup = "read -r pid comm state parent group rest </proc/$$/stat; "
                              "echo $group";

TEST_F(StartChild, RunsInAProcessGroupOfItsOwn)
{
    ChildProcess child = startChild({"sleep", "60"}, StartOptions{});
    // Made before startChild returned: a kill of the group reaches it at once.
    EXPECT_EQ(getpgid(child.pid()), child.pid());
    EXPECT_NE(getpgid(child.pid()), getpgrp());
    child.signalGroup(SIGKILL);
    const int status = waitForEnd(child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

    // The program's own view, and a repeated program's cycle in its loop's group.
    for (const bool repeat : {false, true}) {
        StartOptions options;
        options.repeat = repeat;
        ChildProcess shell = startChild({"sh", "-c", kOwnGroup + "; exit 3"}, withOutput(options));
        const pid_t group = shell.pid();
        const int ended = waitForEnd(shell);
        EXPECT_TRUE(WIFEXITED(ended) && WEXITSTATUS(ended) == 3) << ended;
        EXPECT_EQ(readFile(path("out")), std::to_string(group) + "\n") << repeat;
        EXPECT_EQ(ftruncate(withOutput().streams[1], 0), 0);
    }
}

// The signals /proc/<pid>/status shows ignored and blocked (exec keeps both).
struct SignalMasks {
    std::uint64_t ignored = 0;
    std::uint64_t blocked = 0;
};

SignalMasks masksIn(const std::string &status)
{
    SignalMasks masks;
    std::istringstream lines(status);
    for (std::string line; std::getline(lines, line);) {
        const auto value = [&line]() {
            return std::stoull(line.substr(line.find('\t') + 1), nullptr, 16);
        };
        if (line.rfind("SigIgn:", 0) == 0) {
            masks.ignored = value();
        } else if (line.rfind("SigBlk:", 0) == 0) {
            masks.blocked = value();
        }
    }
    return masks;
}

constexpr std::uint64_t bit(int signal)
{
    return std::uint64_t{1} << static_cast<unsigned>(signal - 1);
}

TEST_F(StartChild, SignalsAreTheDefaultsOrAsAShellLeavesThem)
{
    // The caller ignores SIGTERM and SIGPIPE and blocks SIGUSR2.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction savedTerm {};
    struct sigaction savedPipe {};
    sigaction(SIGTERM, &ignore, &savedTerm);
    sigaction(SIGPIPE, &ignore, &savedPipe);
    sigset_t usr2;
    sigset_t savedMask;
    sigemptyset(&usr2);
    sigaddset(&usr2, SIGUSR2);
    pthread_sigmask(SIG_BLOCK, &usr2, &savedMask);

    const std::vector<std::string> cat{"cat", "/proc/self/status"};
    StartOptions defaults;
    defaults.signals = ChildSignals::Defaults;
    const SignalMasks plain = masksIn(outputOf(cat, defaults));
    const SignalMasks shell = masksIn(outputOf(cat, StartOptions{}));

    pthread_sigmask(SIG_SETMASK, &savedMask, nullptr);
    sigaction(SIGTERM, &savedTerm, nullptr);
    sigaction(SIGPIPE, &savedPipe, nullptr);

    EXPECT_EQ(plain.ignored, 0U);
    EXPECT_EQ(plain.blocked, 0U);
    // As a shell starts a command: what is ignored stays so, but SIGPIPE; what the
    // caller blocks stays blocked.
    EXPECT_EQ(shell.ignored & (bit(SIGTERM) | bit(SIGPIPE)), bit(SIGTERM));
    EXPECT_EQ(shell.blocked & bit(SIGUSR2), bit(SIGUSR2));
}

TEST_F(StartChild, PassesNoDescriptorOfTheCallersAndLeaksNone)
{
    // A descriptor the caller left inheritable must not reach the child either.
    const int inheritable = dup(STDERR_FILENO);
    ASSERT_GE(inheritable, 3);
    const std::set<std::string> before = descriptorsOf("/proc/self/fd");
    // The shell lists its own descriptors; "exit" keeps it from replacing itself with ls.
    EXPECT_EQ(outputOf({"sh", "-c", "ls /proc/$$/fd; exit 0"}), "0\n1\n2\n");

    // A repeated program's loop never calls exec: it must have closed them itself,
    // the status pipe too once its first cycle runs.
    StartOptions options;
    options.repeat = true;
    ChildProcess loop = startChild({"sleep", "60"}, withOutput(options));
    EXPECT_EQ(descriptorsOf("/proc/" + std::to_string(loop.pid()) + "/fd"),
              (std::set<std::string>{"0", "1", "2"}));
    loop.signalGroup(SIGKILL);
    waitForEnd(loop);
    EXPECT_EQ(descriptorsOf("/proc/self/fd"), before);
    close(inheritable);
}

TEST_F(StartChild, TakesAStreamGivenAsALowDescriptor)
{
    // The output file as descriptor 0: the child's dup2 of /dev/null onto its input
    // must not overwrite it before its output and error are taken from it.
    const int savedInput = dup(STDIN_FILENO);
    ASSERT_GE(savedInput, 0);
    ASSERT_EQ(dup2(withOutput().streams[1], STDIN_FILENO), STDIN_FILENO);
    const Descriptor devNull(open("/dev/null", O_RDONLY | O_CLOEXEC));
    StartOptions options;
    options.streams = {devNull.get(), STDIN_FILENO, STDIN_FILENO};
    ChildProcess child = startChild({"sh", "-c", "echo out; echo err >&2"}, options);
    dup2(savedInput, STDIN_FILENO);
    close(savedInput);
    const int status = waitForEnd(child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(readFile(path("out")), "out\nerr\n");
}

TEST_F(StartChild, TiesTheChildToTheCpusGivenAsPlainTimeSharing)
{
    const std::vector<int> allowed = allowedCpus();
    ASSERT_FALSE(allowed.empty());
    const std::vector<std::string> grep{"grep", "Cpus_allowed_list", "/proc/self/status"};
    StartOptions one;
    one.cpus = {allowed.back()};
    EXPECT_EQ(outputOf(grep, one), "Cpus_allowed_list:\t" + std::to_string(allowed.back()) + "\n");
    if (allowed.size() > 1) {
        const int first = allowed.front();
        const int last = allowed.back();
        StartOptions two;
        two.cpus = {first, last};
        EXPECT_EQ(outputOf(grep, two), "Cpus_allowed_list:\t" + std::to_string(first) +
                                           (last == first + 1 ? "-" : ",") + std::to_string(last) +
                                           "\n");
    }
}

TEST_F(StartChild, TimeSharingWhateverTheCallerRunsUnder)
{
    REQUIRE_REAL_TIME_PRIVILEGE();
    sched_param fifo{};
    fifo.sched_priority = 1;
    ASSERT_EQ(sched_setscheduler(0, SCHED_FIFO, &fifo), 0);
    // Field 41 of /proc/<pid>/stat is the policy: 0 SCHED_OTHER, 1 SCHED_FIFO.
    const std::vector<std::string> policy{"sh", "-c", "cut -d' ' -f41 /proc/$$/stat"};
    StartOptions plain;
    plain.timeSharing = true;
    const std::string shared = outputOf(policy, plain);
    const std::string inherited = outputOf(policy, StartOptions{});
    const sched_param other{};
    sched_setscheduler(0, SCHED_OTHER, &other);
    EXPECT_EQ(shared, "0\n");
    EXPECT_EQ(inherited, "1\n");
}

struct RepeatCase {
    const char *name;
    std::string lastCycle; // what the third cycle does
    bool signalled;
    int value; // the exit status or the signal
};

void PrintTo(const RepeatCase &c, std::ostream *os) // NOLINT(readability-identifier-naming)
{
    *os << c.name;
}

class RepeatedProgram : public StartChild, public testing::WithParamInterface<RepeatCase> {};

TEST_P(RepeatedProgram, StartsAgainUntilACycleFailsAndEndsAsItDid)
{
    const RepeatCase &c = GetParam();
    const std::string counter = path("cycles");
    StartOptions options;
    options.repeat = true;
    ChildProcess loop = startChild(
        {"sh", "-c",
         "echo x >>" + counter + "; test $(wc -l <" + counter + ") -lt 3 || " + c.lastCycle},
        options);
    const int status = waitForEnd(loop);
    EXPECT_EQ(readFile(counter), "x\nx\nx\n");
    if (c.signalled) {
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.value) << status;
    } else {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.value) << status;
    }
}

INSTANTIATE_TEST_SUITE_P(Process, RepeatedProgram,
                         testing::Values(RepeatCase{"ExitStatus", "exit 4", false, 4},
                                         RepeatCase{"Signal", "kill -USR1 $$", true, SIGUSR1}),
                         [](const testing::TestParamInfo<RepeatCase> &param) {
                             return std::string(param.param.name);
                         });

// The processes a shell started in the background, read from its output pipe.
std::vector<pid_t> backgroundPids(int pipe, std::size_t count)
{
    std::string text;
    std::array<char, 256> buffer{};
    while (static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) < count) {
        pollfd readable{pipe, POLLIN, 0};
        if (poll(&readable, 1, kLimitMs) != 1) {
            ADD_FAILURE() << "the shell did not say its children in time";
            break;
        }
        const ssize_t got = read(pipe, buffer.data(), buffer.size());
        if (got <= 0) {
            break;
        }
        text.append(buffer.data(), static_cast<std::size_t>(got));
    }
    std::vector<pid_t> pids;
    std::istringstream lines(text);
    for (pid_t pid = 0; lines >> pid;) {
        pids.push_back(pid);
    }
    return pids;
}

class GroupStop : public testing::TestWithParam<bool> {
protected:
    // The shell's children, orphaned when it goes, come to this process: their end
    // can be waited for on pidfds.
    static void SetUpTestSuite() { prctl(PR_SET_CHILD_SUBREAPER, 1); }
    static void TearDownTestSuite() { prctl(PR_SET_CHILD_SUBREAPER, 0); }
};

TEST_P(GroupStop, TheHandleEndsTheChildAndWhatItStarted)
{
    const bool byDestructor = GetParam();
    std::array<int, 2> said{};
    ASSERT_EQ(pipe2(said.data(), O_CLOEXEC), 0);
    StartOptions options;
    options.streams[1] = said[1];
    std::vector<pid_t> started;
    std::vector<int> pidFds;
    {
        // Children that ignore SIGTERM, and a shell that waits for them.
        ChildProcess shell = startChild(
            {"sh", "-c", "trap '' TERM; sleep 60 & echo $!; sleep 60 & echo $!; wait"}, options);
        close(said[1]);
        started = backgroundPids(said[0], 2);
        ASSERT_EQ(started.size(), 2U);
        for (const pid_t pid : started) {
            pidFds.push_back(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
            EXPECT_GE(pidFds.back(), 0) << pid;
        }
        if (!byDestructor) {
            shell.signalGroup(SIGKILL);
            const int status = waitForEnd(shell);
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        }
    }
    for (const int fd : pidFds) {
        EXPECT_TRUE(fd < 0 || endsWithin(fd)) << "a child of the shell is left";
        close(fd);
    }
    for (const pid_t pid : started) {
        waitpid(pid, nullptr, 0); // the orphans, reaped here
    }
    close(said[0]);
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1) << "a child is left";
}

INSTANTIATE_TEST_SUITE_P(Process, GroupStop, testing::Bool(),
                         [](const testing::TestParamInfo<bool> &param) {
                             return param.param ? "WhenItGoes" : "BySignalGroup";
                         });

} // namespace
