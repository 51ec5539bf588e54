// SPDX-License-Identifier: MIT
// A value with its 95 % interval as the tables show it: "1234.5 [1200.1, 1250.0]",
// "[?]" where too few values give no interval, "-" for a bound whose rank is among the
// overflows; a shift signed, "+3.1 [+2.4, +3.9]".
#ifndef RTC_SURVEY_INTERVALTEXT_H
#define RTC_SURVEY_INTERVALTEXT_H

#include "histogramquantiles.h"
#include "interval.h"
#include "model.h"

#include <optional>
#include <string>

namespace rtsurvey {

// The mark of an interval that is not known, and the note that explains it.
inline constexpr const char *kUnknownInterval = "[?]";
inline constexpr const char *kIntervalNote =
    "[low, high]: 95 % interval (independent runs); [?]: too few values for one";

// The value and its interval in the metric's display unit, with its decimals.
std::string valueWithInterval(const std::optional<double> &value,
                              const std::optional<Interval> &ci95, const MetricInfo &info);
std::string valueWithInterval(const std::optional<double> &value,
                              const std::optional<PartialInterval> &ci95, const MetricInfo &info);

// The shift and its interval, each signed, in the metric's display unit.
std::string shiftText(const std::optional<double> &shift, const std::optional<Interval> &ci95,
                      const MetricInfo &info);

} // namespace rtsurvey

#endif
