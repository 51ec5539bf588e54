// SPDX-License-Identifier: MIT
// Tests of each CPU's latency over the runs: a CPU's figures added up run by run (the
// mean weighted by samples, a thread of no samples adding nothing but its CPU), and the
// per-CPU table of the terminal, its p99.9 from each CPU's own histograms.
#include "cpulatency.h"
#include "cputable.h"

#include <gtest/gtest.h>

#include <vector>

namespace rtsurvey {
namespace {

constexpr double kUs = 1e-6;

CpuLatency cpuOf(int cpu, std::uint64_t samples, double minUs, double meanUs, double maxUs,
                 std::uint64_t overflows = 0)
{
    return {cpu, samples, overflows, minUs * kUs, meanUs * kUs, maxUs * kUs, {}};
}

struct AddCase {
    const char *name;
    std::vector<CpuLatency> runs; // one CPU's threads, run by run
    CpuLatency expected;
};

TEST(CpuLatency, AddsACpusRunsUp)
{
    const std::vector<AddCase> cases{
        {"weighted mean",
         {cpuOf(3, 1000, 4, 10, 50), cpuOf(3, 3000, 2, 20, 90, 2)},
         cpuOf(3, 4000, 2, 17.5, 90, 2)},
        // A thread of no samples first: its zeros are no minimum.
        {"empty first", {cpuOf(3, 0, 0, 0, 0, 1), cpuOf(3, 10, 7, 8, 9)}, cpuOf(3, 10, 7, 8, 9, 1)},
        {"empty last", {cpuOf(3, 10, 7, 8, 9), cpuOf(3, 0, 0, 0, 0)}, cpuOf(3, 10, 7, 8, 9)},
        {"only empty", {cpuOf(5, 0, 0, 0, 0)}, cpuOf(5, 0, 0, 0, 0)},
    };
    for (const AddCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::map<int, CpuLatency> byCpu;
        for (const CpuLatency &run : c.runs) {
            addCpuLatency(byCpu, run, nullptr);
        }
        ASSERT_EQ(byCpu.size(), 1U);
        const CpuLatency &got = byCpu.begin()->second;
        EXPECT_EQ(got.cpu, c.expected.cpu);
        EXPECT_EQ(got.samples, c.expected.samples);
        EXPECT_EQ(got.overflows, c.expected.overflows);
        EXPECT_DOUBLE_EQ(got.minS, c.expected.minS);
        EXPECT_DOUBLE_EQ(got.meanS, c.expected.meanS);
        EXPECT_DOUBLE_EQ(got.maxS, c.expected.maxS);
    }
}

RunResult latencyRun(RunStatus status, std::vector<CpuLatency> cpus,
                     std::vector<LatencyHistogram::Bucket> buckets)
{
    RunResult run;
    run.status = status;
    run.latency = RunLatency{LatencyHistogram{1000, std::move(buckets), 0}, std::move(cpus)};
    return run;
}

TEST(CpuLatency, TableHasARowACpuOverTheOkRuns)
{
    ProgramSurvey program;
    program.name = "cyclictest";
    program.runs = {
        latencyRun(RunStatus::Ok, {cpuOf(2, 6, 3, 5, 9), cpuOf(0, 4, 1, 2.5, 4)},
                   {{1, 1}, {2, 3}, {3, 1}, {5, 4}, {9, 1}}),
        latencyRun(RunStatus::Ok, {cpuOf(0, 4, 2, 3.5, 12, 1)}, {{2, 2}, {5, 2}}),
        // A failed run's figures are not the machine's.
        latencyRun(RunStatus::Failed, {cpuOf(7, 100, 1, 1, 999)}, {{1, 100}}),
    };
    EXPECT_EQ(cpuLatencyTable(program),
              "per CPU:\n"
              "CPU  samples  min µs  mean µs  p99.9 µs  max µs  overflows\n"
              "  0        8     1.0      3.0         -    12.0          1\n"
              "  2        6     3.0      5.0         -     9.0          0\n"
              "a CPU's p99.9 is not known where its runs kept one histogram of all their CPUs "
              "(files written before each CPU's was kept)\n");
    ProgramSurvey none;
    none.name = "fifoprobe";
    none.runs = {RunResult{}};
    EXPECT_EQ(cpuLatencyTable(none), "");
}

TEST(CpuLatency, OneCpusP999IsTheRunsHistograms)
{
    ProgramSurvey program;
    program.name = "cyclictest";
    // 2000 samples: p99.9 is the 1999th of them, 30 µs.
    program.runs = {
        latencyRun(RunStatus::Ok, {cpuOf(4, 2000, 1, 2, 40)}, {{1, 1990}, {30, 9}, {40, 1}})};
    const std::vector<std::vector<std::string>> rows = cpuLatencyRows(program);
    ASSERT_EQ(rows.size(), 2U);
    EXPECT_EQ(rows[1][0], "4");
    EXPECT_EQ(rows[1][4].rfind("30.0 [", 0), 0U) << rows[1][4];
    EXPECT_EQ(cpuLatencyNote(program), "");
    // Among the overflows, the one CPU's p99.9 is not known either.
    program.runs = {latencyRun(RunStatus::Ok, {cpuOf(4, 2000, 1, 2, 4000, 5)}, {{1, 1995}})};
    program.runs[0].latency->histogram.overflows = 5;
    EXPECT_EQ(cpuLatencyRows(program).at(1).at(4), "-");
}

TEST(CpuLatency, EachCpusP999IsFromItsOwnHistogramsAddedOverTheRuns)
{
    ProgramSurvey program;
    program.name = "cyclictest";
    RunResult two =
        latencyRun(RunStatus::Ok, {cpuOf(0, 1000, 1, 1.7, 700), cpuOf(2, 1000, 3, 3, 3)},
                   {{1, 999}, {3, 1000}, {700, 1}});
    two.latency->cpus[0].histogram = LatencyHistogram{1000, {{1, 999}, {700, 1}}, 0};
    two.latency->cpus[1].histogram = LatencyHistogram{1000, {{3, 1000}}, 0};
    // The one CPU's run: its histogram is the run's.
    const RunResult one =
        latencyRun(RunStatus::Ok, {cpuOf(0, 1000, 1, 2.8, 900)}, {{1, 998}, {900, 2}});
    program.runs = {two, one};
    // CPU 0's 2000 samples: 1997 of 1 µs, 700 and 900 twice. p99.9 lies at rank
    // 1999 * 0.999 = 1997.001 (from 0): 700 + 0.001 * (900 - 700) = 700.2 µs; either run
    // alone would give 1.7 or 900. CPU 2's 1000 samples are all 3 µs.
    const std::vector<std::vector<std::string>> rows = cpuLatencyRows(program);
    ASSERT_EQ(rows.size(), 3U);
    EXPECT_EQ(rows[1][0], "0");
    EXPECT_EQ(rows[1][4].rfind("700.2 [", 0), 0U) << rows[1][4];
    EXPECT_EQ(rows[2][0], "2");
    EXPECT_EQ(rows[2][4].rfind("3.0 [", 0), 0U) << rows[2][4];
    EXPECT_EQ(cpuLatencyNote(program), "");
    // One run of CPU 0 without its own histogram: CPU 0's is not known, CPU 2's still is.
    program.runs.front().latency->cpus[0].histogram.reset();
    program.runs.front().latency->cpus[1].histogram.reset();
    program.runs.push_back(two);
    EXPECT_EQ(cpuLatencyRows(program).at(1).at(4), "-");
    EXPECT_EQ(cpuLatencyRows(program).at(2).at(4), "-");
    EXPECT_NE(cpuLatencyNote(program), "");
}

} // namespace
} // namespace rtsurvey
