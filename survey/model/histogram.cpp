// SPDX-License-Identifier: MIT
// Wake-up latency histograms: percentiles, sums and the all-samples figures.
#include "histogram.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>

namespace rtsurvey {

std::uint64_t bucketSamples(const LatencyHistogram &histogram)
{
    std::uint64_t total = 0;
    for (const auto &bucket : histogram.countsUs) {
        total += bucket.second;
    }
    return total;
}

std::uint64_t allSamples(const LatencyHistogram &histogram)
{
    return bucketSamples(histogram) + histogram.overflows;
}

std::optional<double> histogramPercentileUs(const LatencyHistogram &histogram, double fraction)
{
    const std::uint64_t n = allSamples(histogram);
    if (n == 0 || std::isnan(fraction)) {
        return std::nullopt;
    }
    const double position = static_cast<double>(n - 1) * std::clamp(fraction, 0.0, 1.0);
    const auto low = static_cast<std::uint64_t>(std::floor(position));
    const double weight = position - std::floor(position);
    const std::uint64_t high = weight > 0.0 ? low + 1 : low;
    // The samples of the buckets in order, then the overflows above them all.
    std::optional<double> lowValue;
    std::optional<double> highValue;
    std::uint64_t before = 0;
    for (const auto &[us, count] : histogram.countsUs) {
        if (!lowValue && low < before + count) {
            lowValue = static_cast<double>(us);
        }
        if (high < before + count) {
            highValue = static_cast<double>(us);
            break;
        }
        before += count;
    }
    if (!lowValue || !highValue) {
        return std::nullopt;
    }
    return *lowValue + (*highValue - *lowValue) * weight;
}

std::optional<double> histogramPercentileS(const LatencyHistogram &histogram, double fraction)
{
    const std::optional<double> us = histogramPercentileUs(histogram, fraction);
    return us ? std::optional<double>(secondsOfUs(*us)) : std::nullopt;
}

void addHistogram(LatencyHistogram &total, const LatencyHistogram &more)
{
    if (total.limitUs != more.limitUs) {
        throw std::invalid_argument("histograms up to " + std::to_string(total.limitUs) + " and " +
                                    std::to_string(more.limitUs) + " µs cannot be added");
    }
    // Both in ascending order: merged as such.
    std::vector<LatencyHistogram::Bucket> merged;
    merged.reserve(total.countsUs.size() + more.countsUs.size());
    auto a = total.countsUs.begin();
    auto b = more.countsUs.begin();
    while (a != total.countsUs.end() || b != more.countsUs.end()) {
        if (b == more.countsUs.end() || (a != total.countsUs.end() && a->first < b->first)) {
            merged.push_back(*a++);
        } else if (a == total.countsUs.end() || b->first < a->first) {
            merged.push_back(*b++);
        } else {
            merged.emplace_back(a->first, a->second + b->second);
            ++a;
            ++b;
        }
    }
    total.countsUs = std::move(merged);
    total.overflows += more.overflows;
}

void addRunHistogram(std::optional<LatencyHistogram> &total, const RunResult &run)
{
    if (run.status != RunStatus::Ok || !run.latency) {
        return;
    }
    if (!total) {
        total = LatencyHistogram{run.latency->histogram.limitUs, {}, 0};
    }
    addHistogram(*total, run.latency->histogram);
}

std::optional<LatencyHistogram> histogramOfRuns(const std::vector<RunResult> &runs)
{
    std::optional<LatencyHistogram> total;
    for (const RunResult &run : runs) {
        addRunHistogram(total, run);
    }
    return total;
}

} // namespace rtsurvey
