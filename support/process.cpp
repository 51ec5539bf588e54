// SPDX-License-Identifier: MIT
// The child-process runner: start the child without copying the caller's address
// space (clone with CLONE_VM and CLONE_VFORK), set it up, exec, then wait blocked on
// the output pipes and a pidfd until the child ends, its time is up or a stop comes.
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
#include <sys/resource.h>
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

// A descriptor closed when it goes out of scope.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    Fd(Fd &&other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd &operator=(Fd &&other) noexcept
    {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    int get() const { return fd_; }
    bool isOpen() const { return fd_ >= 0; }
    void reset()
    {
        if (fd_ >= 0) {
            close(fd_);
            fd_ = -1;
        }
    }

private:
    int fd_;
};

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

// Why the child could not start the program.
enum class ChildStep : int { SetAffinity, RedirectStreams, Exec };
struct ChildFailure {
    ChildStep step;
    int err;
};

// What the child is given, in the caller's memory, which it shares until exec: it
// writes failure there when it cannot start the program.
struct ChildStart {
    char *const *args;
    const cpu_set_t *cpus; // null: inherited
    int devNull;
    int out;
    int err;
    pid_t parent;
    const sigset_t *mask; // the caller's signal mask, for the program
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

[[noreturn]] RTC_CHILD_CODE void failInChild(ChildStart &start, ChildStep step)
{
    start.failure = ChildFailure{step, errno};
    start.failed = true;
    _exit(127);
}

// The child, from clone to exec, in the caller's memory and with every signal
// blocked: system calls only, nothing that takes a lock or allocates, and the
// caller's signal handlers, which would run on the caller's data, put back to the
// defaults before the signals are let through.
RTC_CHILD_CODE int runChild(void *arg)
{
    ChildStart &start = *static_cast<ChildStart *>(arg);
    setpgid(0, 0); // its own process group, so that a timeout kills its children too
    // Out of the terminal's foreground group, the child would outlive an interrupted
    // caller: it goes with the caller instead (unless the caller is already gone).
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != start.parent) {
        _exit(127);
    }
    if (start.cpus != nullptr && sched_setaffinity(0, sizeof *start.cpus, start.cpus) != 0) {
        failInChild(start, ChildStep::SetAffinity);
    }
    if (dup2(start.devNull, STDIN_FILENO) < 0 || dup2(start.out, STDOUT_FILENO) < 0 ||
        dup2(start.err, STDERR_FILENO) < 0) {
        failInChild(start, ChildStep::RedirectStreams);
    }
    // Descriptors the caller inherited without O_CLOEXEC must not reach the program.
    syscall(SYS_close_range, 3U, UINT_MAX, CLOSE_RANGE_CLOEXEC);
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    for (int s = 1; s < NSIG; ++s) {
        struct sigaction current {};
        if (sigaction(s, nullptr, &current) == 0 && current.sa_handler != SIG_DFL &&
            (current.sa_handler != SIG_IGN || s == SIGPIPE)) {
            sigaction(s, &byDefault, nullptr); // ignored ones stay so, but SIGPIPE
        }
    }
    sigprocmask(SIG_SETMASK, start.mask, nullptr);
    execvp(start.args[0], start.args);
    failInChild(start, ChildStep::Exec);
}

std::string describeChildFailure(const ChildFailure &failure, const std::string &program,
                                 const ProcessOptions &options)
{
    switch (failure.step) {
    case ChildStep::SetAffinity:
        return describeSystemError("sched_setaffinity", "CPU " + std::to_string(*options.cpu),
                                   failure.err);
    case ChildStep::RedirectStreams:
        return describeSystemError("dup2", program, failure.err);
    case ChildStep::Exec:
        break;
    }
    return describeSystemError("execvp", program, failure.err);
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

// Kills and reaps the child if the parent's side fails part way, so that an error
// never leaves a process behind.
class ChildGuard {
public:
    explicit ChildGuard(pid_t pid) : pid_(pid) {}
    ~ChildGuard()
    {
        if (pid_ > 0) {
            kill(-pid_, SIGKILL);
            kill(pid_, SIGKILL);
            int status = 0;
            while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
        }
    }
    ChildGuard(const ChildGuard &) = delete;
    ChildGuard &operator=(const ChildGuard &) = delete;
    ChildGuard(ChildGuard &&) = delete;
    ChildGuard &operator=(ChildGuard &&) = delete;
    void release() { pid_ = -1; }

private:
    pid_t pid_;
};

} // namespace

ProcessResult runProcess(const std::vector<std::string> &argv, const ProcessOptions &options)
{
    if (argv.empty()) {
        throw std::invalid_argument("runProcess: no program given");
    }
    std::vector<char *> args;
    args.reserve(argv.size() + 1);
    for (const std::string &a : argv) {
        args.push_back(const_cast<char *>(a.c_str()));
    }
    args.push_back(nullptr);

    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    if (options.cpu) {
        if (*options.cpu < 0 || *options.cpu >= CPU_SETSIZE) {
            throw std::invalid_argument("runProcess: CPU " + std::to_string(*options.cpu) +
                                        " is out of range");
        }
        CPU_SET(static_cast<std::size_t>(*options.cpu), &cpus);
    }

    const int nullFd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (nullFd < 0) {
        throwSystemError("open", "/dev/null", errno);
    }
    Fd devNull = aboveStandardStreams(nullFd, "/dev/null");
    Pipe out = makePipe("standard output");
    Pipe err = makePipe("standard error");

    ProcessResult result;
    ChildStart start{args.data(),     options.cpu ? &cpus : nullptr,
                     devNull.get(),   out.write.get(),
                     err.write.get(), getpid(),
                     nullptr,         false,
                     ChildFailure{}};
    // Not value-initialised: clearing it would cost more than the child's whole start.
    const std::unique_ptr<char[]> stack(new char[kChildStackBytes]);
    int pidFdNumber = -1;
    const double started = monotonicSeconds();
    pid_t pid = -1;
    {
        // The child shares this memory and, until exec, must not run a handler of the
        // caller's: every signal waits until it has put them back to the defaults.
        sigset_t all;
        sigset_t mask;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &mask);
        start.mask = &mask;
        // Without copying the caller's address space: the caller waits until the child
        // has called exec or exited (CLONE_VFORK), and gets a pidfd to wait on.
        pid = clone(runChild, stack.get() + kChildStackBytes,
                    CLONE_VM | CLONE_VFORK | CLONE_PIDFD | SIGCHLD, &start, &pidFdNumber);
        const int cloneErr = errno;
        pthread_sigmask(SIG_SETMASK, &mask, nullptr);
        if (pid < 0) {
            throwSystemError("clone", argv[0], cloneErr);
        }
    }
    ChildGuard guard(pid);
    Fd pidFd(pidFdNumber);
    // Killed with the others if a second stop signal ends the caller at once.
    const interruption::RegisteredProcessGroup group(pid);
    // The child made its group before this resumed (CLONE_VFORK): any kill reaches it.
    out.write.reset();
    err.write.reset();
    devNull.reset();
    if (start.failed) {
        result.startError = describeChildFailure(start.failure, argv[0], options);
    }
    setNonBlocking(out.read);
    setNonBlocking(err.read);

    std::size_t scanned = 0; // how far out has been looked through for the stop line
    std::size_t cut = 0;     // where out ends once the stop line has come
    const auto endChild = [pid]() {
        kill(-pid, SIGKILL);
        kill(pid, SIGKILL);
    };
    const auto lookForStopLine = [&]() {
        if (options.stopAtLine && !result.stoppedAtLine &&
            findStopLine(result.out, scanned, options.stopAtLine, cut)) {
            result.stoppedAtLine = true;
            endChild();
        }
    };
    const std::size_t limit = options.outputLimitBytes.value_or(SIZE_MAX);
    // Reads one stream within what the limit leaves beside the other.
    const auto take = [&](Fd &fd, std::string &into, const std::string &other) {
        if (!drain(fd, into, limit - std::min(limit, other.size()))) {
            if (!result.outputLimitReached) {
                result.outputLimitReached = true;
                endChild();
            }
            fd.reset(); // not read again; a writer that outlives the group gets EPIPE
        }
    };
    const int stopFd = options.stopOnInterruption ? interruption::stopFd() : -1;
    const bool limited = options.timeoutSeconds.has_value();
    const double deadline = limited ? started + *options.timeoutSeconds : 0.0;
    bool exited = false;
    while (!exited) {
        int waitMs = -1;
        if (limited && !result.timedOut) {
            const double left = deadline - monotonicSeconds();
            waitMs = left <= 0.0 ? 0 : static_cast<int>(std::min(std::ceil(left * 1e3), 1e9));
        }
        // Descriptors closed (-1) or no longer watched are skipped by poll.
        std::array<pollfd, 4> fds{{{out.read.get(), POLLIN, 0},
                                   {err.read.get(), POLLIN, 0},
                                   {pidFd.get(), POLLIN, 0},
                                   {result.interrupted ? -1 : stopFd, POLLIN, 0}}};
        const int ready = poll(fds.data(), fds.size(), waitMs);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            throwSystemError("poll", argv[0], errno);
        }
        if (ready == 0) {
            // Time is up: the whole group, so that a shell's children go as well.
            endChild();
            result.timedOut = true;
            continue;
        }
        if (fds[0].revents != 0) {
            take(out.read, result.out, result.err);
            lookForStopLine();
        }
        if (fds[1].revents != 0) {
            take(err.read, result.err, result.out);
        }
        exited = fds[2].revents != 0;
        // A child that has ended by itself has completed its run, stop or not.
        if (fds[3].revents != 0 && !exited) {
            result.interrupted = true;
            endChild();
        }
    }
    // What the child wrote before it ended is in the pipes now; a descendant that
    // outlives it and keeps them open is not waited for.
    take(out.read, result.out, result.err);
    take(err.read, result.err, result.out);
    lookForStopLine();
    if (result.stoppedAtLine) {
        result.out.resize(cut);
    }

    int wstatus = 0;
    rusage usage{};
    pid_t reaped = 0;
    do {
        reaped = wait4(pid, &wstatus, 0, &usage);
    } while (reaped < 0 && errno == EINTR);
    if (reaped < 0) {
        throwSystemError("wait4", argv[0], errno);
    }
    guard.release();
    result.wallSeconds = monotonicSeconds() - started;
    result.maxRssKilobytes = usage.ru_maxrss;
    if (WIFEXITED(wstatus)) {
        result.exitStatus = WEXITSTATUS(wstatus);
    } else if (WIFSIGNALED(wstatus)) {
        result.signal = WTERMSIG(wstatus);
    }
    if (result.startError) {
        result.err += *result.startError;
        result.err += '\n';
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
