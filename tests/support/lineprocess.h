// SPDX-License-Identifier: MIT
// Runs a program as a child process only until it has written a given line.
#ifndef RTC_TESTS_LINEPROCESS_H
#define RTC_TESTS_LINEPROCESS_H

#include <chrono>
#include <functional>
#include <string>
#include <vector>

// What a child wrote up to the line that was waited for.
struct LineRun {
    std::vector<std::string> lines; // the complete lines of standard output, in order
    std::string err;                // standard error up to the end of the run
    bool found = false;             // the last of lines is the one waited for
    bool timedOut = false;          // the line did not come in time
    int exitStatus = -1;            // the status of a child that ended by itself, else -1
};

// Runs argv[0] (searched on PATH when it has no slash) with the given arguments and
// no standard input, and reads its standard output line by line until a line for
// which isLast is true; then ends the child (SIGKILL) and reaps it. A child that
// ends before writing such a line is reaped with its status, and one that has not
// written it within the timeout is ended. The child must write its lines as it
// makes them (for a program that buffers its output, run it through stdbuf -oL).
LineRun runUntilLine(const std::vector<std::string> &argv,
                     const std::function<bool(const std::string &line)> &isLast,
                     std::chrono::milliseconds timeout);

#endif
