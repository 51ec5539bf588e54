// SPDX-License-Identifier: MIT
#ifndef RTC_TESTS_REPORTS_H
#define RTC_TESTS_REPORTS_H

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "process.h"

// Runs the probe in a forked child and tells whether it returned true there, so
// that a probe may change what the process is allowed to do without harm.
bool childSucceeds(bool (*probe)());

// Whether this process may select SCHED_FIFO at the highest priority.
bool haveRealTimePrivilege();

#define REQUIRE_REAL_TIME_PRIVILEGE()                                                              \
    do {                                                                                           \
        if (!haveRealTimePrivilege()) {                                                            \
            GTEST_SKIP() << "this process may not select SCHED_FIFO (needs CAP_SYS_NICE or "       \
                            "an rtprio limit); real-time runs are not tested";                     \
        }                                                                                          \
    } while (0)

// Every line of a profiler run, exit status 0 and nothing on standard error.
// firstLine is the argument step's line, or nullptr for none.
void expectProfilerReport(const ProcessResult &r, const char *firstLine,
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
