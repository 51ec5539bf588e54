// SPDX-License-Identifier: MIT
// Tests of the histogram in cyclictest's --histfile form: every bucket a line with its
// samples over the ok runs, a column a CPU, the summary lines as cyclictest writes them,
// the file of a real cyclictest run matched, and rtsurvey histfile run as a process (its
// file, and a survey with no histogram refused).
#include "child_limit.h"
#include "cpus.h"
#include "cyclictest.h"
#include "histfile.h"
#include "histogram.h"
#include "readfile.h"
#include "realtime.h"
#include "stats.h"
#include "survey_samples.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

namespace rtsurvey {
namespace {

namespace fs = std::filesystem;

RunResult latencyRun(RunStatus status, std::vector<LatencyHistogram::Bucket> buckets,
                     std::uint64_t overflows, std::vector<CpuLatency> cpus)
{
    RunResult run;
    run.repetition = 1;
    run.status = status;
    run.exitCode = 0;
    run.metrics = unknownMetrics("cyclictest");
    run.latency = RunLatency{LatencyHistogram{6, std::move(buckets), overflows}, std::move(cpus)};
    if (status == RunStatus::Ok) {
        run.metrics = latencyMetrics(*run.latency); // as the survey reads them
    }
    return run;
}

ProgramSurvey cyclictest()
{
    ProgramSurvey program;
    program.name = "cyclictest";
    program.runs = {
        latencyRun(RunStatus::Ok, {{1, 3}, {2, 5}}, 1,
                   {{0, 5, 1, 1e-6, 1.6e-6, 9e-6, {}}, {1, 4, 0, 1e-6, 2e-6, 2e-6, {}}}),
        latencyRun(RunStatus::Ok, {{2, 2}, {5, 1}}, 0, {{0, 3, 0, 2e-6, 3e-6, 5e-6, {}}}),
        // A failed run's samples are not counted.
        latencyRun(RunStatus::Failed, {{0, 100}}, 0, {{0, 100, 0, 0, 0, 0, {}}}),
    };
    return program;
}

TEST(Histfile, WritesEveryBucketAndTheSummaryAsCyclictestDoes)
{
    // The mean over 12 samples: (5 * 1.6 + 4 * 2 + 3 * 3) / 12 = 2.0833 µs, written 2.
    EXPECT_EQ(histfileText(cyclictest()), "# Histogram\n"
                                          "000000 000000\n"
                                          "000001 000003\n"
                                          "000002 000007\n"
                                          "000003 000000\n"
                                          "000004 000000\n"
                                          "000005 000001\n"
                                          "# Total: 000000011\n"
                                          "# Min Latencies: 00001\n"
                                          "# Avg Latencies: 00002\n"
                                          "# Max Latencies: 00009\n"
                                          "# Histogram Overflows: 00001\n");
    ProgramSurvey none;
    none.name = "fifoprobe";
    none.runs = {RunResult{}};
    EXPECT_FALSE(histfileText(none));
}

TEST(Histfile, WritesAColumnACpuWhereEachCpusHistogramIsKnown)
{
    ProgramSurvey program;
    program.name = "cyclictest";
    RunResult two =
        latencyRun(RunStatus::Ok, {{1, 3}, {2, 5}}, 1,
                   {{0, 5, 1, 1e-6, 1.6e-6, 9e-6, LatencyHistogram{6, {{1, 3}, {2, 1}}, 1}},
                    {1, 4, 0, 2e-6, 2e-6, 2e-6, LatencyHistogram{6, {{2, 4}}, 0}}});
    // A run of CPU 0 alone: its histogram is the run's.
    const RunResult one =
        latencyRun(RunStatus::Ok, {{2, 2}, {5, 1}}, 0, {{0, 3, 0, 2e-6, 3e-6, 5e-6, {}}});
    program.runs = {two, one};
    // CPU 0's mean over 8 samples: (5 * 1.6 + 3 * 3) / 8 = 2.125 µs, written 2.
    EXPECT_EQ(histfileText(program), "# Histogram\n"
                                     "000000 000000\t000000\n"
                                     "000001 000003\t000000\n"
                                     "000002 000003\t000004\n"
                                     "000003 000000\t000000\n"
                                     "000004 000000\t000000\n"
                                     "000005 000001\t000000\n"
                                     "# Total: 000000007 000000004\n"
                                     "# Min Latencies: 00001 00002\n"
                                     "# Avg Latencies: 00002 00002\n"
                                     "# Max Latencies: 00009 00002\n"
                                     "# Histogram Overflows: 00001 00000\n");
    // One run that kept only the histogram of its CPUs together: one column of them all.
    two.latency->cpus[0].histogram.reset();
    two.latency->cpus[1].histogram.reset();
    program.runs.push_back(two);
    EXPECT_EQ(histfileText(program)->substr(0, 40), "# Histogram\n000000 000000\n000001 000006\n");
}

// cyclictest's own --histfile of a run, and rtsurvey histfile of the same run's JSON
// in a survey file, run on two CPUs this test may use.
TEST(Histfile, MatchesCyclictestsOwnFileOfTheSameRun)
{
    REQUIRE_CYCLICTEST_AS_ROOT();
    const std::vector<int> cpus = allowedCpus();
    if (cpus.size() < 2) {
        GTEST_SKIP() << "two CPUs are needed, and this test may run on " << cpus.size();
    }
    const samples::ScratchFolder folder;
    const fs::path own = folder / "own.txt";
    const fs::path runJson = folder / "run.json";
    // A small histogram, so that a loaded machine's samples overflow it too.
    constexpr int kLimitUs = 60;
    const ProcessResult ran =
        runChild({RTC_TOOL_CYCLICTEST, "--mlockall", "--priority=80", "--interval=1000",
                  "--duration=1", "--histogram=" + std::to_string(kLimitUs),
                  "--histfile=" + own.string(), "--json=" + runJson.string(), "--quiet", "-t", "2",
                  "-a", std::to_string(cpus[0]) + "," + std::to_string(cpus[1])});
    ASSERT_EQ(ran.exitStatus, 0) << ran.err;
    const CyclictestReading reading = readCyclictestFile(runJson.string(), kLimitUs);
    ASSERT_FALSE(reading.error) << *reading.error;
    Survey survey = samples::makeSurvey({});
    ProgramSurvey program;
    program.name = "cyclictest";
    RunResult run;
    run.repetition = 1;
    run.status = RunStatus::Ok;
    run.exitCode = 0;
    run.metrics = reading.metrics;
    run.latency = reading.latency;
    program.runs = {run};
    program.summary = summariseRuns(program.name, program.runs);
    program.histogram = histogramOfRuns(program.runs);
    survey.programs.push_back(program);
    const fs::path file = folder / "survey.json";
    samples::writeSurvey(file, survey);

    const fs::path out = folder / "hist.txt";
    const ProcessResult made =
        runChild({RTSURVEY_PATH, "histfile", file.string(), "-o", out.string()});
    ASSERT_EQ(made.exitStatus, 0) << made.err;
    // cyclictest ends with the cycles at which samples overflowed, which its JSON does
    // not give: everything before those lines is the same.
    const std::string expected = ::readFile(own.string());
    const std::size_t cycles = expected.find("# Histogram Overflow at cycle number:");
    ASSERT_NE(cycles, std::string::npos) << expected;
    EXPECT_EQ(::readFile(out.string()), expected.substr(0, cycles));
}

TEST(Histfile, CommandWritesTheFileAndRefusesASurveyWithoutAHistogram)
{
    const samples::ScratchFolder folder;
    Survey survey = samples::makeSurvey({{"cyclemeter", {{"cycles", {1.0, 2.0}}}}});
    const fs::path cyclemeterOnly = folder / "cyclemeter.json";
    samples::writeSurvey(cyclemeterOnly, survey);
    ProgramSurvey latency = cyclictest();
    latency.runs.back().latency.reset(); // a failed run's file holds none
    latency.summary = summariseRuns(latency.name, latency.runs);
    latency.histogram = histogramOfRuns(latency.runs);
    survey.programs.push_back(latency);
    const fs::path withLatency = folder / "latency.json";
    samples::writeSurvey(withLatency, survey);

    const fs::path out = folder / "hist.txt";
    const ProcessResult made =
        runChild({RTSURVEY_PATH, "histfile", withLatency.string(), "-o", out.string()});
    ASSERT_EQ(made.exitStatus, 0) << made.err;
    EXPECT_EQ(::readFile(out.string()), *histfileText(cyclictest()));

    const fs::path refused = folder / "refused.txt";
    const ProcessResult r =
        runChild({RTSURVEY_PATH, "histfile", cyclemeterOnly.string(), "-o", refused.string()});
    EXPECT_EQ(r.exitStatus, 2);
    EXPECT_EQ(r.err, "rtsurvey: " + cyclemeterOnly.string() +
                         ": no latency histogram (the survey ran no cyclictest, or none of its "
                         "runs was ok)\n");
    EXPECT_FALSE(fs::exists(refused));
}

} // namespace
} // namespace rtsurvey
