// SPDX-License-Identifier: MIT
// The survey's fixed tables (run status names, the metrics of each program) and the
// text of its times.
#include "model.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>

#ifndef RTSURVEY_VERSION
#error "the build gives the tool's version as RTSURVEY_VERSION"
#endif

namespace rtsurvey {

// Holds the fixed tables that tie names to enumerators and programs to their metrics, with lookups
// over them, and writes UTC times from a count of seconds. programInfos is the one list of
// programs: knownPrograms and metricsOf read it, and findMetric and unknownMetrics go through
// metricsOf. The lists are function-local statics, built on first use and not changed afterwards,
// so references and pointers to their entries can be kept. A name that is not found gives an empty
// list or a null.
std::string_view toolVersion()
{
    return RTSURVEY_VERSION;
}

// Worked out here, not by gmtime_r, which reads the time-zone file on its first call
// (for leap seconds, which UTC in this form does not show): 0.09 ms of every survey's
// start. The civil date of a day count is the usual one of the proleptic Gregorian
// calendar, by eras of 400 years that begin on 1 March.
std::string isoUtcText(std::int64_t secondsSince1970)
{
    constexpr std::int64_t kSecondsPerDay = 86400;
    constexpr std::int64_t kDaysPerEra = 146097;        // 400 years
    constexpr std::int64_t kDaysFromEraTo1970 = 719468; // 0000-03-01 to 1970-01-01
    std::int64_t days = secondsSince1970 / kSecondsPerDay;
    std::int64_t seconds = secondsSince1970 % kSecondsPerDay;
    // Division rounds toward zero, so a time before 1970 leaves a negative rest. For -1 this turns
    // day 0, second -1 into day -1, second 86399: 1969-12-31T23:59:59Z.
    if (seconds < 0) {
        seconds += kSecondsPerDay;
        --days;
    }
    days += kDaysFromEraTo1970;
    // Rounds down for days before the first era too: day -1 is in era -1, as its day 146096, so
    // dayOfEra is never negative.
    const std::int64_t era = (days >= 0 ? days : days - (kDaysPerEra - 1)) / kDaysPerEra;
    const std::int64_t dayOfEra = days - era * kDaysPerEra;
    // Takes out the leap days passed so far, leaving years of 365 days. The last term matters on
    // the era's last day: 146096 - 100 + 4 - 1 = 145999 gives year 399, where 146000 would give
    // 400.
    const std::int64_t yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / (kDaysPerEra - 1)) / 365;
    const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // From March the months run 31, 30, 31, 30, 31 days, 153 in five, and then repeat; February
    // comes last, so its length does not matter. Day 31 gives (155 + 2) / 153 = 1, April, and the
    // next line makes it 31 - 31 + 1, the first.
    const std::int64_t monthFromMarch = (5 * dayOfYear + 2) / 153;
    const std::int64_t day = dayOfYear - (153 * monthFromMarch + 2) / 5 + 1;
    const std::int64_t month = monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9;
    // January and February end a year that began in March, so they belong to the next civil year.
    // For 0 seconds: era 4, year 369 of it, day 306, month 10 from March, hence 1 January of 369 +
    // 1600 + 1 = 1970.
    const std::int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    constexpr std::int64_t kSecondsPerHour = 3600;
    constexpr std::int64_t kSecondsPerMinute = 60;
    // Room for any year a 64-bit count can give, the other fields being of two digits.
    std::array<char, 64> text{};
    std::snprintf(text.data(), text.size(), "%04lld-%02d-%02dT%02d:%02d:%02dZ",
                  static_cast<long long>(year), static_cast<int>(month), static_cast<int>(day),
                  static_cast<int>(seconds / kSecondsPerHour),
                  static_cast<int>(seconds % kSecondsPerHour / kSecondsPerMinute),
                  static_cast<int>(seconds % kSecondsPerMinute));
    return text.data();
}

namespace {

// Read in both directions, by toString and runStatusFromString, so the names must differ from one
// another. The array's size has to follow the number of rows.
constexpr std::array<std::pair<RunStatus, std::string_view>, 5> kStatusNames{{
    {RunStatus::Ok, "ok"},
    {RunStatus::Failed, "failed"},
    {RunStatus::TimedOut, "timed-out"},
    {RunStatus::Killed, "killed"},
    {RunStatus::NotPermitted, "not-permitted"},
}};

// Shared by cyclemeter and cyclemeter32. The factor takes a value from its stored unit to the
// displayed one: 2.4e9 Hz times 1e-6 is shown as 2400 MHz.
const std::vector<MetricInfo> &profilerMetrics()
{
    static const std::vector<MetricInfo> metrics{
        {"calibration_hz", "Hz", "MHz", 1e-6, 3, Better::None, "TSC rate calibrated per run"},
        {"calibration_ppm", "ppm", "ppm", 1.0, 1, Better::SmallerMagnitude,
         "TSC calibration against the kernel's rate"},
        {"cycles", "ticks", "ticks", 1.0, 0, Better::Lower,
         "Fibonacci workload, TSC cycles per run"},
        {"cpi", "ticks/instruction", "ticks/instr", 1.0, 3, Better::Lower,
         "Fibonacci workload, cycles per instruction"},
    };
    return metrics;
}

// Times are kept in seconds and shown in microseconds, so 0.0012 s appears as 1200 µs.
const std::vector<MetricInfo> &threadMetrics()
{
    static const std::vector<MetricInfo> metrics{
        {"threaded_s", "s", "µs", 1e6, 1, Better::Lower,
         "32 real-time threads created, released and joined"},
        {"sequential_s", "s", "µs", 1e6, 1, Better::Lower, "32 posts and waits on one thread"},
        {"overflow_warnings", "count", "count", 1.0, 0, Better::None, "overflow warnings per run"},
    };
    return metrics;
}

// cyclictest's figures over all the threads of a run: wake-up latencies in seconds.
const std::vector<MetricInfo> &latencyMetrics()
{
    // The names are keys for other code: latencyProjection looks for "latency_max_s" by its text,
    // and would give no projection if it were renamed here alone.
    static const std::vector<MetricInfo> metrics{
        {"latency_min_s", "s", "µs", 1e6, 1, Better::Lower, "wake-up latency, minimum per run"},
        {"latency_mean_s", "s", "µs", 1e6, 1, Better::Lower, "wake-up latency, mean per run"},
        {"latency_p99_s", "s", "µs", 1e6, 1, Better::Lower, "wake-up latency, p99 per run"},
        {"latency_p999_s", "s", "µs", 1e6, 1, Better::Lower, "wake-up latency, p99.9 per run"},
        {"latency_max_s", "s", "µs", 1e6, 1, Better::Lower, "wake-up latency, maximum per run"},
        {"samples", "count", "count", 1.0, 0, Better::None, "wake-ups measured per run"},
        {"overflows", "count", "count", 1.0, 0, Better::None,
         "wake-ups beyond the histogram per run"},
        {"missed", "count", "count", 1.0, 0, Better::Lower, "wake-ups missed per run"},
    };
    return metrics;
}

// The order of the rows is also the order in which stoppedByNames lists them.
constexpr std::array<std::pair<StoppedBy, std::string_view>, 3> kStoppedByNames{{
    {StoppedBy::Count, "count"},
    {StoppedBy::Duration, "duration"},
    {StoppedBy::Precision, "precision"},
}};

// A value's name in a table of them (else, for a value out of the enumeration's range,
// the fallback), and the value of a name (none when unknown).
template <typename Value, std::size_t N>
std::string_view nameIn(const std::array<std::pair<Value, std::string_view>, N> &names, Value value,
                        std::string_view fallback)
{
    for (const auto &[named, name] : names) {
        if (named == value) {
            return name;
        }
    }
    return fallback;
}

template <typename Value, std::size_t N>
std::optional<Value> valueIn(const std::array<std::pair<Value, std::string_view>, N> &names,
                             std::string_view text)
{
    // The match is exact, case included: "OK" is not "ok" and gives none.
    for (const auto &[named, name] : names) {
        if (name == text) {
            return named;
        }
    }
    return std::nullopt;
}

} // namespace

// A value outside the enumeration reads as a failure, so it cannot pass for an ok run.
std::string_view toString(RunStatus status)
{
    return nameIn(kStatusNames, status, "failed");
}

// Unknown text gives none and not the fallback of toString, so the caller can tell it from a real
// "failed".
std::optional<RunStatus> runStatusFromString(std::string_view text)
{
    return valueIn(kStatusNames, text);
}

std::string_view toString(StoppedBy stoppedBy)
{
    return nameIn(kStoppedByNames, stoppedBy, "count");
}

std::optional<StoppedBy> stoppedByFromString(std::string_view text)
{
    return valueIn(kStoppedByNames, text);
}

const std::vector<std::string> &stoppedByNames()
{
    // Made from the table on the first call, so a new row there appears here without another
    // change.
    static const std::vector<std::string> names = [] {
        std::vector<std::string> made;
        made.reserve(kStoppedByNames.size());
        for (const auto &named : kStoppedByNames) {
            made.emplace_back(named.second);
        }
        return made;
    }();
    return names;
}

// A program added here becomes known to all the lookups below. Its metrics come from function
// calls, so their tables are built before this one takes them.
const std::vector<ProgramInfo> &programInfos()
{
    static const std::vector<ProgramInfo> programs{
        {"cyclemeter", profilerMetrics()},
        {"cyclemeter32", profilerMetrics()},
        {"fifoprobe", threadMetrics()},
        {"cyclictest", latencyMetrics()},
    };
    return programs;
}

const std::vector<std::string_view> &knownPrograms()
{
    // The views refer to the names of the static program list, which outlives any use of them
    // during the run.
    static const std::vector<std::string_view> names = [] {
        std::vector<std::string_view> made;
        for (const ProgramInfo &program : programInfos()) {
            made.push_back(program.name);
        }
        return made;
    }();
    return names;
}

const std::vector<MetricInfo> &metricsOf(std::string_view program)
{
    // Static because a reference is returned: an unknown program gets this empty list, so callers
    // can loop over the result without a test.
    static const std::vector<MetricInfo> none;
    for (const ProgramInfo &info : programInfos()) {
        if (info.name == program) {
            return info.metrics;
        }
    }
    return none;
}

// Null both for an unknown program and for a metric the program does not have. A pointer that is
// not null leads into the static tables and must not be freed.
const MetricInfo *findMetric(std::string_view program, std::string_view metric)
{
    for (const MetricInfo &info : metricsOf(program)) {
        if (info.name == metric) {
            return &info;
        }
    }
    return nullptr;
}

// Gives every metric of the program a key with a null value, so that one not measured is present
// as unknown and not absent: fifoprobe gets three nulls, an unknown program an empty map.
MetricValues unknownMetrics(std::string_view program)
{
    MetricValues values;
    for (const MetricInfo &metric : metricsOf(program)) {
        values.emplace(std::string(metric.name), std::nullopt);
    }
    return values;
}

// An unknown value stays unknown and does not become zero; a latency of 0.00025 s with factor 1e6
// becomes 250 µs.
std::optional<double> inDisplayUnit(const std::optional<double> &value, const MetricInfo &info)
{
    if (!value) {
        return std::nullopt;
    }
    return *value * info.displayFactor;
}

} // namespace rtsurvey
