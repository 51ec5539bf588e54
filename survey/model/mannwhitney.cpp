// SPDX-License-Identifier: MIT
// The Mann-Whitney U test by the normal approximation: ranks over both samples
// (ties take the mean of their ranks), the variance reduced for ties, and half a
// unit of continuity correction toward the mean.
#include "mannwhitney.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <utility>

namespace rtsurvey {

MannWhitneyResult mannWhitneyU(const std::vector<double> &x, const std::vector<double> &y)
{
    if (x.empty() || y.empty()) {
        throw std::invalid_argument("the U test needs at least one value in each sample");
    }
    const auto finite = [](double v) { return std::isfinite(v); };
    if (!std::all_of(x.begin(), x.end(), finite) || !std::all_of(y.begin(), y.end(), finite)) {
        throw std::invalid_argument("the U test needs finite values");
    }
    // Every value with the sample it came from (0 for x), in order.
    std::vector<std::pair<double, int>> pooled;
    pooled.reserve(x.size() + y.size());
    for (const double v : x) {
        pooled.emplace_back(v, 0);
    }
    for (const double v : y) {
        pooled.emplace_back(v, 1);
    }
    std::sort(pooled.begin(), pooled.end());

    const auto n1 = static_cast<double>(x.size());
    const auto n2 = static_cast<double>(y.size());
    const double n = n1 + n2;
    double rankSumX = 0;
    double tieTerm = 0; // sum of t^3 - t over the groups of t equal values
    for (std::size_t first = 0; first < pooled.size();) {
        std::size_t last = first;
        while (last + 1 < pooled.size() && pooled[last + 1].first == pooled[first].first) {
            ++last;
        }
        const auto t = static_cast<double>(last - first + 1);
        const double meanRank = (static_cast<double>(first + last) + 2) / 2; // ranks from 1
        for (std::size_t i = first; i <= last; ++i) {
            if (pooled[i].second == 0) {
                rankSumX += meanRank;
            }
        }
        tieTerm += t * t * t - t;
        first = last + 1;
    }

    MannWhitneyResult result;
    result.u = rankSumX - n1 * (n1 + 1) / 2;
    const double mean = n1 * n2 / 2;
    const double variance = n1 * n2 / 12 * ((n + 1) - tieTerm / (n * (n - 1)));
    if (!(variance > 0)) {
        return result; // all values equal: nothing tells the samples apart
    }
    const double distance = std::max(result.u, n1 * n2 - result.u) - mean;
    const double z = (distance - 0.5) / std::sqrt(variance);
    result.pValue = std::min(1.0, std::erfc(z / std::sqrt(2.0)));
    return result;
}

} // namespace rtsurvey
