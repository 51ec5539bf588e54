// SPDX-License-Identifier: MIT
// Percentiles by linear interpolation between the closest ranks.
#include "percentile.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace rtsurvey {

// Turns a count and a fraction into two neighbouring ranks and a weight, then blends the values at
// those ranks; percentile chains both steps. The count must be at least 1, because n - 1 is
// unsigned and wraps at 0.
QuantilePosition quantilePosition(std::uint64_t n, double fraction)
{
    const double position = static_cast<double>(n - 1) * std::clamp(fraction, 0.0, 1.0);
    const double below = std::floor(position);
    QuantilePosition at;
    at.below = static_cast<std::uint64_t>(below);
    at.weight = position - below;
    // Five values at 0.9 give position 3.6: ranks 3 and 4, weight about 0.6.
    at.above = at.below + 1 < n && at.weight > 0.0 ? at.below + 1 : at.below;
    if (at.above == at.below) {
        at.weight = 0.0;
    }
    return at;
}

double interpolateRanks(double low, double high, const QuantilePosition &position)
{
    // Returning early also keeps an infinite value from becoming NaN through high - low.
    if (position.above == position.below) {
        return low;
    }
    const double weight = position.weight;
    const double value =
        weight < 0.5 ? low + (high - low) * weight : high - (high - low) * (1.0 - weight);
    return std::clamp(value, low, high);
}

double percentile(const std::vector<double> &sorted, double fraction)
{
    // std::clamp passes NaN through, and converting that to an integer rank is undefined.
    if (sorted.empty() || std::isnan(fraction)) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    const QuantilePosition at = quantilePosition(sorted.size(), fraction);
    return interpolateRanks(sorted[at.below], sorted[at.above], at);
}

} // namespace rtsurvey
