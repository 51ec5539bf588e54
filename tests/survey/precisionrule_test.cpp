// SPDX-License-Identifier: MIT
// Tests of the --precision rule: which figures it judges (the medians of the times
// and tick counts, cyclictest's all-samples p99.9), its bounds, the widest figure
// it tells, the programs refused SCHED_FIFO it leaves out, and the progress text.
// The medians' intervals of six values are [min, max] (the ranks 1 and 6, where the
// interval first exists), so those widths are worked out by hand; the all-samples
// figures come from precision_samples.py beside the fixtures.
#include "precisionrule.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using rtsurvey::PrecisionWatch;
using rtsurvey::RunResult;
using rtsurvey::RunStatus;

using Series = std::map<std::string, std::vector<double>>; // metric -> each run's value

// The program's runs, the i-th with each metric's i-th value (the others null).
void addRuns(PrecisionWatch &watch, std::size_t p, const std::string &program, const Series &series)
{
    const std::size_t runs = series.begin()->second.size();
    for (std::size_t i = 0; i < runs; ++i) {
        RunResult run;
        run.repetition = static_cast<int>(i) + 1;
        run.status = RunStatus::Ok;
        run.metrics = rtsurvey::unknownMetrics(program);
        for (const auto &[metric, values] : series) {
            run.metrics[metric] = values.at(i);
        }
        watch.add(p, run);
    }
}

RunResult withStatus(const std::string &program, RunStatus status)
{
    RunResult run;
    run.status = status;
    run.metrics = rtsurvey::unknownMetrics(program);
    return run;
}

const std::vector<std::string> kBoth{"cyclemeter", "fifoprobe"};
const std::vector<double> kSteady(6, 1000.0);
// Median 1000, interval [800, 1200]: 20 %.
const std::vector<double> kTwentyPct{1000, 1100, 900, 1000, 1200, 800};

struct JudgeCase {
    const char *name;
    std::vector<std::string> programs;
    std::function<void(PrecisionWatch &)> feed;
    double pct;
    bool met;
    std::string widestProgram; // empty: none told
    std::string widestFigure;
    std::optional<double> widthPct;
};

void PrintTo(const JudgeCase &c, std::ostream *out) // NOLINT(readability-identifier-naming)
{
    *out << c.name;
}

const JudgeCase kJudgeCases[] = {
    // cpi (ticks/instruction) and calibration_hz (Hz) are not judged, however spread.
    {"TheCyclesAloneOfCyclemeter",
     {"cyclemeter"},
     [](PrecisionWatch &watch) {
         addRuns(watch, 0, "cyclemeter",
                 {{"cycles", kSteady},
                  {"cpi", {0.2, 0.9, 0.5, 0.3, 0.8, 0.1}},
                  {"calibration_hz", {1e9, 2e9, 3e9, 1e9, 2e9, 3e9}}});
     },
     1.0,
     true,
     "",
     "",
     std::nullopt},
    {"ABoundPastTheLimit",
     {"cyclemeter"},
     [](PrecisionWatch &watch) {
         addRuns(watch, 0, "cyclemeter", {{"cycles", kTwentyPct}});
     },
     19.0,
     false,
     "cyclemeter",
     "cycles median",
     20.0},
    // Both bounds exactly at value * (1 -+ PCT/100) hold.
    {"BoundsAtTheLimitHold",
     {"cyclemeter"},
     [](PrecisionWatch &watch) {
         addRuns(watch, 0, "cyclemeter", {{"cycles", kTwentyPct}});
     },
     20.0,
     true,
     "",
     "",
     std::nullopt},
    // Both fifoprobe times are judged, the count of overflow warnings not: the wider
    // (sequential_s, [0.7, 1.3] ms about 1 ms, 30 %) is told.
    {"TheWiderOfTwoIsTold",
     {"fifoprobe"},
     [](PrecisionWatch &watch) {
         addRuns(watch, 0, "fifoprobe",
                 {{"threaded_s", {1e-3, 1.1e-3, 0.9e-3, 1e-3, 1.2e-3, 0.8e-3}},
                  {"sequential_s", {1e-3, 1.3e-3, 0.7e-3, 1e-3, 1e-3, 1e-3}},
                  {"overflow_warnings", {0, 9, 1, 0, 7, 3}}});
     },
     10.0,
     false,
     "fifoprobe",
     "sequential_s median",
     30.0},
    // Five values have no interval: wider than any known, the first of them told.
    {"NoIntervalIsWiderThanAny", kBoth,
     [](PrecisionWatch &watch) {
         addRuns(watch, 0, "cyclemeter", {{"cycles", kTwentyPct}});
         addRuns(watch, 1, "fifoprobe",
                 {{"threaded_s", std::vector<double>(5, 1e-3)},
                  {"sequential_s", std::vector<double>(5, 1e-3)}});
     },
     10.0, false, "fifoprobe", "threaded_s median", std::nullopt},
    // A failed run gives no value: five of six.
    {"AFailedRunGivesNoValue",
     {"cyclemeter"},
     [](PrecisionWatch &watch) {
         addRuns(watch, 0, "cyclemeter", {{"cycles", std::vector<double>(5, 1000.0)}});
         watch.add(0, withStatus("cyclemeter", RunStatus::Failed));
     },
     10.0,
     false,
     "cyclemeter",
     "cycles median",
     std::nullopt},
    {"AProgramRefusedIsLeftOut", kBoth,
     [](PrecisionWatch &watch) {
         addRuns(watch, 0, "cyclemeter", {{"cycles", kSteady}});
         watch.add(1, withStatus("fifoprobe", RunStatus::NotPermitted));
     },
     1.0, true, "", "", std::nullopt},
    // A resumed survey tries again: a program refused, then measured, is judged.
    {"ARefusalThenARunIsJudgedAgain", kBoth,
     [](PrecisionWatch &watch) {
         addRuns(watch, 0, "cyclemeter", {{"cycles", kSteady}});
         watch.add(1, withStatus("fifoprobe", RunStatus::NotPermitted));
         addRuns(watch, 1, "fifoprobe", {{"threaded_s", {1e-3}}, {"sequential_s", {1e-3}}});
     },
     1.0, false, "fifoprobe", "threaded_s median", std::nullopt},
    {"NothingJudgedNeverHolds",
     {"fifoprobe"},
     [](PrecisionWatch &watch) { watch.add(0, withStatus("fifoprobe", RunStatus::NotPermitted)); },
     100.0,
     false,
     "",
     "",
     std::nullopt},
    // A bound one resolution step from the value (1 µs, 1 tick) is within: fifoprobe's
    // sequential time of about 1 µs, measured as 0 or 1 µs, is known as well as it can be.
    {"OneMicrosecondAwayIsWithin",
     {"fifoprobe"},
     [](PrecisionWatch &watch) {
         addRuns(watch, 0, "fifoprobe",
                 {{"threaded_s", std::vector<double>(6, 2.5e-3)},
                  {"sequential_s", {1e-6, 0, 1e-6, 0, 1e-6, 1e-6}}});
     },
     1.0,
     true,
     "",
     "",
     std::nullopt},
    // Two steps are not: median 3 µs, interval [1, 3] µs.
    {"TwoMicrosecondsAwayIsNot",
     {"fifoprobe"},
     [](PrecisionWatch &watch) {
         addRuns(watch, 0, "fifoprobe",
                 {{"threaded_s", std::vector<double>(6, 2.5e-3)},
                  {"sequential_s", {3e-6, 1e-6, 3e-6, 3e-6, 3e-6, 3e-6}}});
     },
     1.0,
     false,
     "fifoprobe",
     "sequential_s median",
     200.0 / 3.0},
    // A median of 0 with a wider interval is within no per cent of it.
    {"AValueOf0",
     {"cyclemeter"},
     [](PrecisionWatch &watch) {
         addRuns(watch, 0, "cyclemeter", {{"cycles", {0, 0, 0, 0, 10, 10}}});
     },
     100.0,
     false,
     "cyclemeter",
     "cycles median",
     std::numeric_limits<double>::infinity()},
};

class PrecisionJudge : public testing::TestWithParam<JudgeCase> {};

TEST_P(PrecisionJudge, JudgesTheMediansOfTimesAndTicks)
{
    const JudgeCase &c = GetParam();
    PrecisionWatch watch(c.programs, c.pct);
    c.feed(watch);
    const rtsurvey::PrecisionVerdict verdict = watch.judge();
    EXPECT_EQ(verdict.met, c.met);
    if (c.widestProgram.empty()) {
        EXPECT_FALSE(verdict.widest.has_value());
        return;
    }
    ASSERT_TRUE(verdict.widest.has_value());
    EXPECT_EQ(verdict.widest->program, c.widestProgram);
    EXPECT_EQ(verdict.widest->figure, c.widestFigure);
    if (c.widthPct && std::isfinite(*c.widthPct)) {
        ASSERT_TRUE(verdict.widest->widthPct.has_value());
        EXPECT_NEAR(*verdict.widest->widthPct, *c.widthPct, 1e-9);
    } else {
        EXPECT_EQ(verdict.widest->widthPct, c.widthPct);
    }
}

INSTANTIATE_TEST_SUITE_P(PrecisionRule, PrecisionJudge, testing::ValuesIn(kJudgeCases),
                         [](const testing::TestParamInfo<JudgeCase> &param) {
                             return std::string(param.param.name);
                         });

// One case of precision_samples.txt.
struct SamplesCase {
    std::string name;
    rtsurvey::LatencyHistogram histogram; // of each of the six runs
    std::optional<double> widthPct;
    std::map<double, bool> met; // by PCT
};

std::optional<double> numberOrNone(const std::string &word)
{
    return word == "none" ? std::nullopt : std::optional<double>(std::stod(word));
}

std::vector<SamplesCase> samplesCases()
{
    std::ifstream in(std::string(RTC_SURVEY_FIXTURES) + "/precision_samples.txt");
    std::vector<SamplesCase> cases;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        SamplesCase c;
        std::string buckets;
        std::string value;
        std::string low;
        std::string high;
        std::string width;
        std::string met2;
        std::string met5;
        words >> c.name >> buckets >> c.histogram.overflows >> value >> low >> high >> width >>
            met2 >> met5;
        c.met = {{2.0, met2 == "true"}, {5.0, met5 == "true"}};
        c.histogram.limitUs = 100;
        std::istringstream each(buckets);
        for (std::string bucket; std::getline(each, bucket, ',');) {
            const std::size_t colon = bucket.find(':');
            c.histogram.countsUs.emplace_back(std::stoll(bucket.substr(0, colon)),
                                              std::stoull(bucket.substr(colon + 1)));
        }
        c.widthPct = numberOrNone(width);
        cases.push_back(std::move(c));
    }
    return cases;
}

// Six cyclictest runs, their medians steady, each with the case's histogram: the
// all-samples p99.9 alone decides.
TEST(PrecisionRuleAllSamples, JudgesCyclictestsP999)
{
    const std::vector<SamplesCase> cases = samplesCases();
    ASSERT_EQ(cases.size(), 5U);
    for (const SamplesCase &c : cases) {
        for (const auto &[pct, met] : c.met) {
            PrecisionWatch watch({"cyclictest"}, pct);
            for (int r = 1; r <= 6; ++r) {
                RunResult run;
                run.repetition = r;
                run.status = RunStatus::Ok;
                run.metrics = rtsurvey::unknownMetrics("cyclictest");
                for (const char *metric : {"latency_min_s", "latency_mean_s", "latency_p99_s",
                                           "latency_p999_s", "latency_max_s"}) {
                    run.metrics[metric] = 10e-6;
                }
                run.latency =
                    rtsurvey::RunLatency{c.histogram, {{0, 1000, 0, 9e-6, 10e-6, 120e-6, {}}}};
                watch.add(0, run);
            }
            const rtsurvey::PrecisionVerdict verdict = watch.judge();
            EXPECT_EQ(verdict.met, met) << c.name << " at " << pct;
            if (met) {
                continue;
            }
            ASSERT_TRUE(verdict.widest.has_value()) << c.name;
            EXPECT_EQ(verdict.widest->figure, "p99.9 of all samples") << c.name;
            if (c.widthPct) {
                ASSERT_TRUE(verdict.widest->widthPct.has_value()) << c.name;
                EXPECT_NEAR(*verdict.widest->widthPct, *c.widthPct, 1e-9) << c.name;
            } else {
                EXPECT_EQ(verdict.widest->widthPct, std::nullopt) << c.name;
            }
        }
    }
}

TEST(PrecisionRuleText, TellsTheWidestStillTooWide)
{
    struct Case {
        std::string program; // empty: the rule holds
        std::string figure;
        std::optional<double> widthPct;
        double pct;
        std::string text;
    };
    const std::vector<Case> cases{
        {"", "", std::nullopt, 1.0, ""},
        {"cyclemeter", "cycles median", 2.41372, 1.0,
         "widest: cyclemeter cycles median ±2.41 % (±1 % asked)"},
        {"cyclictest", "p99.9 of all samples", 153.2, 0.5,
         "widest: cyclictest p99.9 of all samples ±153 % (±0.5 % asked)"},
        {"fifoprobe", "threaded_s median", std::nullopt, 2.0,
         "widest: fifoprobe threaded_s median, no interval yet"},
        {"cyclemeter", "cycles median", std::numeric_limits<double>::infinity(), 1.0,
         "widest: cyclemeter cycles median, around 0 (±1 % asked)"},
    };
    for (const Case &c : cases) {
        rtsurvey::PrecisionVerdict verdict;
        verdict.met = c.program.empty();
        if (!verdict.met) {
            verdict.widest = rtsurvey::JudgedFigure{c.program, c.figure, c.widthPct};
        }
        EXPECT_EQ(rtsurvey::precisionProgressText(verdict, c.pct), c.text);
    }
}

TEST(PrecisionRuleText, APrecisionOf0OrBelowIsRefused)
{
    for (const double pct : {0.0, -1.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
        EXPECT_THROW(PrecisionWatch({"cyclemeter"}, pct), std::invalid_argument) << pct;
    }
}

} // namespace
