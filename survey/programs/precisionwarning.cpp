// SPDX-License-Identifier: MIT
// The too-few-samples warning: the least n of an interval (leastSamplesForInterval)
// against the runs and the samples the survey has.
#include "precisionwarning.h"

#include "cyclictest.h"
#include "orderstatistics.h"
#include "tally.h"
#include "terminaltext.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

namespace rtsurvey {

namespace {

// 36887 as "36,887".
std::string grouped(std::uint64_t value)
{
    // Inserting from the right keeps the positions still to come valid. The index is signed
    // because a number of one or two digits gives a start below 0, which ends the loop at once.
    // For 36887 the size is 5, so the comma goes in at 2, and the next index, -1, ends the loop.
    std::string digits = std::to_string(value);
    for (auto at = static_cast<std::ptrdiff_t>(digits.size()) - 3; at > 0; at -= 3) {
        digits.insert(static_cast<std::size_t>(at), ",");
    }
    return digits;
}

struct Shown {
    const char *name;
    double fraction;
};
constexpr Shown kRunPercentiles[] = {{"median", 0.5}, {"p90", 0.9}, {"p99", 0.99}};
constexpr Shown kSamplePercentiles[] = {{"p99", 0.99}, {"p99.9", 0.999}, {"p99.99", 0.9999}};

// The run percentiles without an interval, over the most runs any metric has.
void runPercentiles(const ProgramSurvey &program, std::vector<std::string> &needs,
                    nlohmann::json &evidence)
{
    // The metrics may differ in n, and the largest stands for them all: a metric with fewer values
    // than the others is not reported on its own.
    std::size_t runs = 0;
    for (const auto &[metric, summary] : program.summary) {
        runs = std::max(runs, summary.n);
    }
    if (runs == 0) {
        return;
    }
    std::vector<std::string> items;
    for (const Shown &shown : kRunPercentiles) {
        const std::optional<std::uint64_t> least = leastSamplesForInterval(shown.fraction);
        // A percentile with no least n is passed over, since there is no number of runs to name.
        if (least && runs < *least) {
            items.push_back(std::string(shown.name) + " needs " + grouped(*least) + " runs");
        }
    }
    if (!items.empty()) {
        needs.push_back(program.name + ": " + joined(items, ", ") + " (" + grouped(runs) +
                        " made)");
        // Written together with the text, so that the evidence holds a program's runs just when
        // the message names them.
        evidence[program.name]["runs"] = runs;
    }
}

// The all-samples percentiles without an interval, and how long their samples take.
void samplePercentiles(const ProgramSurvey &program, std::optional<LatencySampling> latency,
                       std::vector<std::string> &needs, nlohmann::json &evidence)
{
    const std::optional<LatencyTotals> totals = latencyTotals(program);
    if (!totals || totals->samples == 0) {
        return;
    }
    for (const Shown &shown : kSamplePercentiles) {
        const std::optional<std::uint64_t> least = leastSamplesForInterval(shown.fraction);
        // Leaving here when the samples suffice also keeps the unsigned subtraction below from
        // wrapping around.
        if (!least || totals->samples >= *least) {
            continue;
        }
        evidence[program.name]["samples"] = totals->samples;
        std::string text = program.name + " all samples: " + std::string(shown.name) + " needs " +
                           grouped(*least) + " samples";
        // Both figures must be above 0: threads is a divisor below, and an interval of 0 would
        // give a time of 0 s.
        if (latency && latency->intervalUs > 0 && latency->threads > 0) {
            const auto more = static_cast<double>(*least - totals->samples);
            const int threads = latency->threads;
            // The threads gather side by side, so the time is divided among them and rounded up to
            // whole seconds. 1,000,000 samples more at 1000 µs on 4 threads are 1000 s of
            // intervals, so 250 s.
            const double seconds = std::ceil(more * latency->intervalUs / 1e6 / threads);
            text += ": about " + numberText(seconds) + " s more on " + std::to_string(threads) +
                    (threads == 1 ? " CPU" : " CPUs") + " at " +
                    std::to_string(latency->intervalUs) + " µs";
        }
        needs.push_back(std::move(text));
    }
}

} // namespace

std::optional<Warning> tooFewSamplesWarning(const std::vector<ProgramSurvey> &programs,
                                            std::optional<LatencySampling> latency)
{
    std::vector<std::string> needs;
    nlohmann::json evidence = nlohmann::json::object();
    for (const ProgramSurvey &program : programs) {
        runPercentiles(program, needs, evidence);
        // The sampling rate describes cyclictest alone; another program with latency samples gets
        // its line without a time estimate.
        samplePercentiles(program, program.name == kCyclictest ? latency : std::nullopt, needs,
                          evidence);
    }
    // Each need adds one text, so an empty list means there is nothing to warn of.
    if (needs.empty()) {
        return std::nullopt;
    }
    std::string message = "too few for an interval: ";
    for (std::size_t i = 0; i < needs.size(); ++i) {
        message += (i == 0 ? "" : "; ") + needs[i];
    }
    return Warning{"too-few-samples", message, "the survey's runs and samples", evidence};
}

} // namespace rtsurvey
