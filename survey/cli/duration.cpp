// SPDX-License-Identifier: MIT
// A time on the command line, read into seconds.
#include "duration.h"

#include <charconv>
#include <string>
#include <system_error>
#include <utility>

namespace rtsurvey {

namespace {

// The seconds in one of the unit, none when the letter is not a unit.
std::optional<double> unitSeconds(char unit)
{
    switch (unit) {
    case 's':
        return 1.0;
    case 'm':
        return 60.0;
    case 'h':
        return 3600.0;
    default:
        return std::nullopt;
    }
}

// A number above 0 written plainly ("12", "0.5").
std::optional<double> positiveNumber(std::string_view number)
{
    if (number.empty() || number.find_first_not_of("0123456789.") != std::string_view::npos) {
        return std::nullopt;
    }
    double value = 0.0;
    const char *end = number.data() + number.size();
    const auto [stop, error] = std::from_chars(number.data(), end, value);
    if (error != std::errc() || stop != end || !(value > 0.0)) {
        return std::nullopt;
    }
    return value;
}

} // namespace

std::optional<double> parseDuration(std::string_view text)
{
    std::string_view number = text;
    double factor = 1.0;
    if (!number.empty()) {
        if (const std::optional<double> unit = unitSeconds(number.back())) {
            factor = *unit;
            number.remove_suffix(1);
        }
    }
    const std::optional<double> value = positiveNumber(number);
    if (!value || *value * factor > kMaxDurationSeconds) {
        return std::nullopt;
    }
    return *value * factor;
}

std::optional<double> parseLatencyTime(std::string_view text)
{
    static constexpr std::pair<std::string_view, double> kUnits[] = {
        {"us", 1e6}, {"ms", 1e3}, {"s", 1.0}};
    for (const auto &[suffix, perSecond] : kUnits) {
        if (text.size() > suffix.size() && text.substr(text.size() - suffix.size()) == suffix) {
            const std::optional<double> value =
                positiveNumber(text.substr(0, text.size() - suffix.size()));
            // Divided, not multiplied, so that 100us is 0.0001 s exactly as written.
            return value ? std::optional<double>(*value / perSecond) : std::nullopt;
        }
    }
    return std::nullopt;
}

} // namespace rtsurvey
