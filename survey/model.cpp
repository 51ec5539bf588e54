// SPDX-License-Identifier: MIT
// The survey's fixed tables: run status names and the metrics of each program.
#include "model.h"

#include <array>
#include <utility>

#ifndef RTSURVEY_VERSION
#error "the build gives the tool's version as RTSURVEY_VERSION"
#endif

namespace rtsurvey {

// Holds constant tables and the lookups over them. One table pairs run statuses with their text
// for conversion both ways; the others list the metrics a surveyed program reports, with units and
// the factor for showing them. metricsOf picks a list by program name, and findMetric and
// unknownMetrics go through it, so a program it does not match has no metrics there either. The
// lists are function-local statics, built on first use and not changed afterwards, so pointers and
// references into them outlast the call.
std::string_view toolVersion()
{
    return RTSURVEY_VERSION;
}

namespace {

// Both toString and runStatusFromString scan this table, so a text written by one is read back as
// the same status by the other. A sixth row needs the size raised too.
constexpr std::array<std::pair<RunStatus, std::string_view>, 5> kStatusNames{{
    {RunStatus::Ok, "ok"},
    {RunStatus::Failed, "failed"},
    {RunStatus::TimedOut, "timed-out"},
    {RunStatus::Killed, "killed"},
    {RunStatus::NotPermitted, "not-permitted"},
}};

const std::vector<MetricInfo> &profilerMetrics()
{
    static const std::vector<MetricInfo> metrics{
        {"calibration_hz", "Hz", "MHz", 1e-6, 3, Better::None},
        {"calibration_ppm", "ppm", "ppm", 1.0, 1, Better::SmallerMagnitude},
        {"cycles", "ticks", "ticks", 1.0, 0, Better::Lower},
        {"cpi", "ticks/instruction", "ticks/instr", 1.0, 3, Better::Lower},
    };
    return metrics;
}

const std::vector<MetricInfo> &threadMetrics()
{
    static const std::vector<MetricInfo> metrics{
        {"threaded_s", "s", "µs", 1e6, 1, Better::Lower},
        {"sequential_s", "s", "µs", 1e6, 1, Better::Lower},
        {"overflow_warnings", "count", "count", 1.0, 0, Better::None},
    };
    return metrics;
}

// cyclictest's figures over all the threads of a run: wake-up latencies in seconds.
const std::vector<MetricInfo> &latencyMetrics()
{
    static const std::vector<MetricInfo> metrics{
        {"latency_min_s", "s", "µs", 1e6, 1, Better::Lower},
        {"latency_mean_s", "s", "µs", 1e6, 1, Better::Lower},
        {"latency_p99_s", "s", "µs", 1e6, 1, Better::Lower},
        {"latency_p999_s", "s", "µs", 1e6, 1, Better::Lower},
        {"latency_max_s", "s", "µs", 1e6, 1, Better::Lower},
        {"samples", "count", "count", 1.0, 0, Better::None},
        {"overflows", "count", "count", 1.0, 0, Better::None},
    };
    return metrics;
}

} // namespace

std::string_view toString(RunStatus status)
{
    for (const auto &[value, name] : kStatusNames) {
        if (value == status) {
            return name;
        }
    }
    // A status without a row reads as "failed", and its text would come back as RunStatus::Failed.
    return "failed";
}

std::optional<RunStatus> runStatusFromString(std::string_view text)
{
    for (const auto &[value, name] : kStatusNames) {
        if (name == text) {
            return value;
        }
    }
    return std::nullopt;
}

// metricsOf does not read this list: a name added here also needs a branch there, or it gets no
// metrics.
const std::vector<std::string_view> &knownPrograms()
{
    static const std::vector<std::string_view> programs{"cyclemeter", "cyclemeter32", "fifoprobe",
                                                        "cyclictest"};
    return programs;
}

const std::vector<MetricInfo> &metricsOf(std::string_view program)
{
    // One shared empty list, so that callers can loop over the result for an unmatched name
    // without a check.
    static const std::vector<MetricInfo> none;
    if (program == "cyclemeter" || program == "cyclemeter32") {
        return profilerMetrics();
    }
    if (program == "fifoprobe") {
        return threadMetrics();
    }
    if (program == "cyclictest") {
        return latencyMetrics();
    }
    return none;
}

// Null when either the program or the metric is not known.
const MetricInfo *findMetric(std::string_view program, std::string_view metric)
{
    for (const MetricInfo &info : metricsOf(program)) {
        if (info.name == metric) {
            return &info;
        }
    }
    return nullptr;
}

MetricValues unknownMetrics(std::string_view program)
{
    MetricValues values;
    for (const MetricInfo &metric : metricsOf(program)) {
        // The key is present with no value, which keeps an unknown metric apart from one the
        // program does not have.
        values.emplace(std::string(metric.name), std::nullopt);
    }
    return values;
}

std::optional<double> inDisplayUnit(const std::optional<double> &value, const MetricInfo &info)
{
    if (!value) {
        return std::nullopt;
    }
    // Scales without rounding: 0.000035 s with a factor of 1e6 gives 35 µs.
    return *value * info.displayFactor;
}

} // namespace rtsurvey
