// SPDX-License-Identifier: MIT
// The Kolmogorov-Smirnov distance over the sorted sample (of rounded values, from the
// rounded variable's distribution), and the tail of its limiting
// distribution: the alternating series where it converges fast (lambda >= 1), and
// the equal theta-function form 1 - sqrt(2 pi)/lambda sum_j exp(-(2j - 1)^2 pi^2/(8
// lambda^2)) below, where the series would need many terms.
#include "kolmogorovsmirnov.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <sstream>
#include <stdexcept>

namespace rtsurvey {

namespace {
// How far from a multiple of the resolution a value rounded to it may lie, in units of it.
constexpr double kOffGridTolerance = 1e-6;
} // namespace

bool isMultipleOf(double x, double resolution)
{
    return resolution == 0 ||
           std::fabs(x / resolution - std::round(x / resolution)) <= kOffGridTolerance;
}

double kolmogorovTail(double lambda)
{
    if (!(lambda > 0)) {
        return 1.0;
    }
    constexpr int kTerms = 30; // either form's terms are below 1e-300 long before this
    double sum = 0;
    if (lambda >= 1) {
        for (int j = 1; j <= kTerms; ++j) {
            const double term = std::exp(-2.0 * j * j * lambda * lambda);
            sum += (j % 2 == 1 ? term : -term);
        }
        return std::clamp(2 * sum, 0.0, 1.0);
    }
    const double pi = M_PI;
    for (int j = 1; j <= kTerms; ++j) {
        const double odd = 2.0 * j - 1;
        sum += std::exp(-odd * odd * pi * pi / (8 * lambda * lambda));
    }
    return std::clamp(1 - std::sqrt(2 * pi) / lambda * sum, 0.0, 1.0);
}

KolmogorovSmirnov kolmogorovSmirnov(std::vector<double> sample,
                                    const std::function<double(double)> &cdf, double resolution)
{
    if (sample.empty()) {
        throw std::invalid_argument("the Kolmogorov-Smirnov test needs at least one value");
    }
    if (!std::all_of(sample.begin(), sample.end(), [](double x) { return std::isfinite(x); })) {
        throw std::invalid_argument("the Kolmogorov-Smirnov test needs finite values");
    }
    if (!(std::isfinite(resolution) && resolution >= 0)) {
        std::ostringstream what;
        what << "the Kolmogorov-Smirnov test needs a resolution of 0 or above, not " << resolution;
        throw std::invalid_argument(what.str());
    }
    for (const double x : sample) {
        if (!isMultipleOf(x, resolution)) {
            std::ostringstream what;
            what << "the Kolmogorov-Smirnov test of values rounded to " << resolution << ": " << x
                 << " is not a multiple of it";
            throw std::invalid_argument(what.str());
        }
    }
    std::sort(sample.begin(), sample.end());
    const auto n = static_cast<double>(sample.size());
    KolmogorovSmirnov result;
    result.resolution = resolution;
    // Both distributions step at the sample's distinct values (the multiples between
    // them too, where rounded, but there only the given one moves, so its distance from
    // the empirical one is largest at the ends of such a run): at each value, and just
    // below it.
    std::size_t below = 0; // values less than the current one
    while (below < sample.size()) {
        const double x = sample[below];
        std::size_t upTo = below;
        while (upTo < sample.size() && sample[upTo] == x) {
            ++upTo;
        }
        const double atOrBelow = cdf(x + resolution / 2);
        const double under = resolution > 0 ? cdf(x - resolution / 2) : atOrBelow;
        result.d = std::max({result.d, std::fabs(static_cast<double>(upTo) / n - atOrBelow),
                             std::fabs(static_cast<double>(below) / n - under)});
        below = upTo;
    }
    const double root = std::sqrt(n);
    result.p = kolmogorovTail((root + 0.12 + 0.11 / root) * result.d);
    return result;
}

} // namespace rtsurvey
