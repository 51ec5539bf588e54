// SPDX-License-Identifier: MIT
// Tests of the kernel counters read over a run (fixture trees of /proc and a made
// msr file), of the warnings over the runs, and of cyclictest's missed wake-ups.
#include "activity.h"
#include "cyclictest.h"
#include "scratchfolder.h"
#include "survey_samples.h"
#include "surveyfile.h"
#include "warnings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

using rtsurvey::MachineCounters;
using rtsurvey::RunActivity;

const std::string kTrees = std::string(RTC_SURVEY_FIXTURES) + "/activity/";

MachineCounters tree(const std::string &name, const std::vector<int> &smiCpus = {})
{
    return rtsurvey::readMachineCounters(kTrees + name, smiCpus);
}

TEST(Activity, ReadsTheCountersOfAFixtureTree)
{
    const MachineCounters before = tree("before");
    ASSERT_EQ(before.cpus.size(), 2U); // the all-CPUs line is not a CPU
    EXPECT_EQ(before.cpus.at(1).busy, 90U);
    EXPECT_EQ(before.cpus.at(1).total, 540U);
    EXPECT_EQ(before.contextSwitches, 1000U);
    EXPECT_EQ(before.interrupts, 313U); // ERR and MIS are not interrupts taken
    EXPECT_EQ(before.nmis, 3U);
    EXPECT_EQ(before.smis, std::nullopt); // none asked for: unknown, not 0
}

struct BetweenCase {
    const char *name;
    const char *before;
    const char *after;
    std::vector<int> loadCpus;
    std::optional<double> busy;
    std::optional<double> switchesPerSecond;
    std::optional<std::uint64_t> interrupts;
    std::optional<std::uint64_t> nmis;
};

class Between : public testing::TestWithParam<BetweenCase> {};

TEST_P(Between, GivesEachFigureOrNull)
{
    const BetweenCase &c = GetParam();
    const RunActivity activity =
        rtsurvey::activityBetween(tree(c.before), tree(c.after), 2.0, c.loadCpus);
    EXPECT_EQ(activity.loadCpuBusy, c.busy);
    EXPECT_EQ(activity.contextSwitchesPerSecond, c.switchesPerSecond);
    EXPECT_EQ(activity.interrupts, c.interrupts);
    EXPECT_EQ(activity.nmis, c.nmis);
    EXPECT_EQ(activity.interruptsPerSecond,
              c.interrupts ? std::optional<double>(static_cast<double>(*c.interrupts) / 2.0)
                           : std::nullopt);
    EXPECT_EQ(activity.smis, std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Activity, Between,
    testing::Values(
        // Each CPU's own share, averaged: not the two CPUs' ticks pooled.
        BetweenCase{"BothCpus", "before", "after", {0, 1}, (0.15 + 0.95) / 2, 1000.0, 406, 6},
        // iowait is not busy.
        BetweenCase{"OneCpu", "before", "after", {1}, 0.95, 1000.0, 406, 6},
        BetweenCase{"NoLoad", "before", "after", {}, std::nullopt, 1000.0, 406, 6},
        // A CPU gone offline, no ctxt line, no NMI line: unknown, not 0.
        BetweenCase{"CpuGone",
                    "before",
                    "short",
                    {0, 1},
                    std::nullopt,
                    std::nullopt,
                    std::nullopt,
                    std::nullopt},
        // Counters that went back (another boot between): unknown.
        BetweenCase{"Backwards",
                    "after",
                    "before",
                    {0},
                    std::nullopt,
                    std::nullopt,
                    std::nullopt,
                    std::nullopt},
        BetweenCase{"NoTree",
                    "before",
                    "absent",
                    {0},
                    std::nullopt,
                    std::nullopt,
                    std::nullopt,
                    std::nullopt}),
    [](const testing::TestParamInfo<BetweenCase> &param) { return std::string(param.param.name); });

// An msr file as the msr driver shows it: MSR n at offset n.
void writeMsr(const std::filesystem::path &path, std::uint64_t smiCount)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream file(path, std::ios::binary);
    const std::string before(0x34, '\0');
    file.write(before.data(), static_cast<std::streamsize>(before.size()));
    file.write(reinterpret_cast<const char *>(&smiCount), sizeof smiCount);
}

TEST(Activity, SmiCountIsTheMsrsLow32BitsAndUnknownWhereUnreadable)
{
    const testsupport::ScratchFolder root("rtc-smi");
    writeMsr(root / "dev/cpu/0/msr", 0xabcd00000007ULL); // high bits are not counts
    writeMsr(root / "dev/cpu/1/msr", 5);
    std::ofstream(root / "short") << "1234"; // too short for offset 0x34
    EXPECT_EQ(rtsurvey::readSmiCount(root.file("dev/cpu/0/msr")), 7U);
    EXPECT_EQ(rtsurvey::readSmiCount(root.file("short")), std::nullopt);
    EXPECT_EQ(rtsurvey::readSmiCount(root.file("dev/cpu/9/msr")), std::nullopt);
    EXPECT_EQ(rtsurvey::readMachineCounters(root.path().string(), {0, 1}).smis, 12U);
    // One CPU unreadable: the sum is not known.
    EXPECT_EQ(rtsurvey::readMachineCounters(root.path().string(), {0, 9}).smis, std::nullopt);
    MachineCounters before;
    MachineCounters after;
    before.smis = 12;
    after.smis = 12;
    EXPECT_EQ(rtsurvey::activityBetween(before, after, 1.0, {}).smis, 0U); // counted none
}

TEST(Activity, ReadsThisMachine)
{
    const MachineCounters now = rtsurvey::readMachineCounters("/");
    EXPECT_FALSE(now.cpus.empty());
    EXPECT_TRUE(now.contextSwitches.has_value());
    EXPECT_TRUE(now.interrupts.has_value());
}

rtsurvey::RunResult runWith(std::optional<double> busy, std::optional<std::uint64_t> smis)
{
    rtsurvey::RunResult run;
    run.activity = RunActivity{busy, 1.0, 1.0, 1, 0, smis};
    return run;
}

rtsurvey::RunResult latencyRun(double missed, std::uint64_t samples)
{
    rtsurvey::RunResult run;
    run.metrics["missed"] = missed;
    run.latency = rtsurvey::RunLatency{};
    run.latency->cpus.push_back({0, samples, 0, 0.0, 0.0, 0.0, {}});
    return run;
}

// The message's start, up to its advice.
std::string finding(const rtsurvey::Warning &warning)
{
    return warning.message.substr(0, warning.message.find(':'));
}

std::vector<std::string> idsOf(const std::vector<rtsurvey::Warning> &warnings)
{
    std::vector<std::string> ids;
    for (const rtsurvey::Warning &warning : warnings) {
        ids.push_back(warning.id);
    }
    return ids;
}

TEST(RunWarnings, LoadLightBelowNinetyPercentOnly)
{
    rtsurvey::RunObservations seen;
    seen.add(runWith(0.9, std::nullopt));          // exactly 90 %: enough
    seen.add(runWith(std::nullopt, std::nullopt)); // no load: not counted
    EXPECT_TRUE(rtsurvey::assessRuns(seen).empty());
    seen.add(runWith(0.875, std::nullopt));
    const std::vector<rtsurvey::Warning> warnings = rtsurvey::assessRuns(seen);
    ASSERT_EQ(idsOf(warnings), std::vector<std::string>{"load-light"});
    EXPECT_EQ(finding(warnings[0]), "1 of 2 runs were made with the load's CPUs less than 90 % "
                                    "busy on average (the least 87.5 %)");
    EXPECT_EQ(warnings[0].evidenceValue["least_busy"], 0.875);
}

TEST(RunWarnings, SmisSeenOnlyWhenCounted)
{
    rtsurvey::RunObservations seen;
    seen.add(runWith(std::nullopt, 0));
    seen.add(runWith(std::nullopt, std::nullopt));
    EXPECT_TRUE(rtsurvey::assessRuns(seen).empty());
    seen.add(runWith(std::nullopt, 3));
    seen.add(runWith(std::nullopt, 2));
    const std::vector<rtsurvey::Warning> warnings = rtsurvey::assessRuns(seen);
    ASSERT_EQ(idsOf(warnings), std::vector<std::string>{"smi-seen"});
    EXPECT_EQ(finding(warnings[0]), "2 runs saw system management interrupts (5 together)");
}

TEST(RunWarnings, LatencyMissedOverATenthOfAPercent)
{
    rtsurvey::RunObservations seen;
    seen.add(latencyRun(10, 9990)); // 0.1 % exactly: not over
    EXPECT_TRUE(rtsurvey::assessRuns(seen).empty());
    seen.add(latencyRun(11, 9989));
    const std::vector<rtsurvey::Warning> warnings = rtsurvey::assessRuns(seen);
    ASSERT_EQ(idsOf(warnings), std::vector<std::string>{"latency-missed"});
    EXPECT_EQ(finding(warnings[0]),
              "1 of 2 cyclictest runs missed more than 0.1 % of their wake-ups beyond the 50 ms a "
              "thread may lose to its start (at most 0.1 %)");
}

// A latency run of these threads' samples, due the same number each, missing the rest.
rtsurvey::RunResult threadsRun(std::uint64_t due, const std::vector<std::uint64_t> &samples)
{
    rtsurvey::RunResult run;
    run.latency = rtsurvey::RunLatency{};
    double missed = 0.0;
    for (const std::uint64_t taken : samples) {
        run.latency->cpus.push_back({0, taken, 0, 0.0, 0.0, 0.0, {}});
        missed += static_cast<double>(due - taken);
    }
    run.metrics["missed"] = missed;
    return run;
}

struct StartCase {
    const char *name;
    std::optional<int> intervalUs;
    rtsurvey::RunResult run;
    bool warned;
};

// cyclictest's threads start one after another and all stop when the first has run
// its duration: each thread may miss 50 ms of wake-ups for that alone, and is judged
// on its own, so that one thread's real miss is not taken for the others' start.
TEST(RunWarnings, LatencyMissedAllowsEachThreadItsStart)
{
    std::vector<std::uint64_t> spread; // 13 threads started 3 ms apart, as here
    for (std::uint64_t i = 0; i < 13; ++i) {
        spread.push_back(10000 - 3 * i);
    }
    const std::vector<StartCase> cases{
        {"ThreadsStartedApart", 1000, threadsRun(10000, spread), false},
        {"TheWholeAllowance", 1000, threadsRun(10000, {9950}), false},
        {"ATenthOfAPercentBeyondIt", 1000, threadsRun(10000, {9940}), false},
        {"MoreBeyondIt", 1000, threadsRun(10000, {9939}), true},
        {"OneThreadsMissAlone", 1000, threadsRun(10000, {10000, 10000, 10000, 9900}), true},
        // At 100 µs, 50 ms is 500 wake-ups.
        {"AShorterInterval", 100, threadsRun(100000, {99500}), false},
        {"AShorterIntervalBeyond", 100, threadsRun(100000, {99399}), true},
        {"NoIntervalNoAllowance", std::nullopt, threadsRun(10000, {9989}), true},
    };
    for (const StartCase &c : cases) {
        rtsurvey::RunObservations seen;
        seen.latencyIntervalUs = c.intervalUs;
        seen.add(c.run);
        EXPECT_EQ(idsOf(rtsurvey::assessRuns(seen)),
                  c.warned ? std::vector<std::string>{"latency-missed"}
                           : std::vector<std::string>{})
            << c.name;
    }
}

struct MissedCase {
    double seconds;
    int intervalUs;
    int threads;
    std::uint64_t samples;
    std::optional<double> missed;
};

TEST(Missed, IsTheWakeUpsDueLessTheSamples)
{
    const std::vector<MissedCase> cases{
        {10.0, 1000, 1, 10000, 0.0},
        {10.0, 1000, 1, 9990, 10.0},
        {10.0, 1000, 4, 39000, 1000.0},
        {10.0, 1000, 1, 10001, 0.0},  // one more than due: none missed, never below 0
        {2.5, 1000, 2, 4000, 1000.0}, // a run stopped early: its own time
        {0.0015, 1000, 1, 0, 1.0},    // the interval's due wake-ups rounded down
        {0.0, 1000, 1, 0, std::nullopt},
        {10.0, 0, 1, 0, std::nullopt},
    };
    for (const MissedCase &c : cases) {
        EXPECT_EQ(rtsurvey::missedWakeUps(c.seconds, c.intervalUs, c.threads, c.samples), c.missed)
            << c.seconds << " s, " << c.intervalUs << " µs, " << c.threads << " threads, "
            << c.samples;
    }
}

// The run's activity and cyclictest's missed read back as written; a file written
// before either reads with neither (missed null), and a figure out of its range is
// refused naming it.
TEST(ActivityInTheFile, ReadsBackAndOlderFilesStillRead)
{
    rtsurvey::Survey survey = samples::makeSurvey({{"cyclictest", {{"missed", {3.0}}}}});
    survey.programs[0].runs[0].activity = RunActivity{0.5, 1500.25, 1000.0, 2000, 4, std::nullopt};
    const nlohmann::json written = rtsurvey::toJson(survey);
    const nlohmann::json &run = written["programs"][0]["runs"][0];
    EXPECT_EQ(run["activity"], nlohmann::json::parse(R"({"load_cpu_busy": 0.5,
        "context_switches_per_s": 1500.25, "interrupts_per_s": 1000.0, "interrupts": 2000,
        "nmis": 4, "smis": null})"));
    const rtsurvey::Survey read = rtsurvey::surveyFromJson(written, "a.json");
    EXPECT_EQ(rtsurvey::toJson(read), written);

    nlohmann::json older = written;
    older["programs"][0]["runs"][0].erase("activity");
    older["programs"][0]["runs"][0]["metrics"].erase("missed");
    older["programs"][0]["summary"].erase("missed");
    const rtsurvey::Survey old = rtsurvey::surveyFromJson(older, "a.json");
    EXPECT_FALSE(old.programs[0].runs[0].activity.has_value());
    EXPECT_EQ(old.programs[0].runs[0].metrics.at("missed"), std::nullopt);

    const std::vector<std::pair<std::string, std::string>> bad{
        {"load_cpu_busy", "a.json: programs[0].runs[0].activity.load_cpu_busy: expected a share "
                          "from 0 to 1, got 1.5"},
        {"interrupts", "a.json: programs[0].runs[0].activity.interrupts: expected an integer "
                       "from 0 to 9223372036854775807 or null, got 1.5"},
    };
    for (const auto &[field, message] : bad) {
        nlohmann::json wrong = written;
        wrong["programs"][0]["runs"][0]["activity"][field] = 1.5;
        try {
            rtsurvey::surveyFromJson(wrong, "a.json");
            ADD_FAILURE() << field << " read";
        } catch (const rtsurvey::SurveyFileError &e) {
            EXPECT_EQ(std::string(e.what()), message);
        }
    }
}

} // namespace
