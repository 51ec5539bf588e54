// SPDX-License-Identifier: MIT
// A time on the command line ("90s", "30m", "8h", "1.5h"; a number alone is seconds),
// as the survey's --duration takes it.
#ifndef RTC_SURVEY_DURATION_H
#define RTC_SURVEY_DURATION_H

#include <optional>
#include <string_view>

namespace rtsurvey {

// The longest time: a year, far beyond any soak, well within a double's seconds.
inline constexpr double kMaxDurationSeconds = 366.0 * 24 * 3600;

// The time in seconds; none when the text is not such a time, not above 0 or longer
// than kMaxDurationSeconds.
std::optional<double> parseDuration(std::string_view text);

// A latency on the command line, as --limit takes it: "100us", "1ms", "0.5ms", "0.001s"
// (a unit is required), in seconds; none when not such a time or not above 0.
std::optional<double> parseLatencyTime(std::string_view text);

} // namespace rtsurvey

#endif
