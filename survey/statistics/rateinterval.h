// SPDX-License-Identifier: MIT
// The rate of an event among trials with its exact (Clopper-Pearson) 95 % interval:
// for a latency budget, the samples at or above the limit among all the samples.
#ifndef RTC_SURVEY_STATISTICS_RATEINTERVAL_H
#define RTC_SURVEY_STATISTICS_RATEINTERVAL_H

#include "interval.h"

#include <cstdint>
#include <optional>

namespace rtsurvey {

struct RateEstimate {
    double rate = 0.0; // k / n
    Interval ci95;     // [0, ...] for k = 0, [..., 1] for k = n
};

// k events in n trials; null for n = 0, std::invalid_argument for k > n or n past
// 2^53 (Boost.Math counts trials in a double).
std::optional<RateEstimate> rateInterval(std::uint64_t k, std::uint64_t n);

} // namespace rtsurvey

#endif
