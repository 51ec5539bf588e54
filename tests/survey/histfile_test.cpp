// SPDX-License-Identifier: MIT
// Tests of the histogram in cyclictest's --histfile form: every bucket a line with its
// samples over the ok runs, the summary lines as cyclictest writes them, and rtsurvey
// histfile run as a process (its file, and a survey with no histogram refused).
#include "child_limit.h"
#include "cyclictest.h"
#include "histfile.h"
#include "histogram.h"
#include "readfile.h"
#include "stats.h"
#include "survey_samples.h"

#include <gtest/gtest.h>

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
