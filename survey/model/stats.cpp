// SPDX-License-Identifier: MIT
// Order statistics and moments of the completed runs.
#include "stats.h"

#include "orderstatistics.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace rtsurvey {

std::vector<double> completedValues(const std::vector<RunResult> &runs, std::string_view metric)
{
    std::vector<double> values;
    for (const RunResult &run : runs) {
        if (run.status != RunStatus::Ok) {
            continue;
        }
        const auto found = run.metrics.find(std::string(metric));
        if (found != run.metrics.end() && found->second && std::isfinite(*found->second)) {
            values.push_back(*found->second);
        }
    }
    std::sort(values.begin(), values.end());
    return values;
}

Summary summarise(std::vector<double> values)
{
    // A value that is not finite is no measurement; leaving it out keeps every
    // statistic a number.
    values.erase(
        std::remove_if(values.begin(), values.end(), [](double v) { return !std::isfinite(v); }),
        values.end());
    Summary summary;
    summary.n = values.size();
    if (values.empty()) {
        return summary;
    }
    std::sort(values.begin(), values.end());
    const auto n = static_cast<double>(values.size());
    summary.min = values.front();
    summary.max = values.back();
    summary.median = percentile(values, 0.5);
    summary.p90 = percentile(values, 0.9);
    summary.p99 = percentile(values, 0.99);
    summary.ci95 = {quantileInterval(values, 0.5), quantileInterval(values, 0.9),
                    quantileInterval(values, 0.99)};

    // Two passes: the mean, corrected by the mean of the deviations from it; then the
    // sum of squared deviations less the corrected two-pass term (Chan, Golub and
    // LeVeque), which stays accurate when the spread is tiny against the values.
    double sum = 0.0;
    for (const double v : values) {
        sum += v / n; // each term scaled first, so that no sum of large values overflows
    }
    double drift = 0.0;
    for (const double v : values) {
        drift += v - sum;
    }
    const double mean = std::clamp(sum + drift / n, values.front(), values.back());
    summary.mean = mean;
    if (values.size() >= 2) {
        double squares = 0.0;
        double deviations = 0.0;
        for (const double v : values) {
            squares += (v - mean) * (v - mean);
            deviations += v - mean;
        }
        const double variance = (squares - deviations * deviations / n) / (n - 1.0);
        summary.stddev = std::sqrt(std::max(variance, 0.0));
    }
    return summary;
}

std::map<std::string, Summary> summariseRuns(std::string_view program,
                                             const std::vector<RunResult> &runs)
{
    std::map<std::string, Summary> summaries;
    for (const MetricInfo &info : metricsOf(program)) {
        summaries.emplace(std::string(info.name), summarise(completedValues(runs, info.name)));
    }
    return summaries;
}

} // namespace rtsurvey
