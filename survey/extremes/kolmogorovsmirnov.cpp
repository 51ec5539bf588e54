// SPDX-License-Identifier: MIT
// The Kolmogorov-Smirnov distance over the sorted sample, and the tail of its limiting
// distribution: the alternating series where it converges fast (lambda >= 1), and
// the equal theta-function form 1 - sqrt(2 pi)/lambda sum_j exp(-(2j - 1)^2 pi^2/(8
// lambda^2)) below, where the series would need many terms.
#include "kolmogorovsmirnov.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <stdexcept>

namespace rtsurvey {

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
                                    const std::function<double(double)> &cdf)
{
    if (sample.empty()) {
        throw std::invalid_argument("the Kolmogorov-Smirnov test needs at least one value");
    }
    if (!std::all_of(sample.begin(), sample.end(), [](double x) { return std::isfinite(x); })) {
        throw std::invalid_argument("the Kolmogorov-Smirnov test needs finite values");
    }
    std::sort(sample.begin(), sample.end());
    const auto n = static_cast<double>(sample.size());
    KolmogorovSmirnov result;
    for (std::size_t i = 0; i < sample.size(); ++i) {
        const double f = cdf(sample[i]);
        const auto rank = static_cast<double>(i);
        result.d = std::max({result.d, (rank + 1) / n - f, f - rank / n});
    }
    const double root = std::sqrt(n);
    result.p = kolmogorovTail((root + 0.12 + 0.11 / root) * result.d);
    return result;
}

} // namespace rtsurvey
