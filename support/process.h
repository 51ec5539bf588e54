// SPDX-License-Identifier: MIT
// Runs a program as a child process, optionally tied to one CPU and under a time
// limit, and collects both its output streams, how it ended and its wall time.
#ifndef RTC_SUPPORT_PROCESS_H
#define RTC_SUPPORT_PROCESS_H

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// How to run a child.
struct ProcessOptions {
    // Seconds after which a child still running is killed (SIGKILL to its process
    // group) and recorded as timed out; none: no limit.
    std::optional<double> timeoutSeconds;
    // The one CPU the child may run on, set between fork and exec; none: inherited.
    std::optional<int> cpu;
    // When set, the child is ended (SIGKILL to its process group) as soon as a complete
    // line of its standard output satisfies this, and out ends with that line: for
    // runs that would go on for a very long time once they have said what is checked.
    std::function<bool(const std::string &line)> stopAtLine;
    // When set, the child is ended (SIGKILL to its process group) as soon as a stop
    // signal comes (interruption::stopFd() is readable, at once if it already is),
    // and the result says interrupted.
    bool stopOnInterruption = false;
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
    int exitStatus = -1;             // the exit status, or -1 when the child was killed by a signal
    int signal = 0;                  // the signal that ended the child, or 0
    bool timedOut = false;           // killed by the runner because the time limit passed
    bool stoppedAtLine = false;      // the line stopAtLine waited for came (the child was ended)
    bool interrupted = false;        // ended by the runner because a stop signal came
    bool outputLimitReached = false; // ended by the runner for writing past outputLimitBytes
    // Set when the child could not be started (the CPU could not be set, or exec
    // failed): the failing call, the program and errno. exitStatus is then 127 and
    // the same text is on err.
    std::optional<std::string> startError;
    double wallSeconds = 0.0; // CLOCK_MONOTONIC from just before the child starts to reaped
    long maxRssKilobytes = 0; // the child's peak resident set size
};

// Runs argv[0] (searched on PATH when it has no slash) with the given arguments,
// standard input from /dev/null and no other descriptor of the caller, and waits
// blocked until it ends. Throws std::runtime_error naming the failing call and errno
// when the runner itself fails (pipe, fork, poll, wait); leaks no descriptor.
ProcessResult runProcess(const std::vector<std::string> &argv, const ProcessOptions &options);
ProcessResult runProcess(const std::vector<std::string> &argv);

// The text split into lines; a last line without a newline counts as a line.
std::vector<std::string> splitLines(const std::string &text);

#endif
