// SPDX-License-Identifier: MIT
// Starting a child: without copying the caller's address space (clone with CLONE_VM
// and CLONE_VFORK), set up, exec, a failed step sent back through a status pipe; and
// the runner, which then waits blocked on the output pipes and the pidfd until the
// child ends, its time is up or a stop comes.
#include "process.h"

#include "interruption.h"
#include "syserror.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <ctime>
#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace {

using Fd = Descriptor;

// A descriptor numbered 3 or above, so that the child's dup2 onto 0, 1 and 2 cannot
// overwrite one it still needs (a caller with a closed standard stream gets low numbers).
Fd aboveStandardStreams(int fd, std::string_view what)
{
    if (fd > STDERR_FILENO) {
        return Fd(fd);
    }
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    const int err = errno;
    close(fd);
    if (moved < 0) {
        throwSystemError("fcntl(F_DUPFD_CLOEXEC)", what, err);
    }
    return Fd(moved);
}

struct Pipe {
    Fd read;
    Fd write;
};

Pipe makePipe(std::string_view what)
{
    std::array<int, 2> fds{};
    if (pipe2(fds.data(), O_CLOEXEC) != 0) {
        throwSystemError("pipe2", what, errno);
    }
    Pipe pipe{aboveStandardStreams(fds[0], what), Fd(-1)};
    pipe.write = aboveStandardStreams(fds[1], what);
    return pipe;
}

double monotonicSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The step of the start that failed in the child, sent back with its errno.
enum class ChildStep : int { Scheduler, Affinity, Streams, Exec, Fork };
struct ChildFailure {
    ChildStep step;
    int err;
};

// What the child is given, in the caller's memory, which it shares until exec: it
// writes failure there when it cannot start the program. A repeated program's loop
// runs in a copy of that memory and tells the caller through the status pipe instead.
struct ChildSetup {
    char *const *args;
    bool searchPath;
    const cpu_set_t *cpus; // null: inherited
    bool timeSharing;
    std::array<int, 3> streams; // -1: the caller's own
    ChildSignals signals;
    bool repeat;
    pid_t parent;
    const sigset_t *mask; // the caller's signal mask
    int status;           // a repeated program's status pipe (its writing end), or -1
    char *cycleStack;     // a repeated program's: the top of its cycles' stack
    bool failed;
    ChildFailure failure;
};

// The child's stack until exec: the program's path search and a script's fallback to
// the shell build their arguments on it.
constexpr std::size_t kChildStackBytes = std::size_t{256} * 1024;

// The child runs on a stack of its own, which AddressSanitizer takes for a broken one
// at every call of a function that does not return (its warning would reach the
// program's standard error): the child's own code is left uninstrumented.
#define RTC_CHILD_CODE __attribute__((no_sanitize("address")))

// The child's code, from clone to exec, runs in the caller's memory (or a copy of it)
// with every signal blocked: system calls only, nothing that takes a lock or
// allocates, and the caller's signal handlers, which would run on the caller's data,
// put back to the defaults before the signals are let through.

[[noreturn]] RTC_CHILD_CODE void failInChild(ChildSetup &setup, ChildStep step)
{
    const ChildFailure failure{step, errno};
    setup.failure = failure;
    setup.failed = true;
    // The exit status 127 still tells of a failure should the write fail.
    if (setup.status >= 0 && write(setup.status, &failure, sizeof failure) < 0) {
        _exit(127);
    }
    _exit(127);
}

[[noreturn]] RTC_CHILD_CODE void execProgram(ChildSetup &setup)
{
    if (setup.searchPath) {
        execvp(setup.args[0], setup.args);
    } else {
        execv(setup.args[0], setup.args);
    }
    failInChild(setup, ChildStep::Exec);
}

RTC_CHILD_CODE void resetSignals(const ChildSetup &setup)
{
    const bool defaults = setup.signals == ChildSignals::Defaults;
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    for (int s = 1; s < NSIG; ++s) {
        struct sigaction current {};
        if (sigaction(s, nullptr, &current) == 0 && current.sa_handler != SIG_DFL &&
            (defaults || current.sa_handler != SIG_IGN || s == SIGPIPE)) {
            sigaction(s, &byDefault, nullptr);
        }
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, defaults ? &none : setup.mask, nullptr);
}

// A cycle of a repeated program, from clone to exec in its loop's memory.
RTC_CHILD_CODE int runCycle(void *arg)
{
    ChildSetup &setup = *static_cast<ChildSetup *>(arg);
    // A cycle goes with the loop, as the loop goes with the caller.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != setup.parent) {
        _exit(127);
    }
    execProgram(setup);
}

// A repeated program's first process: starts the program again each time it exits
// with status 0 and ends as it did otherwise. Each cycle is started as the first
// process was, not with fork: this process is a copy of a caller that may have
// threads, whose locks (malloc's among them) fork would take.
[[noreturn]] RTC_CHILD_CODE void repeatProgram(ChildSetup &setup)
{
    const pid_t loop = getpid();
    setup.parent = loop;
    while (true) {
        const pid_t cycle =
            clone(runCycle, setup.cycleStack, CLONE_VM | CLONE_VFORK | SIGCHLD, &setup);
        if (cycle < 0) {
            failInChild(setup, ChildStep::Fork);
        }
        if (setup.status >= 0) {
            // End of file for the caller: the first cycle runs the program (or has
            // written why not).
            close(setup.status);
            setup.status = -1;
        }
        int wstatus = 0;
        while (waitpid(cycle, &wstatus, 0) < 0) {
            if (errno != EINTR) {
                _exit(127);
            }
        }
        if (WIFSIGNALED(wstatus)) {
            signal(WTERMSIG(wstatus), SIG_DFL);
            kill(loop, WTERMSIG(wstatus));
            _exit(128 + WTERMSIG(wstatus));
        }
        if (WEXITSTATUS(wstatus) != 0) {
            _exit(WEXITSTATUS(wstatus));
        }
    }
}

RTC_CHILD_CODE int runChild(void *arg)
{
    ChildSetup &setup = *static_cast<ChildSetup *>(arg);
    setpgid(0, 0); // its own process group, so that one kill reaches its children too
    // Out of the terminal's foreground group, the child would outlive an interrupted
    // caller: it goes with the caller instead (unless the caller is already gone).
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != setup.parent) {
        _exit(127);
    }
    // A load competes with what is measured under a real-time caller, it does not
    // pre-empt it.
    const sched_param other{};
    if (setup.timeSharing && sched_setscheduler(0, SCHED_OTHER, &other) != 0) {
        failInChild(setup, ChildStep::Scheduler);
    }
    if (setup.cpus != nullptr && sched_setaffinity(0, sizeof *setup.cpus, setup.cpus) != 0) {
        failInChild(setup, ChildStep::Affinity);
    }
    for (int target = STDIN_FILENO; target <= STDERR_FILENO; ++target) {
        const int from = setup.streams[static_cast<std::size_t>(target)];
        if (from >= 0 && dup2(from, target) < 0) {
            failInChild(setup, ChildStep::Streams);
        }
    }
    if (setup.repeat) {
        // The loop never calls exec, so what it inherited would stay open as long as
        // it runs: all is closed but the status pipe (which closes at the first exec).
        syscall(SYS_close_range, 3U, static_cast<unsigned>(setup.status) - 1U, 0U);
        syscall(SYS_close_range, static_cast<unsigned>(setup.status) + 1U, UINT_MAX, 0U);
    } else {
        // Descriptors the caller inherited without O_CLOEXEC must not reach the program.
        syscall(SYS_close_range, 3U, UINT_MAX, CLOSE_RANGE_CLOEXEC);
    }
    resetSignals(setup);
    if (setup.repeat) {
        repeatProgram(setup);
    }
    execProgram(setup);
}

std::string cpusOf(const std::vector<int> &cpus)
{
    std::string text = cpus.size() == 1 ? "CPU " : "CPUs ";
    for (std::size_t i = 0; i < cpus.size(); ++i) {
        text += (i == 0 ? "" : ",") + std::to_string(cpus[i]);
    }
    return text;
}

std::string describeChildFailure(const ChildFailure &failure, const std::string &program,
                                 const StartOptions &options)
{
    switch (failure.step) {
    case ChildStep::Scheduler:
        return describeSystemError("sched_setscheduler(SCHED_OTHER)", program, failure.err);
    case ChildStep::Affinity:
        return describeSystemError("sched_setaffinity", cpusOf(options.cpus), failure.err);
    case ChildStep::Streams:
        return describeSystemError("dup2", program, failure.err);
    case ChildStep::Fork:
        return describeSystemError("clone", program, failure.err);
    case ChildStep::Exec:
        break;
    }
    return describeSystemError(options.searchPath ? "execvp" : "execv", program, failure.err);
}

// Reads what the pipe holds now; closes it at end of file. Returns false once the
// output kept would pass limit bytes (into then ends at the limit).
bool drain(Fd &fd, std::string &into, std::size_t limit)
{
    // Not value-initialised: clearing 64 KiB on every wake-up would cost more than the read.
    std::array<char, 65536> buffer; // NOLINT(cppcoreguidelines-pro-type-member-init)
    while (fd.isOpen()) {
        const ssize_t n = read(fd.get(), buffer.data(), buffer.size());
        if (n > 0) {
            const auto got = static_cast<std::size_t>(n);
            if (got > limit - std::min(limit, into.size())) {
                into.append(buffer.data(), limit - std::min(limit, into.size()));
                return false;
            }
            into.append(buffer.data(), got);
        } else if (n == 0) {
            fd.reset();
        } else if (errno == EAGAIN) {
            return true;
        } else if (errno != EINTR) {
            throwSystemError("read", "child output", errno);
        }
    }
    return true;
}

void setNonBlocking(const Fd &fd)
{
    const int flags = fcntl(fd.get(), F_GETFL);
    if (flags < 0 || fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK) < 0) {
        throwSystemError("fcntl(O_NONBLOCK)", "child output", errno);
    }
}

// Looks through the complete lines of out from scanned on for the one stopAtLine waits
// for; on finding it, sets cut to the end of that line. scanned moves past what was read.
bool findStopLine(const std::string &out, std::size_t &scanned,
                  const std::function<bool(const std::string &)> &stopAtLine, std::size_t &cut)
{
    std::size_t end = 0;
    while ((end = out.find('\n', scanned)) != std::string::npos) {
        const std::string line = out.substr(scanned, end - scanned);
        scanned = end + 1;
        if (stopAtLine(line)) {
            cut = scanned;
            return true;
        }
    }
    return false;
}

} // namespace

ChildProcess::ChildProcess(pid_t pid, int pidFd, std::string program)
    : pid_(pid), pidFd_(pidFd), program_(std::move(program))
{
    try {
        // Killed with the others if a second stop signal ends the caller at once.
        registered_.emplace(pid);
    } catch (...) {
        signalGroup(SIGKILL);
        forget();
        throw;
    }
}

ChildProcess::~ChildProcess()
{
    if (pid_ > 0) {
        signalGroup(SIGKILL);
        forget();
    }
}

ChildProcess::ChildProcess(ChildProcess &&other) noexcept
    : pid_(std::exchange(other.pid_, -1)), pidFd_(std::move(other.pidFd_)),
      program_(std::move(other.program_)), registered_(std::move(other.registered_))
{
    other.registered_.reset();
}

void ChildProcess::signalGroup(int signal) const
{
    if (pid_ > 0) {
        kill(-pid_, signal);
        kill(pid_, signal);
    }
}

std::optional<siginfo_t> ChildProcess::ended() const
{
    siginfo_t info{};
    if (pid_ > 0 &&
        waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == pid_) {
        return info;
    }
    return std::nullopt;
}

int ChildProcess::reap(struct rusage *usage)
{
    int wstatus = 0;
    pid_t got = 0;
    do {
        got = wait4(pid_, &wstatus, 0, usage);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        throwSystemError("wait4", program_, errno);
    }
    pid_ = -1;
    pidFd_.reset();
    registered_.reset();
    return wstatus;
}

bool ChildProcess::reapIfEnded()
{
    if (pid_ < 0) {
        return true;
    }
    int wstatus = 0;
    pid_t got = 0;
    while ((got = waitpid(pid_, &wstatus, WNOHANG)) < 0 && errno == EINTR) {
    }
    if (got == 0) {
        return false;
    }
    pid_ = -1;
    pidFd_.reset();
    registered_.reset();
    return true;
}

// Reaps the child, however long it takes; for a child that was sent SIGKILL.
void ChildProcess::forget()
{
    int wstatus = 0;
    while (waitpid(pid_, &wstatus, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    pidFd_.reset();
    registered_.reset();
}

namespace {

// The program's arguments as exec takes them, pointing into argv.
std::vector<char *> execArguments(const std::vector<std::string> &argv)
{
    std::vector<char *> args;
    args.reserve(argv.size() + 1);
    for (const std::string &a : argv) {
        args.push_back(const_cast<char *>(a.c_str()));
    }
    args.push_back(nullptr);
    return args;
}

cpu_set_t cpuSetOf(const std::vector<int> &list)
{
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    for (const int cpu : list) {
        if (cpu < 0 || cpu >= CPU_SETSIZE) {
            throw std::invalid_argument("startChild: CPU " + std::to_string(cpu) +
                                        " is out of range");
        }
        CPU_SET(static_cast<std::size_t>(cpu), &cpus);
    }
    return cpus;
}

// The streams to give the child: one given as 0, 1 or 2 is moved above them (its copy
// kept in moved), so that the child's dup2 onto one cannot overwrite another it has
// still to take.
std::array<int, 3> streamsAboveStandard(const std::array<int, 3> &given, std::array<Fd, 3> &moved,
                                        const std::string &program)
{
    std::array<int, 3> streams = given;
    for (std::size_t i = 0; i < streams.size(); ++i) {
        if (streams[i] >= 0 && streams[i] <= STDERR_FILENO) {
            const int copy = fcntl(streams[i], F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
            if (copy < 0) {
                throwSystemError("fcntl(F_DUPFD_CLOEXEC)", program, errno);
            }
            moved[i] = Fd(copy);
            streams[i] = moved[i].get();
        }
    }
    return streams;
}

// Clones the child that sets itself up as setup says and runs the program: its id,
// and its pidfd in pidFd.
pid_t cloneChild(ChildSetup &setup, bool repeat, const std::string &program, int &pidFd)
{
    // Not value-initialised: clearing it would cost more than the child's whole start.
    // A repeated program's cycles have the second half.
    const std::size_t stacks = repeat ? 2 : 1;
    const std::unique_ptr<char[]> stack(new char[stacks * kChildStackBytes]);
    setup.cycleStack = stack.get() + kChildStackBytes;
    // The child shares this memory and, until exec, must not run a handler of the
    // caller's: every signal waits until it has put them back to the defaults.
    sigset_t all;
    sigset_t mask;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &mask);
    setup.mask = &mask;
    // Without copying the caller's address space: the caller waits until the child
    // has called exec or exited (CLONE_VFORK). A repeated program's loop never calls
    // exec: it gets a copy, and the caller goes on at once.
    const int flags =
        repeat ? CLONE_PIDFD | SIGCHLD : CLONE_VM | CLONE_VFORK | CLONE_PIDFD | SIGCHLD;
    const pid_t pid =
        clone(runChild, stack.get() + stacks * kChildStackBytes, flags, &setup, &pidFd);
    const int cloneErr = errno;
    pthread_sigmask(SIG_SETMASK, &mask, nullptr);
    setup.mask = nullptr;
    if (pid < 0) {
        throwSystemError("clone", program, cloneErr);
    }
    return pid;
}

} // namespace

ChildProcess startChild(const std::vector<std::string> &argv, const StartOptions &options)
{
    if (argv.empty()) {
        throw std::invalid_argument("startChild: no program given");
    }
    std::vector<char *> args = execArguments(argv);
    const cpu_set_t cpus = cpuSetOf(options.cpus);
    std::array<Fd, 3> moved;
    const std::array<int, 3> streams = streamsAboveStandard(options.streams, moved, argv[0]);
    // A repeated program's loop tells of a failure through a pipe: end of file once
    // its first cycle runs the program, or a ChildFailure.
    std::optional<Pipe> status;
    if (options.repeat) {
        status = makePipe("start status");
    }
    ChildSetup setup{args.data(),
                     options.searchPath,
                     options.cpus.empty() ? nullptr : &cpus,
                     options.timeSharing,
                     streams,
                     options.signals,
                     options.repeat,
                     getpid(),
                     nullptr,
                     status ? status->write.get() : -1,
                     nullptr,
                     false,
                     ChildFailure{}};
    int pidFd = -1;
    const pid_t pid = cloneChild(setup, options.repeat, argv[0], pidFd);
    ChildProcess child(pid, pidFd, argv[0]);
    if (status) {
        status->write.reset();
        ssize_t got = 0;
        do {
            got = read(status->read.get(), &setup.failure, sizeof setup.failure);
        } while (got < 0 && errno == EINTR);
        setup.failed = got == static_cast<ssize_t>(sizeof setup.failure);
    }
    if (setup.failed) {
        child.signalGroup(SIGKILL);
        child.reap();
        throw ChildStartError(describeChildFailure(setup.failure, argv[0], options));
    }
    return child;
}

namespace {

// A child run by runProcess, watched until it ends: its two output streams read
// within the limit, the stop line looked for, the time limit and the stop signal kept.
class RunWatch {
public:
    RunWatch(ChildProcess &process, Pipe &out, Pipe &err, const ProcessOptions &options,
             ProcessResult &result, double started)
        : process_(process), out_(out), err_(err), options_(options), result_(result),
          limit_(options.outputLimitBytes.value_or(SIZE_MAX)),
          stopFd_(options.stopOnInterruption ? interruption::stopFd() : -1), started_(started),
          deadline_(options.timeoutSeconds
                        ? std::optional<double>(started + *options.timeoutSeconds)
                        : std::nullopt)
    {
    }

    // Until the child ends; then what it wrote before it ended, which is in the pipes
    // now (a descendant that outlives it and keeps them open is not waited for).
    void watch(const std::string &program)
    {
        bool exited = false;
        while (!exited) {
            exited = step(program);
        }
        take(out_.read, result_.out, result_.err);
        take(err_.read, result_.err, result_.out);
        lookForStopLine();
        if (result_.stoppedAtLine) {
            result_.out.resize(cut_);
        }
    }

private:
    void endChild() const { process_.signalGroup(SIGKILL); }

    void lookForStopLine()
    {
        if (options_.stopAtLine && !result_.stoppedAtLine &&
            findStopLine(result_.out, scanned_, options_.stopAtLine, cut_)) {
            result_.stoppedAtLine = true;
            endChild();
        }
    }

    // Reads one stream within what the limit leaves beside the other.
    void take(Fd &fd, std::string &into, const std::string &other)
    {
        if (!drain(fd, into, limit_ - std::min(limit_, other.size()))) {
            if (!result_.outputLimitReached) {
                result_.outputLimitReached = true;
                endChild();
            }
            fd.reset(); // not read again; a writer that outlives the group gets EPIPE
        }
    }

    // The sooner of the time limit and the stop's grace, each while it is still to come.
    std::optional<double> nextDeadline() const
    {
        std::optional<double> next;
        if (deadline_ && !result_.timedOut) {
            next = deadline_;
        }
        if (graceEnds_ && !result_.stopGraceExceeded) {
            next = next ? std::min(*next, *graceEnds_) : graceEnds_;
        }
        return next;
    }

    int waitMs() const
    {
        const std::optional<double> next = nextDeadline();
        if (!next) {
            return -1;
        }
        const double left = *next - monotonicSeconds();
        return left <= 0.0 ? 0 : static_cast<int>(std::min(std::ceil(left * 1e3), 1e9));
    }

    // A stop signal came: the child is asked to end, or ended.
    void stop()
    {
        result_.interrupted = true;
        result_.stoppedAfterSeconds = monotonicSeconds() - started_;
        if (options_.stopSignal == SIGKILL) {
            endChild();
            return;
        }
        process_.signalGroup(options_.stopSignal);
        graceEnds_ = monotonicSeconds() + options_.stopGraceSeconds;
    }

    // The deadline that passed: the stop's grace (the child is killed, as it was
    // asked to end) or the time limit.
    void deadlinePassed()
    {
        endChild();
        if (graceEnds_ && !result_.stopGraceExceeded && monotonicSeconds() >= *graceEnds_) {
            result_.stopGraceExceeded = true;
        } else {
            result_.timedOut = true;
        }
    }

    // One wait and what came of it; true once the child has ended.
    bool step(const std::string &program)
    {
        // Descriptors closed (-1) or no longer watched are skipped by poll.
        std::array<pollfd, 4> fds{{{out_.read.get(), POLLIN, 0},
                                   {err_.read.get(), POLLIN, 0},
                                   {process_.pidFd(), POLLIN, 0},
                                   {result_.interrupted ? -1 : stopFd_, POLLIN, 0}}};
        const int ready = poll(fds.data(), fds.size(), waitMs());
        if (ready < 0) {
            if (errno == EINTR) {
                return false;
            }
            throwSystemError("poll", program, errno);
        }
        if (ready == 0) {
            // Time is up: the whole group, so that a shell's children go as well.
            deadlinePassed();
            return false;
        }
        if (fds[0].revents != 0) {
            take(out_.read, result_.out, result_.err);
            lookForStopLine();
        }
        if (fds[1].revents != 0) {
            take(err_.read, result_.err, result_.out);
        }
        const bool exited = fds[2].revents != 0;
        // A child that has ended by itself has completed its run, stop or not.
        if (fds[3].revents != 0 && !exited) {
            stop();
        }
        return exited;
    }

    ChildProcess &process_;
    Pipe &out_;
    Pipe &err_;
    const ProcessOptions &options_;
    ProcessResult &result_;
    std::size_t limit_;
    int stopFd_;
    double started_;
    std::optional<double> deadline_;
    std::optional<double> graceEnds_; // once a stop asked the child to end
    std::size_t scanned_ = 0;         // how far out has been looked through for the stop line
    std::size_t cut_ = 0;             // where out ends once the stop line has come
};

StartOptions startOptionsFor(const ProcessOptions &options)
{
    StartOptions start;
    if (options.cpu) {
        if (*options.cpu < 0 || *options.cpu >= CPU_SETSIZE) {
            throw std::invalid_argument("runProcess: CPU " + std::to_string(*options.cpu) +
                                        " is out of range");
        }
        start.cpus.push_back(*options.cpu);
    }
    return start;
}

} // namespace

ProcessResult runProcess(const std::vector<std::string> &argv, const ProcessOptions &options)
{
    if (argv.empty()) {
        throw std::invalid_argument("runProcess: no program given");
    }
    StartOptions start = startOptionsFor(options);
    const int nullFd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (nullFd < 0) {
        throwSystemError("open", "/dev/null", errno);
    }
    Fd devNull = aboveStandardStreams(nullFd, "/dev/null");
    Pipe out = makePipe("standard output");
    Pipe err = makePipe("standard error");
    start.streams = {devNull.get(), out.write.get(), err.write.get()};

    ProcessResult result;
    const double started = monotonicSeconds();
    std::optional<ChildProcess> child;
    try {
        child.emplace(startChild(argv, start));
    } catch (const ChildStartError &failed) {
        result.startError = failed.what();
        result.err = *result.startError + '\n';
        result.exitStatus = 127;
        result.wallSeconds = monotonicSeconds() - started;
        return result;
    }
    // The child made its group before this resumed (CLONE_VFORK): any kill reaches it.
    out.write.reset();
    err.write.reset();
    devNull.reset();
    setNonBlocking(out.read);
    setNonBlocking(err.read);
    RunWatch(*child, out, err, options, result, started).watch(argv[0]);
    // A child that ended on the stop it was asked to take may leave processes of its
    // group behind; its id stays taken until it is reaped, so the group is still its.
    if (result.interrupted) {
        child->signalGroup(SIGKILL);
    }

    const int wstatus = child->reap();
    result.wallSeconds = monotonicSeconds() - started;
    if (WIFEXITED(wstatus)) {
        result.exitStatus = WEXITSTATUS(wstatus);
    } else if (WIFSIGNALED(wstatus)) {
        result.signal = WTERMSIG(wstatus);
    }
    return result;
}

ProcessOptions timeLimited(double seconds)
{
    ProcessOptions options;
    options.timeoutSeconds = seconds;
    return options;
}

ProcessResult runProcess(const std::vector<std::string> &argv)
{
    return runProcess(argv, ProcessOptions{});
}

std::vector<std::string> splitLines(const std::string &text)
{
    std::vector<std::string> lines;
    size_t begin = 0;
    while (begin < text.size()) {
        size_t end = text.find('\n', begin);
        if (end == std::string::npos) {
            lines.push_back(text.substr(begin));
            break;
        }
        lines.push_back(text.substr(begin, end - begin));
        begin = end + 1;
    }
    return lines;
}
