// SPDX-License-Identifier: MIT
// The interval type that every estimate of the statistics library is given with.
#ifndef RTC_SURVEY_STATISTICS_INTERVAL_H
#define RTC_SURVEY_STATISTICS_INTERVAL_H

namespace rtsurvey {

// A closed interval [low, high] of values, low <= high.
struct Interval {
    double low = 0.0;
    double high = 0.0;
};

inline bool operator==(const Interval &a, const Interval &b)
{
    return a.low == b.low && a.high == b.high;
}
inline bool operator!=(const Interval &a, const Interval &b)
{
    return !(a == b);
}

// The confidence of every interval of the library: 95 %, equal-tailed.
constexpr double kIntervalTail = 0.025;

} // namespace rtsurvey

#endif
