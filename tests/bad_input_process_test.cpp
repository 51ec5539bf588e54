// SPDX-License-Identifier: MIT
// Arguments that a user may hand any of the programs by mistake: each run completes
// with the report the conversion rules give, exit status 0 and nothing on standard
// error. A profiler run that the rules make endless (a count past the range gives
// an enormous number of passes) is checked up to its announcement and then ended.

#include <cstdint>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "child_limit.h"
#include "process.h"
#include "reports.h"

namespace {

struct ProfilerRun {
    bool finishes; // false: the conversion rules make the run endless
    const char *announcement;
    const char *fibLine;
    std::uint64_t instCnt;
};

constexpr ProfilerRun kOnePass{true, "Running Fibonacci(1) Test for 1 iterations",
                               "Fibonacci(1)=1 (0x00000001)", 22};
constexpr ProfilerRun kNoWork{true, "Running Fibonacci(0) Test for 0 iterations",
                              "Fibonacci(0)=0 (0x00000000)", 1};
// Runs the conversion rules make endless, checked up to their announcement: "%ld"
// stops at the signed limits, 2^63 - 1 and -2^63 (2^63 as a 64-bit word).
constexpr ProfilerRun kSignedMax{
    false, "Running Fibonacci(35) Test for 263524915338707880 iterations", "", 0};
constexpr ProfilerRun kSignedMin{
    false, "Running Fibonacci(36) Test for 256204778801521550 iterations", "", 0};
// The signed 64-bit maximum, of which a 32-bit word keeps 2^32 - 1.
constexpr ProfilerRun kLow32OfMax{true, "Running Fibonacci(41) Test for 104755299 iterations",
                                  "Fibonacci(41)=267914296 (0x0ff80c38)", 628532410};
constexpr const char *kLargestLabel = "18446744073709551600";

struct BadInput {
    const char *name;
    std::string arg;
    ProfilerRun cyclemeter;
    ProfilerRun cyclemeter32;
    const char *fifoprobeLabel;
};

void PrintTo(const BadInput &c, std::ostream *os)
{
    *os << c.name;
}

// One argument may not exceed 128 KiB on Linux.
constexpr std::size_t kLong = std::size_t{100} * 1024;

const BadInput kInputs[] = {
    {"Empty", "", kOnePass, kOnePass, "1"},
    {"WhiteSpaceOnly", " \t  ", kOnePass, kOnePass, "1"},
    {"LongRunOfZerosThenOne", std::string(kLong - 1, '0') + "1", kOnePass, kOnePass, "1"},
    {"LongRunOfNines", std::string(kLong, '9'), kSignedMax, kLow32OfMax, kLargestLabel},
    {"NonAscii", "\xc3\xa9\xff\x80", kOnePass, kOnePass, "1"},
    {"PastRangePositive", "99999999999999999999", kSignedMax, kLow32OfMax, kLargestLabel},
    // "%ld" stops at the signed minimum, 2^63, whose low 32 bits are 0.
    {"PastRangeNegative", "-99999999999999999999", kSignedMin, kNoWork, kLargestLabel},
    {"Hexadecimal", "0x1f", kNoWork, kNoWork, "0"},
    {"Exponent", "1e9", kOnePass, kOnePass, "1"},
};

enum class Program { Cyclemeter, Cyclemeter32, Fifoprobe };

const char *nameOf(Program p)
{
    switch (p) {
    case Program::Cyclemeter:
        return "cyclemeter";
    case Program::Cyclemeter32:
        return "cyclemeter32";
    case Program::Fifoprobe:
        return "fifoprobe";
    }
    return "";
}

void PrintTo(Program p, std::ostream *os)
{
    *os << nameOf(p);
}

class BadInputRun : public ::testing::TestWithParam<std::tuple<BadInput, Program>> {};

TEST_P(BadInputRun, CompletesWithTheReportTheRulesGive)
{
    const BadInput &c = std::get<0>(GetParam());
    const Program program = std::get<1>(GetParam());
    if (program == Program::Fifoprobe) {
        REQUIRE_REAL_TIME_PRIVILEGE();
        const ProcessResult r = runChild({FIFOPROBE_PATH, c.arg});
        expectFifoprobeRun(r, "", startPolicyOfThisProcess(), c.fifoprobeLabel);
        EXPECT_EQ(r.err, "");
        return;
    }
    const ProfilerRun &want = program == Program::Cyclemeter ? c.cyclemeter : c.cyclemeter32;
    const char *path = program == Program::Cyclemeter ? CYCLEMETER_PATH : CYCLEMETER32_PATH;
    if (!want.finishes) {
        expectAnnouncedRun(runToAnnouncement(path, c.arg), want.announcement);
        return;
    }
    expectProfilerReport(runTimed({path, c.arg}), nullptr, want.announcement, want.fibLine,
                         want.instCnt);
}

// Every input through every program.
std::vector<std::tuple<BadInput, Program>> allRuns()
{
    std::vector<std::tuple<BadInput, Program>> runs;
    for (const BadInput &c : kInputs) {
        for (const Program p : {Program::Fifoprobe, Program::Cyclemeter, Program::Cyclemeter32}) {
            runs.emplace_back(c, p);
        }
    }
    return runs;
}

INSTANTIATE_TEST_SUITE_P(Arguments, BadInputRun, ::testing::ValuesIn(allRuns()),
                         [](const ::testing::TestParamInfo<std::tuple<BadInput, Program>> &p) {
                             return std::string(std::get<0>(p.param).name) + "_" +
                                    nameOf(std::get<1>(p.param));
                         });

} // namespace
