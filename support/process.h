// SPDX-License-Identifier: MIT
// Starts a program as a child process in a process group of its own (startChild), and
// runs one to its end, optionally tied to one CPU and under a time limit, collecting
// both its output streams, how it ended and its wall time (runProcess).
#ifndef RTC_SUPPORT_PROCESS_H
#define RTC_SUPPORT_PROCESS_H

#include "descriptor.h"
#include "interruption.h"

#include <csignal>
#include <sys/resource.h>
#include <sys/types.h>

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// The signals a child's program starts with.
enum class ChildSignals {
    // Handlers back to the defaults, what the caller ignores still ignored (but
    // SIGPIPE), the caller's signal mask: as a shell starts a command.
    AsAShell,
    // Every disposition the default and no signal blocked, whatever the caller does.
    Defaults,
};

// How startChild sets the child up before exec. Always: a process group of its own
// (the child's id), SIGKILL when the caller ends (PR_SET_PDEATHSIG), and no
// descriptor but the standard streams.
struct StartOptions {
    // The CPUs the child may run on; empty: inherited.
    std::vector<int> cpus;
    // argv[0] without a slash is searched on PATH (execvp); otherwise it is a path (execv).
    bool searchPath = true;
    // Plain time sharing (SCHED_OTHER, priority 0) even when the caller is real-time.
    bool timeSharing = false;
    // The descriptors that become standard input, output and error; -1: the caller's own.
    std::array<int, 3> streams{-1, -1, -1};
    ChildSignals signals = ChildSignals::AsAShell;
    // The child stays as a loop that starts the program again each time it exits with
    // status 0, and ends as the program did otherwise (the same status, the same
    // signal). Only its first start's failure is reported.
    bool repeat = false;
};

// A step of the start that failed: its text names the call and the program (the CPUs
// for sched_setaffinity) and the error: execvp("prog"): No such file or directory.
class ChildStartError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A started child: its process id, which is also its process group's, and a pidfd.
// While it lives the group is killed by an immediate stop (interruption); when it
// goes unreaped, the group is sent SIGKILL and the child reaped, so that an error
// never leaves a process behind. Movable, not copyable.
class ChildProcess {
public:
    ~ChildProcess();
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;
    ChildProcess(ChildProcess &&other) noexcept;
    ChildProcess &operator=(ChildProcess &&) = delete;

    // -1 once reaped.
    pid_t pid() const { return pid_; }
    // Readable once the child has ended; -1 once it is reaped.
    int pidFd() const { return pidFd_.get(); }
    bool reaped() const { return pid_ < 0; }
    // The signal to the child's process group, and to the child should it have left it.
    void signalGroup(int signal) const;
    // How the child ended, without reaping it (its id, and so its group's, stays
    // taken); none while it runs or once reaped.
    std::optional<siginfo_t> ended() const;
    // Waits until the child ends and reaps it: its wait status, and with usage what
    // it and its reaped children used (peak memory, CPU time). Throws
    // std::runtime_error naming wait4 and the program.
    int reap(struct rusage *usage = nullptr);
    // Reaps the child if it has ended; true once it is reaped (also when another wait
    // of the caller's took it).
    bool reapIfEnded();

private:
    friend ChildProcess startChild(const std::vector<std::string> &argv,
                                   const StartOptions &options);
    ChildProcess(pid_t pid, int pidFd, std::string program);
    void forget();

    pid_t pid_;
    Descriptor pidFd_;
    std::string program_;
    std::optional<interruption::RegisteredProcessGroup> registered_;
};

// Starts argv[0] with the given arguments as options say, and returns once it runs
// the program (for a repeated one: once its first start does). Throws
// ChildStartError when a step of the start fails (the child is reaped then),
// std::invalid_argument for no program or a CPU out of range, and std::runtime_error
// naming the call when the caller's own side fails (pipe2, clone).
ChildProcess startChild(const std::vector<std::string> &argv, const StartOptions &options);

// How to run a child.
struct ProcessOptions {
    // Seconds after which a child still running is killed (SIGKILL to its process
    // group) and recorded as timed out; none: no limit.
    std::optional<double> timeoutSeconds;
    // The one CPU the child may run on, set in the child before exec; none: inherited.
    std::optional<int> cpu;
    // When set, the child is ended (SIGKILL to its process group) as soon as a complete
    // line of its standard output satisfies this, and out ends with that line: for
    // runs that would go on for a very long time once they have said what is checked.
    std::function<bool(const std::string &line)> stopAtLine;
    // When set, the child is ended as soon as a stop signal comes
    // (interruption::stopFd() is readable, at once if it already is), and the result
    // says interrupted: stopSignal goes to its process group, and when that is not
    // SIGKILL, SIGKILL follows if the child is still running stopGraceSeconds later
    // (or at the time limit, if sooner). Once it has ended, what is left of its group
    // is sent SIGKILL.
    bool stopOnInterruption = false;
    // SIGINT or SIGTERM for a program that ends on it with its report written.
    int stopSignal = SIGKILL;
    double stopGraceSeconds = 5.0;
    // When set, the child is ended (SIGKILL to its process group) once its two output
    // streams together pass this many bytes, and the result says outputLimitReached;
    // out and err keep what came up to the limit.
    std::optional<std::size_t> outputLimitBytes;
};

// Options with only a time limit, the usual case.
ProcessOptions timeLimited(double seconds);

// What a finished child process left behind.
struct ProcessResult {
    std::string out;
    std::string err;
    int exitStatus = -1;            // the exit status, or -1 when the child was killed by a signal
    int signal = 0;                 // the signal that ended the child, or 0
    bool timedOut = false;          // killed by the runner because the time limit passed
    bool stoppedAtLine = false;     // the line stopAtLine waited for came (the child was ended)
    bool interrupted = false;       // ended by the runner because a stop signal came
    bool stopGraceExceeded = false; // still running stopGraceSeconds after stopSignal
    // Once interrupted: seconds from just before the child started to the stop sent.
    std::optional<double> stoppedAfterSeconds;
    bool outputLimitReached = false; // ended by the runner for writing past outputLimitBytes
    // Set when the child could not be started (the CPU could not be set, or exec
    // failed): the failing call, the program and errno. exitStatus is then 127 and
    // the same text is on err.
    std::optional<std::string> startError;
    double wallSeconds = 0.0; // CLOCK_MONOTONIC from just before the child starts to reaped
};

// Runs argv[0] (searched on PATH when it has no slash) with the given arguments,
// standard input from /dev/null and no other descriptor of the caller, and waits
// blocked until it ends. Throws std::runtime_error naming the failing call and errno
// when the runner itself fails (pipe2, clone, poll, wait4); leaks no descriptor.
ProcessResult runProcess(const std::vector<std::string> &argv, const ProcessOptions &options);
ProcessResult runProcess(const std::vector<std::string> &argv);

// The text split into lines; a last line without a newline counts as a line.
std::vector<std::string> splitLines(const std::string &text);

#endif
