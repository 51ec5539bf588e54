// SPDX-License-Identifier: MIT
// The histogram in cyclictest's --histfile form: its buckets, then its summary lines.
#include "histfile.h"

#include "cpulatency.h"
#include "histogram.h"
#include "tally.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <vector>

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

// The columns: each CPU's figures and histogram, where every CPU's histogram is
// known; else one of all the CPUs together, with the histogram of them all.
std::vector<CpuLatency> histfileColumns(const RunTally &tally)
{
    std::vector<CpuLatency> columns;
    for (const auto &[cpu, figures] : tally.cpus) {
        columns.push_back(figures);
    }
    const bool eachKnown =
        !columns.empty() && std::all_of(columns.begin(), columns.end(),
                                        [](const CpuLatency &cpu) { return cpu.histogram; });
    if (eachKnown) {
        return columns;
    }
    std::map<int, CpuLatency> all;
    for (CpuLatency one : columns) {
        one.cpu = 0;
        addCpuLatency(all, one, nullptr);
    }
    CpuLatency whole = all.empty() ? CpuLatency{} : all.begin()->second;
    whole.maxS = tally.latencyMaxS.value_or(whole.maxS);
    whole.histogram = tally.histogram;
    return {whole};
}

// A line of the columns' figures: " 00012 00034".
template <typename Figure>
std::string figureLine(const std::vector<CpuLatency> &columns, int width, Figure figure)
{
    std::string text;
    for (const CpuLatency &cpu : columns) {
        text += " " + padded(figure(cpu), width);
    }
    return text + "\n";
}

} // namespace

std::optional<std::string> histfileText(const ProgramSurvey &program)
{
    std::optional<RunTally> made;
    const RunTally &tally = tallyOf(program, made);
    if (!tally.histogram) {
        return std::nullopt;
    }
    const std::vector<CpuLatency> columns = histfileColumns(tally);
    std::vector<std::vector<LatencyHistogram::Bucket>::const_iterator> next;
    std::vector<std::uint64_t> totals(columns.size(), 0);
    next.reserve(columns.size());
    for (const CpuLatency &cpu : columns) {
        next.push_back(cpu.histogram->countsUs.begin());
    }
    std::string text = "# Histogram\n";
    for (std::int64_t us = 0; us < tally.histogram->limitUs; ++us) {
        text += padded(static_cast<std::uint64_t>(us), 6);
        for (std::size_t c = 0; c < columns.size(); ++c) {
            std::uint64_t samples = 0;
            if (next[c] != columns[c].histogram->countsUs.end() && next[c]->first == us) {
                samples = next[c]->second;
                ++next[c];
            }
            totals[c] += samples;
            // cyclictest parts the CPUs' columns by tabs.
            text += (c == 0 ? " " : "\t") + padded(samples, 6);
        }
        text += "\n";
    }
    text += "# Total:";
    for (const std::uint64_t total : totals) {
        text += " " + padded(total, 9);
    }
    text += "\n# Min Latencies:" +
            figureLine(columns, 5, [](const CpuLatency &cpu) { return wholeUs(cpu.minS); });
    // cyclictest's mean is the whole µs below it.
    text += "# Avg Latencies:" + figureLine(columns, 5, [](const CpuLatency &cpu) {
                return static_cast<std::uint64_t>(std::floor(cpu.meanS * kUsPerSecond + 1e-9));
            });
    text += "# Max Latencies:" +
            figureLine(columns, 5, [](const CpuLatency &cpu) { return wholeUs(cpu.maxS); });
    text += "# Histogram Overflows:" +
            figureLine(columns, 5, [](const CpuLatency &cpu) { return cpu.histogram->overflows; });
    return text;
}

} // namespace rtsurvey
