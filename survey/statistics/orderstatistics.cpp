// SPDX-License-Identifier: MIT
// Order-statistic intervals of a quantile: the ranks from the binomial tails.
#include "orderstatistics.h"

#include <boost/math/distributions/binomial.hpp>

#include <cmath>
#include <stdexcept>
#include <string>

namespace rtsurvey {

namespace {

// Boost.Math takes the number of trials as a double: exact up to 2^53.
constexpr std::uint64_t kLargestN = std::uint64_t{1} << 53U;

using Binomial = boost::math::binomial_distribution<double>;

void checkQuantile(double q, const char *call)
{
    if (!(q >= 0.0 && q <= 1.0)) {
        throw std::invalid_argument(std::string(call) + ": quantile " + std::to_string(q) +
                                    " is not between 0 and 1");
    }
}

// P(B <= r - 1) for r >= 1.
double belowRank(const Binomial &b, std::uint64_t r)
{
    return boost::math::cdf(b, static_cast<double>(r - 1));
}

// P(B >= r) for r >= 1.
double fromRank(const Binomial &b, std::uint64_t r)
{
    return boost::math::cdf(boost::math::complement(b, static_cast<double>(r - 1)));
}

} // namespace

QuantileRanks quantileRanks(std::uint64_t n, double q)
{
    checkQuantile(q, "quantileRanks");
    if (n > kLargestN) {
        throw std::invalid_argument("quantileRanks: " + std::to_string(n) +
                                    " values are more than 2^53");
    }
    QuantileRanks ranks;
    if (n == 0) {
        return ranks;
    }
    const Binomial b(static_cast<double>(n), q);
    // P(B <= r - 1) grows with r: the largest r with it at most the tail, by bisection
    // keeping belowRank(good) <= tail < belowRank(bad).
    if (belowRank(b, 1) <= kIntervalTail) {
        std::uint64_t good = 1;
        std::uint64_t bad = n + 1; // P(B <= n) = 1
        while (bad - good > 1) {
            const std::uint64_t mid = good + (bad - good) / 2;
            (belowRank(b, mid) <= kIntervalTail ? good : bad) = mid;
        }
        ranks.lower = good;
    }
    // P(B >= r) falls with r: the smallest r with it at most the tail, keeping
    // fromRank(bad) > tail >= fromRank(good).
    if (fromRank(b, n) <= kIntervalTail) {
        std::uint64_t bad = 0; // P(B >= 0) = 1
        std::uint64_t good = n;
        while (good - bad > 1) {
            const std::uint64_t mid = bad + (good - bad) / 2;
            (fromRank(b, mid) <= kIntervalTail ? good : bad) = mid;
        }
        ranks.upper = good;
    }
    return ranks;
}

std::optional<RankInterval> quantileRankInterval(std::uint64_t n, double q)
{
    const QuantileRanks ranks = quantileRanks(n, q);
    if (!ranks.lower || !ranks.upper) {
        return std::nullopt;
    }
    return RankInterval{*ranks.lower, *ranks.upper};
}

std::optional<std::uint64_t> leastSamplesForInterval(double q)
{
    checkQuantile(q, "leastSamplesForInterval");
    if (q == 0.0 || q == 1.0) {
        return std::nullopt;
    }
    // Both ranks exist once P(B = 0) and P(B = n) are at most the tail, and each of
    // those falls as n grows: the least such n by doubling, then bisection.
    const auto bothExist = [q](std::uint64_t n) {
        const Binomial b(static_cast<double>(n), q);
        return belowRank(b, 1) <= kIntervalTail && fromRank(b, n) <= kIntervalTail;
    };
    std::uint64_t bad = 0;
    std::uint64_t good = 1;
    while (!bothExist(good)) {
        bad = good;
        if (good > kLargestN / 2) {
            return std::nullopt;
        }
        good *= 2;
    }
    while (good - bad > 1) {
        const std::uint64_t mid = bad + (good - bad) / 2;
        (bothExist(mid) ? good : bad) = mid;
    }
    return good;
}

std::optional<Interval> quantileInterval(const std::vector<double> &sorted, double q)
{
    const std::optional<RankInterval> ranks = quantileRankInterval(sorted.size(), q);
    if (!ranks) {
        return std::nullopt;
    }
    return Interval{sorted[ranks->lower - 1], sorted[ranks->upper - 1]};
}

} // namespace rtsurvey
