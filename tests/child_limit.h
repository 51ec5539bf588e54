// SPDX-License-Identifier: MIT
// The time limit of every child a test starts: a child that hangs is killed, and its
// test fails saying so, rather than the test waiting until CTest's own limit.
#ifndef RTC_TESTS_CHILD_LIMIT_H
#define RTC_TESTS_CHILD_LIMIT_H

#include "process.h"

#include <unistd.h>

#include <string>
#include <vector>

// Far beyond what any child of the tests takes, even sanitized on a loaded machine,
// and within the tests' TIMEOUT.
inline constexpr double kChildSeconds = 120.0;

// runProcess under kChildSeconds, unless the options set a limit of their own.
inline ProcessResult runChild(const std::vector<std::string> &argv, ProcessOptions options = {})
{
    if (!options.timeoutSeconds) {
        options.timeoutSeconds = kChildSeconds;
    }
    return runProcess(argv, options);
}

// For a child forked to run a piece of the test's own code: SIGALRM ends it at the
// limit. Call it first thing in the child.
inline void limitForkedChild()
{
    ::alarm(static_cast<unsigned>(kChildSeconds));
}

#endif
