// SPDX-License-Identifier: MIT
// The Ljung-Box statistic over the series' sample autocorrelations, and its chi-squared
// tail probability from Boost.Math.
#include "ljungbox.h"

#include <boost/math/distributions/chi_squared.hpp>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numeric>
#include <stdexcept>
#include <string>

namespace rtsurvey {

LjungBox ljungBox(const std::vector<double> &series)
{
    const std::size_t n = series.size();
    // Fewer than 5 values would make n/5 zero below, leaving no lags to sum and no degrees of
    // freedom for the chi-squared distribution.
    if (n < 5) {
        throw std::invalid_argument("the Ljung-Box test needs at least 5 values, not " +
                                    std::to_string(n));
    }
    if (!std::all_of(series.begin(), series.end(), [](double x) { return std::isfinite(x); })) {
        throw std::invalid_argument("the Ljung-Box test needs finite values");
    }
    const double count = static_cast<double>(n);
    const double mean = std::accumulate(series.begin(), series.end(), 0.0) / count;
    std::vector<double> d(n);
    std::transform(series.begin(), series.end(), d.begin(), [mean](double x) { return x - mean; });
    const double denominator = std::inner_product(d.begin(), d.end(), d.begin(), 0.0);
    if (!(denominator > 0)) {
        throw std::invalid_argument("the Ljung-Box test needs values that are not all equal");
    }
    LjungBox result;
    // Integer division rounds down: 23 values use 4 lags, and from 50 values on it stays at 10.
    const std::size_t h = std::min<std::size_t>(10, n / 5);
    result.lags = static_cast<int>(h);
    double sum = 0;
    for (std::size_t k = 1; k <= h; ++k) {
        const auto lagged = static_cast<std::ptrdiff_t>(k);
        // Pairs each deviation with the one k places earlier, n - k products in all, but divides
        // by the sum of squares over the whole series.
        const double rho =
            std::inner_product(d.begin() + lagged, d.end(), d.begin(), 0.0) / denominator;
        sum += rho * rho / (count - static_cast<double>(k));
    }
    result.q = count * (count + 2) * sum;
    // The complement gives the upper tail directly; 1 - cdf would lose the digits of a very small
    // p.
    result.p = boost::math::cdf(
        boost::math::complement(boost::math::chi_squared(static_cast<double>(h)), result.q));
    return result;
}

} // namespace rtsurvey
