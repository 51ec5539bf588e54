// SPDX-License-Identifier: MIT
// The histogram in cyclictest's --histfile form: its buckets, then its summary lines.
#include "histfile.h"

#include "cpulatency.h"
#include "histogram.h"
#include "tally.h"

#include <cmath>
#include <cstdio>
#include <map>

namespace rtsurvey {

namespace {

// A number as cyclictest's printf writes it: at least width digits, zeros in front.
std::string padded(std::uint64_t value, int width)
{
    char text[32];
    std::snprintf(text, sizeof text, "%0*llu", width, static_cast<unsigned long long>(value));
    return text;
}

std::uint64_t wholeUs(double seconds)
{
    return static_cast<std::uint64_t>(std::floor(std::max(0.0, seconds) * kUsPerSecond + 0.5));
}

} // namespace

std::optional<std::string> histfileText(const ProgramSurvey &program)
{
    std::optional<RunTally> made;
    const RunTally &tally = tallyOf(program, made);
    if (!tally.histogram) {
        return std::nullopt;
    }
    const LatencyHistogram &histogram = *tally.histogram;
    // Every CPU's figures as one, as the one column is of them all.
    std::map<int, CpuLatency> all;
    for (const auto &[cpu, figures] : tally.cpus) {
        CpuLatency one = figures;
        one.cpu = 0;
        addCpuLatency(all, one);
    }
    const CpuLatency whole = all.empty() ? CpuLatency{} : all.begin()->second;
    std::string text = "# Histogram\n";
    std::uint64_t total = 0;
    auto bucket = histogram.countsUs.begin();
    for (std::int64_t us = 0; us < histogram.limitUs; ++us) {
        std::uint64_t samples = 0;
        if (bucket != histogram.countsUs.end() && bucket->first == us) {
            samples = bucket->second;
            ++bucket;
        }
        total += samples;
        text += padded(static_cast<std::uint64_t>(us), 6) + " " + padded(samples, 6) + "\n";
    }
    text += "# Total: " + padded(total, 9) + "\n";
    text += "# Min Latencies: " + padded(wholeUs(whole.minS), 5) + "\n";
    // cyclictest's mean is the whole µs below it.
    text += "# Avg Latencies: " +
            padded(static_cast<std::uint64_t>(std::floor(whole.meanS * kUsPerSecond + 1e-9)), 5) +
            "\n";
    text += "# Max Latencies: " + padded(wholeUs(tally.latencyMaxS.value_or(whole.maxS)), 5) + "\n";
    text += "# Histogram Overflows: " + padded(histogram.overflows, 5) + "\n";
    return text;
}

} // namespace rtsurvey
