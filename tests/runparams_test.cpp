// SPDX-License-Identifier: MIT
// The run parameters, checked from one table in each of the three builds of the
// argument step: 64-bit word with "%ld", 32-bit word with "%ld", 64-bit word with
// "%llu". This file is compiled once per build; each binary reads its own column.

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runparams.h"

namespace {

struct Split {
    std::uint64_t seq;
    std::uint64_t iterations;
};

struct ArgCase {
    const char *name;
    std::vector<std::string> args; // after the program name
    bool noProgramName;            // an empty argument vector
    const char *line;              // the one line written, or "" for none
    Split ld64;
    Split ld32;
    Split llu64;
};

constexpr Split kDefaults{47, 1};
constexpr std::uint64_t kMax64 = UINT64_MAX;

const ArgCase kCases[] = {
    {"NoArgument", {}, false, "Using defaults\n", kDefaults, kDefaults, kDefaults},
    {"TwoArguments",
     {"10", "20"},
     false,
     "Usage: loopmark [Num iterations]\n",
     kDefaults,
     kDefaults,
     kDefaults},
    {"EmptyArgumentVector",
     {},
     true,
     "Usage: loopmark [Num iterations]\n",
     kDefaults,
     kDefaults,
     kDefaults},
    {"Arg200", {"200"}, false, "", {12, 16}, {12, 16}, {12, 16}},
    {"Arg100", {"100"}, false, "", {6, 16}, {6, 16}, {6, 16}},
    {"Arg46", {"46"}, false, "", {46, 1}, {46, 1}, {46, 1}},
    {"Arg48", {"48"}, false, "", {1, 48}, {1, 48}, {1, 48}},
    {"Arg1", {"1"}, false, "", {1, 1}, {1, 1}, {1, 1}},
    {"NoDigits", {"abc"}, false, "", {1, 1}, {1, 1}, {1, 1}},
    {"EmptyArgument", {""}, false, "", {1, 1}, {1, 1}, {1, 1}},
    {"WhiteSpaceOnly", {" \t"}, false, "", {1, 1}, {1, 1}, {1, 1}},
    {"TrailingLetters", {"12abc"}, false, "", {12, 1}, {12, 1}, {12, 1}},
    {"LeadingWhiteSpace", {"  42"}, false, "", {42, 1}, {42, 1}, {42, 1}},
    {"ExplicitPlus", {"+5"}, false, "", {5, 1}, {5, 1}, {5, 1}},
    {"ExponentFormStopsAtTheLetter", {"1e5"}, false, "", {1, 1}, {1, 1}, {1, 1}},
    // A remainder of 0: no work for 0, full-length sequences for a multiple of 47.
    {"Zero", {"0"}, false, "", {0, 0}, {0, 0}, {0, 0}},
    {"HexFormConvertsTheZero", {"0x10"}, false, "", {0, 0}, {0, 0}, {0, 0}},
    {"Arg47", {"47"}, false, "", {47, 1}, {47, 1}, {47, 1}},
    {"Arg94", {"94"}, false, "", {47, 2}, {47, 2}, {47, 2}},
    // Negative counts wrap modulo 2 to the width.
    {"MinusOne",
     {"-1"},
     false,
     "",
     {24, 768614336404564650},
     {41, 104755299},
     {24, 768614336404564650}},
    {"Minus24", {"-24"}, false, "", {1, kMax64 - 23}, {18, 238609292}, {1, kMax64 - 23}},
    // 2^32 + 200 is 200 in a 32-bit word; 2^32 is 0 there.
    {"TwoTo32Plus200", {"4294967496"}, false, "", {7, 613566785}, {12, 16}, {7, 613566785}},
    {"TwoTo32", {"4294967296"}, false, "", {42, 102261126}, {0, 0}, {42, 102261126}},
    // Past the range of the conversion: "%ld" saturates at the signed limits,
    // "%llu" at the unsigned maximum.
    {"PastRangePositive",
     {"99999999999999999999"},
     false,
     "",
     {35, 263524915338707880},
     {41, 104755299},
     {24, 768614336404564650}},
    {"PastRangeNegative",
     {"-99999999999999999999"},
     false,
     "",
     {36, 256204778801521550},
     {0, 0},
     {24, 768614336404564650}},
};

Split expectedFor(const ArgCase &c)
{
#if WORKWORD_BITS == 32
    return c.ld32;
#elif ARG_FORMAT_LLU
    return c.llu64;
#else
    return c.ld64;
#endif
}

void PrintTo(const ArgCase &c, std::ostream *os)
{
    *os << c.name;
}

class RunParams : public ::testing::TestWithParam<ArgCase> {
protected:
    void SetUp() override
    {
        // The step runs once per process; each case starts from the start-up values.
        resetRunParameters();
    }

    std::string parse(const ArgCase &c)
    {
        std::vector<const char *> argv;
        if (!c.noProgramName) {
            argv.push_back("prog");
        }
        for (const std::string &a : c.args) {
            argv.push_back(a.c_str());
        }
        const int argc = static_cast<int>(argv.size());
        argv.push_back(nullptr);
        ::testing::internal::CaptureStdout();
        parseIterations(argc, argv.data());
        return ::testing::internal::GetCapturedStdout();
    }
};

TEST_P(RunParams, SplitsTheRequestedCount)
{
    const ArgCase &c = GetParam();
    const std::string written = parse(c);
    EXPECT_EQ(written, c.line);
    const Split want = expectedFor(c);
    EXPECT_EQ(std::uint64_t{seqIterations}, want.seq);
    EXPECT_EQ(std::uint64_t{Iterations}, want.iterations);
}

// The properties every split must have, checked against the converted count.
TEST_P(RunParams, SplitCoversTheRequestAsClosely)
{
    const ArgCase &c = GetParam();
    parse(c);
    ASSERT_LE(seqIterations, SEQ_LIMIT);
    if (c.args.size() != 1 || c.noProgramName) {
        return;
    }
    if (reqIterations == 0) {
        EXPECT_EQ(seqIterations, 0u);
        EXPECT_EQ(Iterations, 0u);
        return;
    }
    ASSERT_GE(seqIterations, 1u);
    const WORKWORD covered = static_cast<WORKWORD>(seqIterations * Iterations);
    EXPECT_LE(covered, reqIterations);
    EXPECT_GT(covered, reqIterations - seqIterations);
}

// The values this process started with, read before any test has run. Each test
// runs in a process of its own, so only a test that changes the values and resets
// them in one process shows what the reset does.
const std::uint64_t kStartRequest = reqIterations;
const std::uint64_t kStartSequence = seqIterations;
const std::uint64_t kStartPasses = Iterations;

TEST(RunParamsReset, PutsBackTheStartUpValues)
{
    EXPECT_EQ(kStartRequest, 1u);
    EXPECT_EQ(kStartSequence, 47u);
    EXPECT_EQ(kStartPasses, 1u);
    reqIterations = 5;
    seqIterations = 6;
    Iterations = 7;
    resetRunParameters();
    EXPECT_EQ(reqIterations, kStartRequest);
    EXPECT_EQ(seqIterations, kStartSequence);
    EXPECT_EQ(Iterations, kStartPasses);
}

INSTANTIATE_TEST_SUITE_P(Arguments, RunParams, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ArgCase> &p) {
                             return std::string(p.param.name);
                         });

} // namespace
