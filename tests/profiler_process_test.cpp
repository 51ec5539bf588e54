// Runs the built profiler programs and checks every report line: literal text for
// what is fixed, a pattern for what varies from run to run, and the arithmetic
// that ties the varying numbers together.

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "process.h"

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
    {"Cyclemeter_Defaults", CYCLEMETER_PATH, {}, "Using defaults",
     "Running Fibonacci(47) Test for 1 iterations", "Fibonacci(47)=4807526976 (0x11e8d0a40)",
     712},
    {"Cyclemeter32_Defaults", CYCLEMETER32_PATH, {}, "Using defaults",
     "Running Fibonacci(47) Test for 1 iterations", "Fibonacci(47)=512559680 (0x1e8d0a40)",
     712},
    {"Cyclemeter_Arg1", CYCLEMETER_PATH, {"1"}, nullptr,
     "Running Fibonacci(1) Test for 1 iterations", "Fibonacci(1)=1 (0x00000001)", 22},
    {"Cyclemeter32_Arg1", CYCLEMETER32_PATH, {"1"}, nullptr,
     "Running Fibonacci(1) Test for 1 iterations", "Fibonacci(1)=1 (0x00000001)", 22},
    {"Cyclemeter_TwoArguments", CYCLEMETER_PATH, {"10", "20"},
     "Usage: loopmark [Num iterations]", "Running Fibonacci(47) Test for 1 iterations",
     "Fibonacci(47)=4807526976 (0x11e8d0a40)", 712},
    {"Cyclemeter32_TwoArguments", CYCLEMETER32_PATH, {"10", "20"},
     "Usage: loopmark [Num iterations]", "Running Fibonacci(47) Test for 1 iterations",
     "Fibonacci(47)=512559680 (0x1e8d0a40)", 712},
    {"Cyclemeter_Arg200", CYCLEMETER_PATH, {"200"}, nullptr,
     "Running Fibonacci(12) Test for 16 iterations", "Fibonacci(12)=233 (0x000000e9)", 277},
    // 2^32 + 200 is 200 in a 32-bit word.
    {"Cyclemeter32_TwoTo32Plus200", CYCLEMETER32_PATH, {"4294967496"}, nullptr,
     "Running Fibonacci(12) Test for 16 iterations", "Fibonacci(12)=233 (0x000000e9)", 277},
    // A request of 0 runs no work and says so.
    {"Cyclemeter_Zero", CYCLEMETER_PATH, {"0"}, nullptr,
     "Running Fibonacci(0) Test for 0 iterations", "Fibonacci(0)=0 (0x00000000)", 1},
    {"Cyclemeter32_Zero", CYCLEMETER32_PATH, {"0"}, nullptr,
     "Running Fibonacci(0) Test for 0 iterations", "Fibonacci(0)=0 (0x00000000)", 1},
};

std::string rateText(double clkRate)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, " %7.1f Mhz", clkRate);
    return buf;
}

std::string cpiLine(double cpi)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "CPI=%4.2f", cpi);
    return buf;
}

std::uint64_t numberIn(const std::string &line, const std::regex &pattern, int base = 10)
{
    std::smatch m;
    if (!std::regex_match(line, m, pattern)) {
        ADD_FAILURE() << "line \"" << line << "\" does not match";
        return 0;
    }
    return std::strtoull(m[1].str().c_str(), nullptr, base);
}

void PrintTo(const ReportCase &c, std::ostream *os)
{
    *os << c.name;
}

class ProfilerReport : public ::testing::TestWithParam<ReportCase> {};

TEST_P(ProfilerReport, EveryLineAsSpecified)
{
    const ReportCase &c = GetParam();
    std::vector<std::string> argv{c.program};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const ProcessResult r = runProcess(argv);

    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.err, "");
    ASSERT_FALSE(r.out.empty());
    EXPECT_EQ(r.out.back(), '\n');
    std::vector<std::string> lines = splitLines(r.out);
    if (c.firstLine != nullptr) {
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front(), c.firstLine);
        lines.erase(lines.begin());
    }
    ASSERT_EQ(lines.size(), 14u) << r.out;

    const std::uint64_t calibration = numberIn(lines[0], std::regex("Cycle Count=([0-9]+)"));
    const std::regex rateLine(
        "Based on usleep accuracy, CPU clk rate = ([0-9]+) clks/sec, +[0-9]+\\.[0-9] Mhz");
    EXPECT_EQ(numberIn(lines[1], rateLine), calibration);
    const double clkRate = static_cast<double>(calibration) / 1000000.0;
    EXPECT_EQ(lines[1].substr(lines[1].rfind(',')), "," + rateText(clkRate));
    EXPECT_EQ(lines[2], "");
    EXPECT_EQ(lines[3], c.announcement);
    const std::uint64_t start =
        numberIn(lines[4], std::regex("startTSC =0x([0-9a-f]{16})"), 16);
    const std::uint64_t stop = numberIn(lines[5], std::regex("stopTSC =0x([0-9a-f]{16})"), 16);
    EXPECT_EQ(lines[6], "");
    EXPECT_EQ(lines[7], c.fibLine);
    EXPECT_EQ(lines[8], "");
    const std::uint64_t cycles = numberIn(lines[9], std::regex("Cycle Count=([0-9]+)"));
    EXPECT_EQ(cycles, stop - start);
    EXPECT_EQ(lines[10], "");
    EXPECT_EQ(lines[11], "Inst Count=" + std::to_string(c.instCnt));
    EXPECT_EQ(lines[12], "");
    EXPECT_EQ(lines[13], cpiLine(static_cast<double>(cycles) / static_cast<double>(c.instCnt)));
}

INSTANTIATE_TEST_SUITE_P(Runs, ProfilerReport, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ReportCase> &p) {
                             return std::string(p.param.name);
                         });

} // namespace
