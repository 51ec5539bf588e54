// SPDX-License-Identifier: MIT
// A latency budget: cyclictest's samples at or above a limit, counted from the runs'
// histograms (a bucket's latency is its samples' value, so a bucket at exactly the
// limit counts, and every overflow does, the limit being within the histogram), the
// rate with its exact interval, and the verdict the table ends with.
#ifndef RTC_SURVEY_LATENCYLIMIT_H
#define RTC_SURVEY_LATENCYLIMIT_H

#include "model.h"

#include <cstdint>
#include <string>

namespace rtsurvey {

// The samples at or above limitUs in the histogram; std::invalid_argument when the
// limit is beyond the histogram's (its overflows could then lie either side).
std::uint64_t samplesAtOrAbove(const LatencyHistogram &histogram, double limitUs);

// A limit in seconds as microseconds: "100", "1000000", "0.5".
std::string limitUsText(double seconds);

// Adds an ok run with a histogram to the count; any other run is left out.
void addRunToLimit(LatencyLimit &limit, const RunResult &run);

// Sets the rate and its interval from the samples counted.
void finishLimit(LatencyLimit &limit);

// "limit 100 µs: 3 samples in 2 runs reached it (0.0025 % [0.00052, 0.0073])" or
// "limit 100 µs: no sample reached it (the rate below 0.0031 %)", with a newline.
std::string limitVerdict(const LatencyLimit &limit);

} // namespace rtsurvey

#endif
