// SPDX-License-Identifier: MIT
// Runs the built profiler programs and checks every report line: literal text for
// what is fixed, a pattern for what varies from run to run, and the arithmetic
// that ties the varying numbers together; runs too long to wait for are checked up
// to their announcement and then ended.

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "process.h"
#include "reports.h"

namespace {

struct ReportCase {
    const char *name;
    const char *program;
    std::vector<std::string> args;
    const char *firstLine; // written by the argument step, or nullptr
    const char *announcement;
    const char *fibLine;
    std::uint64_t instCnt;
};

const ReportCase kCases[] = {
    {"Cyclemeter_Defaults",
     CYCLEMETER_PATH,
     {},
     "Using defaults",
     "Running Fibonacci(47) Test for 1 iterations",
     "Fibonacci(47)=4807526976 (0x11e8d0a40)",
     712},
    {"Cyclemeter32_Defaults",
     CYCLEMETER32_PATH,
     {},
     "Using defaults",
     "Running Fibonacci(47) Test for 1 iterations",
     "Fibonacci(47)=512559680 (0x1e8d0a40)",
     712},
    {"Cyclemeter_Arg1",
     CYCLEMETER_PATH,
     {"1"},
     nullptr,
     "Running Fibonacci(1) Test for 1 iterations",
     "Fibonacci(1)=1 (0x00000001)",
     22},
    {"Cyclemeter32_Arg1",
     CYCLEMETER32_PATH,
     {"1"},
     nullptr,
     "Running Fibonacci(1) Test for 1 iterations",
     "Fibonacci(1)=1 (0x00000001)",
     22},
    {"Cyclemeter_TwoArguments",
     CYCLEMETER_PATH,
     {"10", "20"},
     "Usage: loopmark [Num iterations]",
     "Running Fibonacci(47) Test for 1 iterations",
     "Fibonacci(47)=4807526976 (0x11e8d0a40)",
     712},
    {"Cyclemeter32_TwoArguments",
     CYCLEMETER32_PATH,
     {"10", "20"},
     "Usage: loopmark [Num iterations]",
     "Running Fibonacci(47) Test for 1 iterations",
     "Fibonacci(47)=512559680 (0x1e8d0a40)",
     712},
    {"Cyclemeter_Arg200",
     CYCLEMETER_PATH,
     {"200"},
     nullptr,
     "Running Fibonacci(12) Test for 16 iterations",
     "Fibonacci(12)=233 (0x000000e9)",
     277},
    // 2^32 + 200 is 200 in a 32-bit word.
    {"Cyclemeter32_TwoTo32Plus200",
     CYCLEMETER32_PATH,
     {"4294967496"},
     nullptr,
     "Running Fibonacci(12) Test for 16 iterations",
     "Fibonacci(12)=233 (0x000000e9)",
     277},
    // 6 x 715827908 passes exceed 2^32: the 32-bit estimate wraps (15 + 4294967448 + 1
    // is 168 modulo 2^32).
    {"Cyclemeter32_InstCountWraps",
     CYCLEMETER32_PATH,
     {"715827908"},
     nullptr,
     "Running Fibonacci(1) Test for 715827908 iterations",
     "Fibonacci(1)=1 (0x00000001)",
     168},
    // A request of 0 runs no work and says so.
    {"Cyclemeter_Zero",
     CYCLEMETER_PATH,
     {"0"},
     nullptr,
     "Running Fibonacci(0) Test for 0 iterations",
     "Fibonacci(0)=0 (0x00000000)",
     1},
    {"Cyclemeter32_Zero",
     CYCLEMETER32_PATH,
     {"0"},
     nullptr,
     "Running Fibonacci(0) Test for 0 iterations",
     "Fibonacci(0)=0 (0x00000000)",
     1},
};

void PrintTo(const ReportCase &c, std::ostream *os)
{
    *os << c.name;
}

class ProfilerReport : public ::testing::TestWithParam<ReportCase> {};

TEST_P(ProfilerReport, EveryLineOfTheReport)
{
    const ReportCase &c = GetParam();
    std::vector<std::string> argv{c.program};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    expectProfilerReport(runTimed(argv), c.firstLine, c.announcement, c.fibLine, c.instCnt);
}

INSTANTIATE_TEST_SUITE_P(Runs, ProfilerReport, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ReportCase> &p) {
                             return std::string(p.param.name);
                         });

// Runs so long that they are ended once they have announced what they will do: the
// pass count is shown as a signed 64-bit number, so a 64-bit count of 2^63 or more
// reads as negative, while a 32-bit count is widened without sign and reads as
// itself however large.
struct AnnouncedCase {
    const char *name;
    const char *program;
    const char *arg;
    const char *announcement;
};

const AnnouncedCase kAnnounced[] = {
    {"Cyclemeter_Minus24", CYCLEMETER_PATH, "-24", "Running Fibonacci(1) Test for -24 iterations"},
    {"Cyclemeter32_Minus24", CYCLEMETER32_PATH, "-24",
     "Running Fibonacci(18) Test for 238609292 iterations"},
    // 2^32 - 41 passes of sequence length 1: above 2^31, so a sign would show.
    {"Cyclemeter32_Minus41", CYCLEMETER32_PATH, "-41",
     "Running Fibonacci(1) Test for 4294967255 iterations"},
};

void PrintTo(const AnnouncedCase &c, std::ostream *os)
{
    *os << c.name;
}

class ProfilerAnnouncement : public ::testing::TestWithParam<AnnouncedCase> {};

TEST_P(ProfilerAnnouncement, ShowsThePassCountAsASigned64BitNumber)
{
    const AnnouncedCase &c = GetParam();
    expectAnnouncedRun(runToAnnouncement(c.program, c.arg), c.announcement);
}

INSTANTIATE_TEST_SUITE_P(LongRuns, ProfilerAnnouncement, ::testing::ValuesIn(kAnnounced),
                         [](const ::testing::TestParamInfo<AnnouncedCase> &p) {
                             return std::string(p.param.name);
                         });

} // namespace
