// SPDX-License-Identifier: MIT
// Values with their intervals, as text for the tables.
#include "intervaltext.h"

#include "outputforms.h"

#include <cmath>

namespace rtsurvey {

namespace {

std::string shown(const std::optional<double> &value, const MetricInfo &info)
{
    return formatNumber(inDisplayUnit(value, info), info.decimals);
}

// Only a positive finite value gets a "+": a negative one brings its own minus, while zero, an
// infinity and a missing value stay as shown writes them. The sign is judged on the value itself,
// before it is rounded for display.
std::string signedShown(const std::optional<double> &value, const MetricInfo &info)
{
    const std::string text = shown(value, info);
    return value && *value > 0 && std::isfinite(*value) ? "+" + text : text;
}

std::string bracketed(const std::string &low, const std::string &high)
{
    return "[" + low + ", " + high + "]";
}

} // namespace

// A missing value is written alone, even where an interval was passed.
std::string valueWithInterval(const std::optional<double> &value,
                              const std::optional<Interval> &ci95, const MetricInfo &info)
{
    if (!value) {
        return shown(value, info);
    }
    return shown(value, info) + " " +
           (ci95 ? bracketed(shown(ci95->low, info), shown(ci95->high, info)) : kUnknownInterval);
}

// Unlike the overload above, this one does not stop at a missing value: a PartialInterval can know
// one bound and lack the other, as in "1234.5 [1200.1, -]", so each part is written for itself.
std::string valueWithInterval(const std::optional<double> &value,
                              const std::optional<PartialInterval> &ci95, const MetricInfo &info)
{
    return shown(value, info) + " " +
           (ci95 ? bracketed(shown(ci95->low, info), shown(ci95->high, info)) : kUnknownInterval);
}

std::string shiftText(const std::optional<double> &shift, const std::optional<Interval> &ci95,
                      const MetricInfo &info)
{
    if (!shift) {
        return shown(shift, info);
    }
    return signedShown(shift, info) + " " +
           (ci95 ? bracketed(signedShown(ci95->low, info), signedShown(ci95->high, info))
                 : kUnknownInterval);
}

} // namespace rtsurvey
