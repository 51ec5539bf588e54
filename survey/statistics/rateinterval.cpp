// SPDX-License-Identifier: MIT
// The Clopper-Pearson interval of a rate, from Boost.Math's binomial distribution.
#include "rateinterval.h"

#include <boost/math/distributions/binomial.hpp>

#include <stdexcept>
#include <string>

namespace rtsurvey {

std::optional<RateEstimate> rateInterval(std::uint64_t k, std::uint64_t n)
{
    if (k > n) {
        throw std::invalid_argument("rateInterval: " + std::to_string(k) + " events in " +
                                    std::to_string(n) + " trials");
    }
    if (n > (std::uint64_t{1} << 53U)) {
        throw std::invalid_argument("rateInterval: " + std::to_string(n) +
                                    " trials are more than 2^53");
    }
    if (n == 0) {
        return std::nullopt;
    }
    using Binomial = boost::math::binomial_distribution<double>;
    const auto trials = static_cast<double>(n);
    const auto events = static_cast<double>(k);
    RateEstimate estimate;
    estimate.rate = events / trials;
    // Each bound leaves its tail of the two-sided 5 % outside.
    estimate.ci95.low = Binomial::find_lower_bound_on_p(trials, events, kIntervalTail);
    estimate.ci95.high = Binomial::find_upper_bound_on_p(trials, events, kIntervalTail);
    return estimate;
}

} // namespace rtsurvey
