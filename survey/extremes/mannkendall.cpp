// SPDX-License-Identifier: MIT
// The Mann-Kendall S counted through a Fenwick tree over the values' ranks (how many
// earlier values lie below and above each), its tie-corrected variance, and the
// normal tail from Boost.Math.
#include "mannkendall.h"

#include <boost/math/distributions/normal.hpp>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <string>

namespace rtsurvey {

MannKendall mannKendall(const std::vector<double> &series)
{
    const std::size_t n = series.size();
    if (n < 2) {
        throw std::invalid_argument("the Mann-Kendall test needs at least 2 values, not " +
                                    std::to_string(n));
    }
    if (!std::all_of(series.begin(), series.end(), [](double x) { return std::isfinite(x); })) {
        throw std::invalid_argument("the Mann-Kendall test needs finite values");
    }
    std::vector<double> distinct = series;
    std::sort(distinct.begin(), distinct.end());

    // The ties' share of the variance, from the sorted values' runs.
    double ties = 0;
    for (std::size_t first = 0; first < n;) {
        std::size_t last = first;
        while (last + 1 < n && distinct[last + 1] == distinct[first]) {
            ++last;
        }
        const auto t = static_cast<double>(last - first + 1);
        ties += t * (t - 1) * (2 * t + 5);
        first = last + 1;
    }
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());

    // tree[i]: the count of earlier values among a range of ranks ending at i (from 1).
    std::vector<std::int64_t> tree(distinct.size() + 1, 0);
    const auto below = [&tree](std::size_t rank) { // earlier values of rank <= rank
        std::int64_t count = 0;
        for (std::size_t i = rank; i > 0; i &= i - 1) {
            count += tree[i];
        }
        return count;
    };
    MannKendall result;
    for (std::size_t j = 0; j < n; ++j) {
        const auto rank = static_cast<std::size_t>(
            std::lower_bound(distinct.begin(), distinct.end(), series[j]) - distinct.begin());
        const std::int64_t less = below(rank);
        const std::int64_t notMore = below(rank + 1);
        const std::int64_t more = static_cast<std::int64_t>(j) - notMore;
        result.s += less - more;
        for (std::size_t i = rank + 1; i < tree.size(); i += i & (~i + 1)) {
            ++tree[i];
        }
    }

    const auto count = static_cast<double>(n);
    const double variance = (count * (count - 1) * (2 * count + 5) - ties) / 18;
    if (!(variance > 0)) {
        return result; // every value equal: S is 0, nothing trends
    }
    const auto s = static_cast<double>(result.s);
    const double sign = result.s > 0 ? 1.0 : (result.s < 0 ? -1.0 : 0.0);
    result.z = (s - sign) / std::sqrt(variance);
    result.p = std::min(1.0, 2 * boost::math::cdf(boost::math::complement(boost::math::normal(),
                                                                          std::fabs(result.z))));
    return result;
}

} // namespace rtsurvey
