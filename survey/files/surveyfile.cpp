// SPDX-License-Identifier: MIT
// Reads survey files back, checking every field: the files come from other machines,
// so a wrong type, a missing field or an absurd size is one error line, never a crash.
#include "surveyfile.h"

#include "contextitems.h"
#include "histogram.h"
#include "interruption.h"
#include "stats.h"
#include "syserror.h"
#include "terminaltext.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <functional>
#include <set>
#include <string_view>
#include <utility>

namespace rtsurvey {

namespace {

using nlohmann::json;

// A field that does not read: where it is and what is wrong with it.
struct Problem {
    std::string path;
    std::string what;
};

[[noreturn]] void fail(const std::string &path, std::string what)
{
    throw Problem{path, std::move(what)};
}

std::string kindOf(const json &value)
{
    switch (value.type()) {
    case json::value_t::null:
        return "null";
    case json::value_t::boolean:
        return "a boolean";
    case json::value_t::string:
        return "a string";
    case json::value_t::array:
        return "an array";
    case json::value_t::object:
        return "an object";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float:
        return "a number";
    default:
        return "a value of another kind";
    }
}

[[noreturn]] void expected(const std::string &path, std::string_view what, const json &value)
{
    fail(path, "expected " + std::string(what) + ", got " + kindOf(value));
}

std::string member(const std::string &path, std::string_view key)
{
    const bool plain = !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
    });
    if (plain) {
        return path.empty() ? std::string(key) : path + "." + std::string(key);
    }
    return path + "[" + jsonExcerpt(json(std::string(key))) + "]";
}

std::string element(const std::string &path, std::size_t index)
{
    return path + "[" + std::to_string(index) + "]";
}

const json &object(const json &value, const std::string &path)
{
    if (!value.is_object()) {
        expected(path, "an object", value);
    }
    if (value.size() > kMaxSurveyItems) {
        fail(path, "more than " + std::to_string(kMaxSurveyItems) + " members");
    }
    return value;
}

const json &array(const json &value, const std::string &path, std::size_t limit)
{
    if (!value.is_array()) {
        expected(path, "an array", value);
    }
    if (value.size() > limit) {
        fail(path, "more than " + std::to_string(limit) + " elements");
    }
    return value;
}

// The member of an object that must be there.
const json &field(const json &parent, const std::string &path, std::string_view key)
{
    const auto found = parent.find(key);
    if (found == parent.end()) {
        fail(member(path, key), "missing");
    }
    return *found;
}

std::string string(const json &value, const std::string &path)
{
    if (!value.is_string()) {
        expected(path, "a string", value);
    }
    const auto &text = value.get_ref<const std::string &>();
    if (text.size() > kMaxSurveyString) {
        fail(path, "a string longer than " + std::to_string(kMaxSurveyString) + " bytes");
    }
    return text;
}

std::optional<std::string> stringOrNull(const json &value, const std::string &path)
{
    if (value.is_null()) {
        return std::nullopt;
    }
    if (!value.is_string()) {
        expected(path, "a string or null", value);
    }
    return string(value, path);
}

double number(const json &value, const std::string &path)
{
    if (!value.is_number()) {
        expected(path, "a number", value);
    }
    const double x = value.get<double>();
    if (!std::isfinite(x)) {
        fail(path, "expected a finite number");
    }
    return x;
}

std::optional<double> numberOrNull(const json &value, const std::string &path)
{
    if (value.is_null()) {
        return std::nullopt;
    }
    if (!value.is_number()) {
        expected(path, "a number or null", value);
    }
    return number(value, path);
}

// An integer in [low, high]; 3.0 is not one (the survey writes integers as such).
std::int64_t integer(const json &value, const std::string &path, std::int64_t low,
                     std::int64_t high)
{
    const std::string range =
        "an integer from " + std::to_string(low) + " to " + std::to_string(high);
    if (!value.is_number_integer()) {
        expected(path, range, value);
    }
    if (value.is_number_unsigned()) {
        const auto x = value.get<std::uint64_t>();
        if (x > static_cast<std::uint64_t>(high) ||
            (low > 0 && x < static_cast<std::uint64_t>(low))) {
            fail(path, "expected " + range + ", got " + jsonExcerpt(value));
        }
        return static_cast<std::int64_t>(x);
    }
    const auto x = value.get<std::int64_t>();
    if (x < low || x > high) {
        fail(path, "expected " + range + ", got " + jsonExcerpt(value));
    }
    return x;
}

std::optional<int> intOrNull(const json &value, const std::string &path, int low, int high)
{
    if (value.is_null()) {
        return std::nullopt;
    }
    if (!value.is_number_integer()) {
        expected(path, "an integer or null", value);
    }
    return static_cast<int>(integer(value, path, low, high));
}

bool boolean(const json &value, const std::string &path)
{
    if (!value.is_boolean()) {
        expected(path, "a boolean", value);
    }
    return value.get<bool>();
}

// "2026-12-18T15:30:54Z", with optional fractions of a second.
void checkTimestamp(const std::string &text, const std::string &path)
{
    constexpr std::string_view kShape = "0000-00-00T00:00:00";
    bool good = text.size() > kShape.size();
    for (std::size_t i = 0; good && i < kShape.size(); ++i) {
        const bool digit = std::isdigit(static_cast<unsigned char>(text[i])) != 0;
        good = kShape[i] == '0' ? digit : text[i] == kShape[i];
    }
    if (good) {
        std::size_t i = kShape.size();
        if (text[i] == '.') {
            ++i;
            const std::size_t digits = i;
            while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) != 0) {
                ++i;
            }
            good = i > digits;
        }
        good = good && i + 1 == text.size() && text[i] == 'Z';
    }
    if (!good) {
        fail(path, "expected an ISO 8601 UTC time such as 2026-12-18T15:30:54Z, got " +
                       jsonExcerpt(json(text)));
    }
}

// The context items whose type the schema gives; others are kept as they are.
using ValueCheck = std::function<void(const json &, const std::string &)>;

void anyString(const json &value, const std::string &path)
{
    string(value, path);
}

void anyNumber(const json &value, const std::string &path)
{
    number(value, path);
}

void anyBoolean(const json &value, const std::string &path)
{
    boolean(value, path);
}

void checkCpuList(const json &value, const std::string &path)
{
    constexpr std::int64_t kMaxCpu = 1 << 20;
    const json &cpus = array(value, path, kMaxSurveyItems);
    for (std::size_t i = 0; i < cpus.size(); ++i) {
        integer(cpus[i], element(path, i), 0, kMaxCpu);
    }
}

void stringList(const json &value, const std::string &path)
{
    const json &items = array(value, path, kMaxSurveyItems);
    for (std::size_t i = 0; i < items.size(); ++i) {
        string(items[i], element(path, i));
    }
}

ValueCheck oneOf(std::vector<std::string> names)
{
    return [names = std::move(names)](const json &value, const std::string &path) {
        const std::string text = string(value, path);
        if (std::find(names.begin(), names.end(), text) == names.end()) {
            std::string list;
            for (const std::string &name : names) {
                list += (list.empty() ? "" : ", ") + name;
            }
            fail(path, "expected one of " + list + ", got " + jsonExcerpt(value));
        }
    };
}

// An object whose listed members, where present, pass their check.
ValueCheck members(std::vector<std::pair<std::string, ValueCheck>> checks)
{
    return [checks = std::move(checks)](const json &value, const std::string &path) {
        object(value, path);
        for (const auto &[key, check] : checks) {
            const auto found = value.find(key);
            if (found != value.end()) {
                check(*found, member(path, key));
            }
        }
    };
}

// An object whose every member passes the check.
ValueCheck each(ValueCheck check)
{
    return [check = std::move(check)](const json &value, const std::string &path) {
        object(value, path);
        for (const auto &[key, item] : value.items()) {
            check(item, member(path, key));
        }
    };
}

ValueCheck orNull(ValueCheck check)
{
    return [check = std::move(check)](const json &value, const std::string &path) {
        if (!value.is_null()) {
            check(value, path);
        }
    };
}

void idleStates(const json &value, const std::string &path)
{
    const json &states = array(value, path, kMaxSurveyItems);
    for (std::size_t i = 0; i < states.size(); ++i) {
        const std::string at = element(path, i);
        object(states[i], at);
        string(field(states[i], at, "name"), member(at, "name"));
        boolean(field(states[i], at, "disabled"), member(at, "disabled"));
    }
}

void rtprioLimit(const json &value, const std::string &path)
{
    if (value.is_string()) {
        oneOf({"unlimited"})(value, path);
    } else if (value.is_number()) {
        number(value, path);
    } else {
        expected(path, "a number or \"unlimited\"", value);
    }
}

// The check of a context item's value by its shape in the registry.
ValueCheck shapeCheck(ItemShape shape)
{
    constexpr std::int64_t kMaxCpu = std::int64_t{1} << 20;
    const auto count = [](const json &v, const std::string &p) { integer(v, p, 0, kMaxCpu); };
    switch (shape) {
    case ItemShape::Text:
        return anyString;
    case ItemShape::Number:
        return anyNumber;
    case ItemShape::Boolean:
        return anyBoolean;
    case ItemShape::CpuList:
        return checkCpuList;
    case ItemShape::CpuNumber:
        return count;
    case ItemShape::Preemption:
        return oneOf({kPreemptionModels.begin(), kPreemptionModels.end()});
    case ItemShape::TextList:
        return stringList;
    case ItemShape::Settings:
        return each(orNull(anyString));
    case ItemShape::Counts:
        return each(count);
    case ItemShape::Flags:
        return each(anyBoolean);
    case ItemShape::IdleStates:
        return idleStates;
    case ItemShape::RtprioLimit:
        return members({{"soft", rtprioLimit}, {"hard", rtprioLimit}});
    case ItemShape::Free:
        break;
    }
    return [](const json &, const std::string &) {};
}

// Every string anywhere in a value kept as it is, within the string limit.
void checkStrings(const json &value, const std::string &path)
{
    if (value.is_string()) {
        string(value, path);
    } else if (value.is_array()) {
        array(value, path, kMaxSurveyItems);
        for (std::size_t i = 0; i < value.size(); ++i) {
            checkStrings(value[i], element(path, i));
        }
    } else if (value.is_object()) {
        object(value, path);
        for (const auto &[key, item] : value.items()) {
            checkStrings(item, member(path, key));
        }
    } else if (value.is_number_float()) {
        number(value, path);
    }
}

Context contextFromFile(const json &value, const std::string &path)
{
    Context context;
    for (const auto &[name, entry] : object(value, path).items()) {
        const std::string at = member(path, name);
        object(entry, at);
        ContextItem &item = context[name];
        item.source = string(field(entry, at, "source"), member(at, "source"));
        item.value = field(entry, at, "value");
        checkStrings(item.value, member(at, "value"));
        const ContextItemSpec *spec = findContextItem(name);
        if (spec != nullptr && !item.value.is_null()) {
            shapeCheck(spec->shape)(item.value, member(at, "value"));
        }
    }
    return context;
}

std::vector<Warning> readWarnings(const json &value, const std::string &path)
{
    std::vector<Warning> warnings;
    const json &items = array(value, path, kMaxSurveyItems);
    for (std::size_t i = 0; i < items.size(); ++i) {
        const std::string at = element(path, i);
        object(items[i], at);
        Warning &warning = warnings.emplace_back();
        warning.id = string(field(items[i], at, "id"), member(at, "id"));
        warning.message = string(field(items[i], at, "message"), member(at, "message"));
        const std::string evidencePath = member(at, "evidence");
        const json &evidence = object(field(items[i], at, "evidence"), evidencePath);
        warning.evidenceSource =
            string(field(evidence, evidencePath, "source"), member(evidencePath, "source"));
        warning.evidenceValue = field(evidence, evidencePath, "value");
        checkStrings(warning.evidenceValue, member(evidencePath, "value"));
    }
    return warnings;
}

std::string shownNumber(const std::optional<double> &value)
{
    return value ? json(*value).dump() : std::string("null");
}

// Far above any real run's samples, so that sums of them cannot wrap.
constexpr std::int64_t kMaxSamples = std::int64_t{1} << 48;

LatencyHistogram readHistogram(const json &value, const std::string &path)
{
    object(value, path);
    LatencyHistogram histogram;
    histogram.limitUs = integer(field(value, path, "limit_us"), member(path, "limit_us"), 1,
                                static_cast<std::int64_t>(kMaxHistogramBuckets));
    const std::string bucketsPath = member(path, "buckets_us");
    const json &buckets =
        array(field(value, path, "buckets_us"), bucketsPath, kMaxHistogramBuckets);
    histogram.countsUs.reserve(buckets.size());
    for (std::size_t i = 0; i < buckets.size(); ++i) {
        const std::string at = element(bucketsPath, i);
        const json &bucket = array(buckets[i], at, 2);
        if (bucket.size() != 2) {
            fail(at, "expected [latency in µs, samples], got " + jsonExcerpt(bucket));
        }
        const std::int64_t us = integer(bucket[0], element(at, 0), 0, histogram.limitUs - 1);
        if (!histogram.countsUs.empty() && us <= histogram.countsUs.back().first) {
            fail(element(at, 0), "expected a latency above the previous bucket's " +
                                     std::to_string(histogram.countsUs.back().first) + ", got " +
                                     std::to_string(us));
        }
        histogram.countsUs.emplace_back(
            us, static_cast<std::uint64_t>(integer(bucket[1], element(at, 1), 1, kMaxSamples)));
    }
    histogram.overflows = static_cast<std::uint64_t>(
        integer(field(value, path, "overflows"), member(path, "overflows"), 0, kMaxSamples));
    return histogram;
}

RunLatency readLatency(const json &value, const std::string &path)
{
    object(value, path);
    RunLatency latency;
    latency.histogram = readHistogram(field(value, path, "histogram"), member(path, "histogram"));
    const std::string cpusPath = member(path, "cpus");
    const json &cpus = array(field(value, path, "cpus"), cpusPath, kMaxSurveyItems);
    std::uint64_t samples = 0;
    std::uint64_t overflows = 0;
    for (std::size_t i = 0; i < cpus.size(); ++i) {
        const std::string at = element(cpusPath, i);
        object(cpus[i], at);
        CpuLatency &cpu = latency.cpus.emplace_back();
        cpu.cpu = static_cast<int>(
            integer(field(cpus[i], at, "cpu"), member(at, "cpu"), 0, std::int64_t{1} << 20));
        cpu.samples = static_cast<std::uint64_t>(
            integer(field(cpus[i], at, "samples"), member(at, "samples"), 1, kMaxSamples));
        cpu.overflows = static_cast<std::uint64_t>(integer(field(cpus[i], at, "overflows"),
                                                           member(at, "overflows"), 0,
                                                           static_cast<std::int64_t>(cpu.samples)));
        cpu.minS = number(field(cpus[i], at, "min_s"), member(at, "min_s"));
        cpu.meanS = number(field(cpus[i], at, "mean_s"), member(at, "mean_s"));
        cpu.maxS = number(field(cpus[i], at, "max_s"), member(at, "max_s"));
        if (!(cpu.minS <= cpu.meanS && cpu.meanS <= cpu.maxS)) {
            fail(at, "expected min_s <= mean_s <= max_s, got " + shownNumber(cpu.minS) + ", " +
                         shownNumber(cpu.meanS) + " and " + shownNumber(cpu.maxS));
        }
        samples += cpu.samples;
        overflows += cpu.overflows;
    }
    if (samples != allSamples(latency.histogram) || overflows != latency.histogram.overflows) {
        fail(cpusPath, "its CPUs' " + std::to_string(samples) + " samples and " +
                           std::to_string(overflows) + " overflows, but the histogram holds " +
                           std::to_string(allSamples(latency.histogram)) + " and " +
                           std::to_string(latency.histogram.overflows));
    }
    return latency;
}

RunResult readRun(const json &value, const std::string &path, std::string_view program)
{
    object(value, path);
    RunResult run;
    run.repetition =
        static_cast<int>(integer(field(value, path, "repetition"), member(path, "repetition"), 1,
                                 static_cast<std::int64_t>(kMaxSurveyRuns)));
    const json &status = field(value, path, "status");
    oneOf({"ok", "failed", "timed-out", "killed", "not-permitted"})(status, member(path, "status"));
    run.status = runStatusFromString(status.get_ref<const std::string &>()).value();
    run.exitCode = intOrNull(field(value, path, "exit_code"), member(path, "exit_code"), 0, 255);
    run.signal = intOrNull(field(value, path, "signal"), member(path, "signal"), 1, 128);
    run.wallSeconds = numberOrNull(field(value, path, "wall_s"), member(path, "wall_s"));
    if (run.wallSeconds && *run.wallSeconds < 0) {
        fail(member(path, "wall_s"),
             "expected a time of 0 or more, got " + jsonExcerpt(field(value, path, "wall_s")));
    }
    const std::string metricsPath = member(path, "metrics");
    const json &metrics = object(field(value, path, "metrics"), metricsPath);
    for (const MetricInfo &info : metricsOf(program)) {
        const std::string name(info.name);
        run.metrics[name] =
            numberOrNull(field(metrics, metricsPath, name), member(metricsPath, name));
    }
    run.error = stringOrNull(field(value, path, "error"), member(path, "error"));
    const auto latency = value.find("latency");
    if (latency != value.end() && !latency->is_null()) {
        const std::string at = member(path, "latency");
        if (run.status != RunStatus::Ok) {
            fail(at, "present on a run that is not ok");
        }
        run.latency = readLatency(*latency, at);
        // The counts its metrics repeat.
        const std::pair<const char *, std::uint64_t> counts[] = {
            {"samples", allSamples(run.latency->histogram)},
            {"overflows", run.latency->histogram.overflows}};
        for (const auto &[name, count] : counts) {
            const auto metric = run.metrics.find(name);
            if (metric != run.metrics.end() && metric->second != static_cast<double>(count)) {
                fail(member(metricsPath, name), shownNumber(metric->second) +
                                                    ", but its latency histogram holds " +
                                                    std::to_string(count));
            }
        }
    }
    // Only in surveys made under a load.
    if (const auto load = value.find("load_running"); load != value.end()) {
        if (!load->is_boolean()) {
            fail(member(path, "load_running"), "expected true or false, got " + jsonExcerpt(*load));
        }
        run.loadRunning = load->get<bool>();
    }
    return run;
}

// A summary's statistics by their names in the file, in its order.
using Statistic = std::pair<std::string_view, std::optional<double> Summary::*>;
const std::array<Statistic, 7> &summaryStatistics()
{
    static constexpr std::array<Statistic, 7> kStatistics{{
        {"min", &Summary::min},
        {"median", &Summary::median},
        {"p90", &Summary::p90},
        {"p99", &Summary::p99},
        {"max", &Summary::max},
        {"mean", &Summary::mean},
        {"stddev", &Summary::stddev},
    }};
    return kStatistics;
}

Summary readSummary(const json &value, const std::string &path, const MetricInfo &info)
{
    object(value, path);
    const json &unit = field(value, path, "unit");
    oneOf({std::string(info.unit)})(unit, member(path, "unit"));
    Summary summary;
    summary.n = static_cast<std::size_t>(integer(field(value, path, "n"), member(path, "n"), 0,
                                                 static_cast<std::int64_t>(kMaxSurveyRuns)));
    for (const auto &[key, slot] : summaryStatistics()) {
        summary.*slot = numberOrNull(field(value, path, key), member(path, key));
    }
    return summary;
}

// The largest magnitude among the values a summary is made of: the scale of its rounding.
double largestMagnitude(const std::vector<RunResult> &runs, std::string_view metric)
{
    double largest = 0.0;
    for (const RunResult &run : runs) {
        const auto found = run.metrics.find(std::string(metric));
        if (run.status == RunStatus::Ok && found != run.metrics.end() && found->second) {
            largest = std::max(largest, std::fabs(*found->second));
        }
    }
    return largest;
}

// A stored summary against the one its runs give. Files keep every double exactly,
// so only another build's arithmetic can differ, in the last few bits.
void checkSummary(const Summary &stored, const Summary &runs, const std::string &path, double scale)
{
    constexpr double kRounding = 1e-12;
    const auto mismatch = [&path](std::string_view key, const std::string &storedText,
                                  const std::string &runsText) {
        fail(member(path, key), storedText + ", but its runs give " + runsText +
                                    " (the file was edited, or written by a faulty tool)");
    };
    if (stored.n != runs.n) {
        mismatch("n", std::to_string(stored.n), std::to_string(runs.n));
    }
    for (const auto &[key, slot] : summaryStatistics()) {
        const std::optional<double> &a = stored.*slot;
        const std::optional<double> &b = runs.*slot;
        const bool agree = a.has_value() == b.has_value() &&
                           (!a || std::fabs(*a - *b) <=
                                      kRounding * std::max({std::fabs(*a), std::fabs(*b), scale}));
        if (!agree) {
            mismatch(key, shownNumber(a), shownNumber(b));
        }
    }
}

// A program from outside the project: its command line, version and the histogram of
// its runs together, which must be what its ok runs' histograms add up to.
void readOutsideProgram(const json &value, const std::string &path, ProgramSurvey &program)
{
    try {
        program.histogram = histogramOfRuns(program.runs);
    } catch (const std::invalid_argument &) {
        fail(member(path, "runs"), "latency histograms of different limits in one program");
    }
    const auto commandLine = value.find("command_line");
    if (commandLine == value.end()) {
        return;
    }
    stringList(*commandLine, member(path, "command_line"));
    program.commandLine = commandLine->get<std::vector<std::string>>();
    program.version = stringOrNull(field(value, path, "version"), member(path, "version"));
    const std::string at = member(path, "histogram");
    const json &histogram = field(value, path, "histogram");
    const std::optional<LatencyHistogram> stored =
        histogram.is_null() ? std::nullopt : std::optional(readHistogram(histogram, at));
    const bool agree = stored.has_value() == program.histogram.has_value() &&
                       (!stored || (stored->limitUs == program.histogram->limitUs &&
                                    stored->countsUs == program.histogram->countsUs &&
                                    stored->overflows == program.histogram->overflows));
    if (!agree) {
        fail(at, "not the sum of its ok runs' histograms (the file was edited, or written by a "
                 "faulty tool)");
    }
}

std::optional<ProgramSurvey> readProgram(const json &value, const std::string &path,
                                         std::set<std::string> &seen)
{
    object(value, path);
    ProgramSurvey program;
    program.name = string(field(value, path, "name"), member(path, "name"));
    if (!seen.insert(program.name).second) {
        fail(member(path, "name"), "\"" + program.name + "\" appears twice");
    }
    program.argument = stringOrNull(field(value, path, "argument"), member(path, "argument"));
    const std::string runsPath = member(path, "runs");
    const json &runs = array(field(value, path, "runs"), runsPath, kMaxSurveyRuns);
    const std::string summaryPath = member(path, "summary");
    const json &summary = object(field(value, path, "summary"), summaryPath);
    if (metricsOf(program.name).empty()) {
        return std::nullopt; // a program this version does not know: ignored
    }
    for (std::size_t i = 0; i < runs.size(); ++i) {
        program.runs.push_back(readRun(runs[i], element(runsPath, i), program.name));
    }
    // Every command uses the summaries of the runs themselves; a stored one only has
    // to agree with them.
    program.summary = summariseRuns(program.name, program.runs);
    readOutsideProgram(value, path, program);
    for (const MetricInfo &info : metricsOf(program.name)) {
        const auto found = summary.find(info.name);
        if (found != summary.end()) {
            const std::string at = member(summaryPath, info.name);
            checkSummary(readSummary(*found, at, info), program.summary.at(std::string(info.name)),
                         at, largestMagnitude(program.runs, info.name));
        }
    }
    return program;
}

// How the survey ended: the --duration asked for and the stop signal, if any. Files
// written before the survey recorded them lack both, which reads as null.
void readEnd(const json &document, Survey &survey)
{
    static const json kAbsent;
    const auto optionalField = [&document](std::string_view key) -> const json & {
        const auto found = document.find(key);
        return found == document.end() ? kAbsent : *found;
    };
    const json &duration = optionalField("duration_s");
    survey.durationSeconds = numberOrNull(duration, "duration_s");
    if (survey.durationSeconds && !(*survey.durationSeconds > 0)) {
        fail("duration_s", "expected a time above 0 or null, got " + jsonExcerpt(duration));
    }
    const json &interrupted = optionalField("interrupted");
    if (stringOrNull(interrupted, "interrupted")) {
        std::vector<std::string> names;
        names.reserve(interruption::kStopSignals.size());
        for (const int signal : interruption::kStopSignals) {
            names.push_back(interruption::signalName(signal));
        }
        oneOf(names)(interrupted, "interrupted");
        survey.interrupted = interrupted.get<std::string>();
    }
}

Survey readSurvey(const json &document)
{
    object(document, "(the document)");
    const json &format = field(document, "", "format");
    if (!format.is_string() || format.get_ref<const std::string &>() != "rtsurvey") {
        fail("format",
             "expected \"rtsurvey\", got " + jsonExcerpt(format) + " (not a survey file)");
    }
    const json &version = field(document, "", "format_version");
    if (!version.is_number_integer() || version.get<std::int64_t>() != 1) {
        fail("format_version",
             "expected 1, got " + jsonExcerpt(version) + " (a version this rtsurvey cannot read)");
    }
    Survey survey;
    survey.toolVersion = string(field(document, "", "tool_version"), "tool_version");
    const json &commandLine =
        array(field(document, "", "command_line"), "command_line", kMaxSurveyItems);
    for (std::size_t i = 0; i < commandLine.size(); ++i) {
        survey.commandLine.push_back(string(commandLine[i], element("command_line", i)));
    }
    survey.started = string(field(document, "", "started"), "started");
    checkTimestamp(survey.started, "started");
    survey.finished = string(field(document, "", "finished"), "finished");
    checkTimestamp(survey.finished, "finished");
    readEnd(document, survey);
    survey.context = contextFromFile(field(document, "", "context"), "context");
    survey.warnings = readWarnings(field(document, "", "warnings"), "warnings");
    const json &programs =
        array(field(document, "", "programs"), "programs", knownPrograms().size() * 4);
    std::set<std::string> seen;
    for (std::size_t i = 0; i < programs.size(); ++i) {
        std::optional<ProgramSurvey> program =
            readProgram(programs[i], element("programs", i), seen);
        if (program) {
            survey.programs.push_back(std::move(*program));
        }
    }
    return survey;
}

struct TooDeep {};

} // namespace

nlohmann::json parseSurveyText(const std::string &text, const std::string &fileName)
{
    const json::parser_callback_t depthLimit = [](int depth, json::parse_event_t event,
                                                  json & /*parsed*/) {
        if ((event == json::parse_event_t::object_start ||
             event == json::parse_event_t::array_start) &&
            depth >= static_cast<int>(kMaxSurveyDepth)) {
            throw TooDeep{};
        }
        return true;
    };
    try {
        return json::parse(text, depthLimit);
    } catch (const TooDeep &) {
        throw SurveyFileError(fileName + ": not a survey file: nested deeper than " +
                              std::to_string(kMaxSurveyDepth) + " levels");
    } catch (const json::exception &e) {
        std::string what = e.what();
        const std::string::size_type end = what.find("] ");
        if (what.rfind("[json.exception.", 0) == 0 && end != std::string::npos) {
            what.erase(0, end + 2);
        }
        throw SurveyFileError(fileName + ": not JSON: " + terminalText(what));
    }
}

Survey surveyFromJson(const nlohmann::json &document, const std::string &fileName)
{
    try {
        return readSurvey(document);
    } catch (const Problem &problem) {
        throw SurveyFileError(fileName + ": " + problem.path + ": " + problem.what);
    } catch (const json::exception &e) {
        // Every access is checked first; this is the net under that.
        throw SurveyFileError(fileName + ": " + terminalText(e.what()));
    }
}

Survey readSurveyFile(const std::filesystem::path &path)
{
    const std::string name = path.string();
    struct Descriptor {
        int fd;
        ~Descriptor()
        {
            if (fd >= 0) {
                close(fd);
            }
        }
    };
    const Descriptor file{open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
    if (file.fd < 0) {
        throw SurveyFileError(describeSystemError("open", name, errno));
    }
    struct stat info {};
    if (fstat(file.fd, &info) != 0) {
        throw SurveyFileError(describeSystemError("fstat", name, errno));
    }
    if (!S_ISREG(info.st_mode)) {
        throw SurveyFileError(name + ": not a regular file");
    }
    const auto tooBig = [&name]() {
        return SurveyFileError(name + ": not a survey file: larger than " +
                               std::to_string(kMaxSurveyFileBytes >> 20U) + " MiB");
    };
    if (static_cast<std::uintmax_t>(info.st_size) > kMaxSurveyFileBytes) {
        throw tooBig();
    }
    std::string text(static_cast<std::size_t>(info.st_size), '\0');
    std::size_t have = 0;
    for (;;) {
        if (have == text.size()) {
            if (text.size() > kMaxSurveyFileBytes) {
                throw tooBig(); // it grew while being read
            }
            text.resize(text.size() + 4096);
        }
        const ssize_t got = read(file.fd, text.data() + have, text.size() - have);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw SurveyFileError(describeSystemError("read", name, errno));
        }
        if (got == 0) {
            break;
        }
        have += static_cast<std::size_t>(got);
    }
    text.resize(have);
    return surveyFromJson(parseSurveyText(text, name), name);
}

} // namespace rtsurvey
