// SPDX-License-Identifier: MIT
#ifndef RTC_TESTS_REPORTS_H
#define RTC_TESTS_REPORTS_H

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lineprocess.h"
#include "process.h"
#include "realtime.h"

// A run of a program between two readings of the counter that the test takes
// itself (with the compiler's __rdtsc, not the programs' clock), just before the
// child starts and just after it has ended.
struct TimedRun {
    ProcessResult result;
    std::uint64_t before = 0;
    std::uint64_t after = 0;
};
TimedRun runTimed(const std::vector<std::string> &argv);

// The counter's rate in ticks per second, as the test measures it over about
// 100 ms of CLOCK_MONOTONIC; measured once per test process.
double measuredCounterRate();

// The profiler's two calibration lines: the count, the same count as the rate and
// its MHz text, and a count that lies between 0.99 and 1.5 times the rate the test
// measures (the one-second sleep never ends early, and seldom much later).
void expectCalibrationLines(const std::string &countLine, const std::string &rateLine);

// Runs a profiler program, with its standard output line-buffered, until it has
// announced its run, then ends it: for runs too long to wait for.
LineRun runToAnnouncement(const std::string &program, const std::string &arg);

// The lines of such a run: the calibration, an empty line and the announcement, and
// nothing on standard error.
void expectAnnouncedRun(const LineRun &run, const std::string &announcement);

// Every line of a profiler run, exit status 0 and nothing on standard error, and
// the counter samples inside the test's own readings around the run. firstLine is
// the argument step's line, or nullptr for none.
void expectProfilerReport(const TimedRun &run, const char *firstLine,
                          const std::string &announcement, const std::string &fibLine,
                          std::uint64_t instCnt);

// The policy line that names a scheduling policy.
std::string policyLine(int policy);
// The policy line of the policy this process runs under, which a child inherits.
std::string startPolicyOfThisProcess();
// fifoprobe's lines up to the switch: the argument step's line (with its newline,
// or empty), the heading and the starting policy.
std::string setUpLines(const std::string &firstLine, const std::string &startPolicy);
// fifoprobe's lines after a successful switch, up to the start of the test thread.
std::string realTimeLines();
// Every line of a complete fifoprobe run, in order, and exit status 0.
void expectFifoprobeRun(const ProcessResult &r, const std::string &firstLine,
                        const std::string &startPolicy, const std::string &fibN);

#endif
