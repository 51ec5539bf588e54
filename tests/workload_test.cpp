// SPDX-License-Identifier: MIT
// The Fibonacci workload over its process-wide state, in the word width of the
// build (compiled once per width).

#include <cstdint>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "runparams.h"
#include "workload.h"

namespace {

struct State {
    std::uint64_t fib;
    std::uint64_t fib0;
    std::uint64_t fib1;
    std::uint64_t jdx;
};

struct RunCase {
    const char *name;
    WORKWORD seq;
    WORKWORD iterations;
    State first64; // after the first run, 64-bit word
    State first32; // after the first run, 32-bit word
};

// Terms of 1, 1, 2, 3, 5, ... counted from 1.
constexpr std::uint64_t kTerm45 = 1134903170;
constexpr std::uint64_t kTerm46 = 1836311903;
constexpr std::uint64_t kTerm47 = 2971215073; // the largest term that fits 32 bits
constexpr std::uint64_t kTerm48 = 4807526976;

const RunCase kCases[] = {
    {"Defaults",
     47,
     1,
     {kTerm48, kTerm46, kTerm47, 47},
     {kTerm48 - (std::uint64_t{1} << 32), kTerm46, kTerm47, 47}},
    {"Arg200", 12, 16, {233, 89, 144, 12}, {233, 89, 144, 12}},
    {"Arg100", 6, 16, {13, 5, 8, 6}, {13, 5, 8, 6}},
    {"Arg46", 46, 1, {kTerm47, kTerm45, kTerm46, 46}, {kTerm47, kTerm45, kTerm46, 46}},
    {"Arg1", 1, 1, {1, 0, 1, 1}, {1, 0, 1, 1}},
    {"Arg48", 1, 48, {1, 0, 1, 1}, {1, 0, 1, 1}},
    {"MultipleOf47",
     47,
     3,
     {kTerm48, kTerm46, kTerm47, 47},
     {kTerm48 - (std::uint64_t{1} << 32), kTerm46, kTerm47, 47}},
};

State now()
{
    return {fib, fib0, fib1, jdx};
}

void expectState(const State &got, const State &want)
{
    EXPECT_EQ(got.fib, want.fib);
    EXPECT_EQ(got.fib0, want.fib0);
    EXPECT_EQ(got.fib1, want.fib1);
    EXPECT_EQ(got.jdx, want.jdx);
}

void PrintTo(const RunCase &c, std::ostream *os)
{
    *os << c.name;
}

class Workload : public ::testing::TestWithParam<RunCase> {
protected:
    void SetUp() override
    {
        // Each case is the first run of a fresh process.
        resetWorkloadState();
        seqIterations = GetParam().seq;
        Iterations = GetParam().iterations;
    }

    static State firstRun()
    {
        return WORKWORD_BITS == 32 ? GetParam().first32 : GetParam().first64;
    }
};

TEST_P(Workload, FirstRunEndsOnTheExpectedTerms)
{
    fib_wrapper();
    expectState(now(), firstRun());
    EXPECT_EQ(idx, GetParam().iterations);
}

TEST_P(Workload, SecondRunMakesNoSequenceStep)
{
    fib_wrapper();
    fib_wrapper();
    expectState(now(), firstRun());
    EXPECT_EQ(idx, GetParam().iterations);
}

TEST_P(Workload, InPlaceRunMatchesTheCallableForm)
{
    fibRun();
    expectState(now(), firstRun());
    EXPECT_EQ(idx, GetParam().iterations);
}

INSTANTIATE_TEST_SUITE_P(RunParameters, Workload, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<RunCase> &p) {
                             return std::string(p.param.name);
                         });

// The state this process started with, read before any test has run. Each test runs
// in a process of its own, so only a test that changes the state and resets it in
// one process shows what the reset does.
const State kStartState = now();
const std::uint64_t kStartPass = idx;

TEST(WorkloadReset, PutsBackTheStartUpState)
{
    expectState(kStartState, {0, 0, 1, 1});
    EXPECT_EQ(kStartPass, 0u);
    seqIterations = 12;
    Iterations = 3;
    fib_wrapper();
    resetWorkloadState();
    expectState(now(), kStartState);
    EXPECT_EQ(idx, kStartPass);
}

void setState(const State &st, WORKWORD pass)
{
    fib = static_cast<WORKWORD>(st.fib);
    fib0 = static_cast<WORKWORD>(st.fib0);
    fib1 = static_cast<WORKWORD>(st.fib1);
    jdx = static_cast<WORKWORD>(st.jdx);
    idx = pass;
}

TEST(WorkloadNoPasses, ChangesNothingButThePassIndex)
{
    seqIterations = 12;
    Iterations = 0;
    setState({7, 3, 4, 1}, 5);
    fib_wrapper();
    EXPECT_EQ(idx, 0u);
    expectState(now(), {7, 3, 4, 1});
}

TEST(WorkloadNoSequence, ZeroLengthOnlyAddsTheTwoTerms)
{
    seqIterations = 0;
    Iterations = 3;
    setState({0, 0, 1, 1}, 0);
    fib_wrapper();
    EXPECT_EQ(idx, 3u);
    expectState(now(), {1, 0, 1, 1});
}

} // namespace
