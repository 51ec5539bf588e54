// SPDX-License-Identifier: MIT
// Whether a test may select SCHED_FIFO here, and whether the environment requires
// the real-time runs to be tested (RTC_REQUIRE_RT=1, as CI sets it).
#ifndef RTC_TESTS_REALTIME_H
#define RTC_TESTS_REALTIME_H

#include "child_limit.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

// Runs the probe in a forked child and tells whether it returned true there, so
// that a probe may change what the process is allowed to do without harm.
inline bool childSucceeds(bool (*probe)())
{
    const pid_t pid = fork();
    if (pid == 0) {
        limitForkedChild();
        _exit(probe() ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Whether this process may select SCHED_FIFO at the highest priority.
inline bool haveRealTimePrivilege()
{
    return childSucceeds([] {
        sched_param p{};
        p.sched_priority = sched_get_priority_max(SCHED_FIFO);
        return sched_setscheduler(0, SCHED_FIFO, &p) == 0;
    });
}

// Whether RTC_REQUIRE_RT=1: then a missing privilege fails the test.
inline bool realTimeRequired()
{
    const char *value = std::getenv("RTC_REQUIRE_RT");
    return value != nullptr && std::string(value) == "1";
}

// cyclictest runs as root here (its SCHED_FIFO and its memory lock); elsewhere the
// tests skip, or fail where the environment requires the real-time runs.
#define REQUIRE_CYCLICTEST_AS_ROOT()                                                               \
    do {                                                                                           \
        if (getuid() != 0) {                                                                       \
            if (realTimeRequired()) {                                                              \
                GTEST_FAIL() << "cyclictest's runs need root, and RTC_REQUIRE_RT=1 requires them"; \
            }                                                                                      \
            GTEST_SKIP() << "cyclictest's runs need root";                                         \
        }                                                                                          \
    } while (0)

// Skips the test where SCHED_FIFO may not be selected, or fails it when the
// environment requires the real-time runs.
#define REQUIRE_REAL_TIME_PRIVILEGE()                                                              \
    do {                                                                                           \
        if (!haveRealTimePrivilege()) {                                                            \
            if (realTimeRequired()) {                                                              \
                GTEST_FAIL() << "this process may not select SCHED_FIFO, and RTC_REQUIRE_RT=1 "    \
                                "requires the real-time runs";                                     \
            }                                                                                      \
            GTEST_SKIP() << "this process may not select SCHED_FIFO (needs CAP_SYS_NICE or "       \
                            "an rtprio limit); real-time runs are not tested";                     \
        }                                                                                          \
    } while (0)

#endif
