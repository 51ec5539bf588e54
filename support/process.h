// SPDX-License-Identifier: MIT
#ifndef RTC_SUPPORT_PROCESS_H
#define RTC_SUPPORT_PROCESS_H

#include <string>
#include <vector>

// What a finished child process left behind.
struct ProcessResult {
    std::string out;
    std::string err;
    int exitStatus = -1; // the exit status, or -1 when the child was killed by a signal
};

// Runs argv[0] (searched on PATH when it has no slash) with the given arguments and
// no standard input, and collects both output streams and the status.
ProcessResult runProcess(const std::vector<std::string> &argv);

// The text split into lines; a last line without a newline counts as a line.
std::vector<std::string> splitLines(const std::string &text);

#endif
