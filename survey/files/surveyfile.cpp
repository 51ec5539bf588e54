// SPDX-License-Identifier: MIT
// Reads survey files back, checking every field: the files come from other machines,
// so a wrong type, a missing field or an absurd size is one error line, never a crash.
#include "surveyfile.h"

#include "journalsurvey.h"

#include "checkedjson.h"
#include "contextitems.h"
#include "histogram.h"
#include "interruption.h"
#include "latencyprojection.h"
#include "projectionjson.h"
#include "stats.h"
#include "terminaltext.h"
#include "wholefile.h"

#include <cmath>
#include <cstdint>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <functional>
#include <limits>
#include <set>
#include <string_view>
#include <utility>

namespace rtsurvey {

namespace {

using nlohmann::json;

// "2026-12-18T15:30:54Z", with optional fractions of a second.
std::string timestamp(const CheckedJson &field)
{
    std::string text = field.string();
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
        field.expected("an ISO 8601 UTC time such as 2026-12-18T15:30:54Z");
    }
    return text;
}

// ---- The context items: the checks of the items whose type the schema gives ----
// (others are kept as they are). Kept together, apart from the rest of the reader.

using ValueCheck = std::function<void(const CheckedJson &)>;

void anyString(const CheckedJson &value)
{
    value.string();
}

void anyNumber(const CheckedJson &value)
{
    value.number();
}

void anyBoolean(const CheckedJson &value)
{
    value.boolean();
}

void checkCpuList(const CheckedJson &value)
{
    constexpr std::int64_t kMaxCpu = 1 << 20;
    value.forEachElement(std::nullopt, [](const CheckedJson &cpu) { cpu.integer(0, kMaxCpu); });
}

void stringList(const CheckedJson &value)
{
    value.strings();
}

ValueCheck oneOf(std::vector<std::string> names)
{
    return [names = std::move(names)](const CheckedJson &value) { value.oneOf(names); };
}

// An object whose listed members, where present, pass their check.
ValueCheck members(std::vector<std::pair<std::string, ValueCheck>> checks)
{
    return [checks = std::move(checks)](const CheckedJson &value) {
        value.object();
        for (const auto &[key, check] : checks) {
            if (const std::optional<CheckedJson> member = value.find(key)) {
                check(*member);
            }
        }
    };
}

// An object whose every member passes the check.
ValueCheck each(ValueCheck check)
{
    return [check = std::move(check)](const CheckedJson &value) {
        value.forEachMember(
            [&check](const std::string & /*key*/, const CheckedJson &member) { check(member); });
    };
}

ValueCheck orNull(ValueCheck check)
{
    return [check = std::move(check)](const CheckedJson &value) {
        if (!value.isNull()) {
            check(value);
        }
    };
}

void idleStates(const CheckedJson &value)
{
    value.forEachElement(std::nullopt, [](const CheckedJson &state) {
        state["name"].string();
        state["disabled"].boolean();
    });
}

void rtprioLimit(const CheckedJson &value)
{
    if (value.value().is_string()) {
        value.oneOf({"unlimited"});
    } else if (value.value().is_number()) {
        value.number();
    } else {
        value.expected("a number or \"unlimited\"");
    }
}

// The check of a context item's value by its shape in the registry.
ValueCheck shapeCheck(ItemShape shape)
{
    constexpr std::int64_t kMaxCpu = std::int64_t{1} << 20;
    const auto count = [](const CheckedJson &v) { v.integer(0, kMaxCpu); };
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
    return [](const CheckedJson &) {};
}

Context contextFromFile(const CheckedJson &items)
{
    Context context;
    items.forEachMember([&context](const std::string &name, const CheckedJson &entry) {
        ContextItem &item = context[name];
        item.source = entry["source"].string();
        const CheckedJson value = entry["value"];
        item.value = value.value();
        value.anyValue();
        const ContextItemSpec *spec = findContextItem(name);
        if (spec != nullptr && !value.isNull()) {
            shapeCheck(spec->shape)(value);
        }
    });
    return context;
}

// ---- The end of the context items' checks ----

std::vector<Warning> readWarnings(const CheckedJson &items)
{
    std::vector<Warning> warnings;
    items.forEachElement(std::nullopt, [&warnings](const CheckedJson &item) {
        Warning &warning = warnings.emplace_back();
        warning.id = item["id"].string();
        warning.message = item["message"].string();
        const CheckedJson evidence = item["evidence"];
        warning.evidenceSource = evidence["source"].string();
        const CheckedJson value = evidence["value"];
        warning.evidenceValue = value.value();
        value.anyValue();
    });
    return warnings;
}

std::string shownNumber(const std::optional<double> &value)
{
    return value ? json(*value).dump() : std::string("null");
}

// Far above any real run's samples, so that sums of them cannot wrap.
constexpr std::int64_t kMaxSamples = std::int64_t{1} << 48;

LatencyHistogram readHistogram(const CheckedJson &value)
{
    LatencyHistogram histogram;
    histogram.limitUs =
        value["limit_us"].integer(1, static_cast<std::int64_t>(kMaxHistogramBuckets));
    auto &counts = histogram.countsUs;
    value["buckets_us"].forEachElement(kMaxHistogramBuckets, [&](const CheckedJson &bucket) {
        if (!bucket.value().is_array() || bucket.value().size() != 2) {
            // The shape it has is worth more than its kind.
            bucket.fail("expected [latency in µs, samples], got " + jsonExcerpt(bucket.value()));
        }
        const std::int64_t us = bucket[0].integer(0, histogram.limitUs - 1);
        if (!counts.empty() && us <= counts.back().first) {
            bucket[0].expected("a latency above the previous bucket's " +
                               std::to_string(counts.back().first));
        }
        counts.emplace_back(us, static_cast<std::uint64_t>(bucket[1].integer(1, kMaxSamples)));
    });
    histogram.overflows = static_cast<std::uint64_t>(value["overflows"].integer(0, kMaxSamples));
    return histogram;
}

CpuLatency readCpuLatency(const CheckedJson &value)
{
    CpuLatency cpu;
    cpu.cpu = static_cast<int>(value["cpu"].integer(0, std::int64_t{1} << 20));
    cpu.samples = static_cast<std::uint64_t>(value["samples"].integer(0, kMaxSamples));
    cpu.overflows = static_cast<std::uint64_t>(
        value["overflows"].integer(0, static_cast<std::int64_t>(cpu.samples)));
    cpu.minS = value["min_s"].number();
    cpu.meanS = value["mean_s"].number();
    cpu.maxS = value["max_s"].number();
    if (!(cpu.minS <= cpu.meanS && cpu.meanS <= cpu.maxS)) {
        value.fail("expected min_s <= mean_s <= max_s, got " + shownNumber(cpu.minS) + ", " +
                   shownNumber(cpu.meanS) + " and " + shownNumber(cpu.maxS));
    }
    return cpu;
}

// A CPU's histogram from its samples in each of the run's buckets. The counts are
// read straight from the array, a place made only for an error: a soak has millions.
LatencyHistogram readBucketCounts(const CheckedJson &counts, const CpuLatency &cpu,
                                  const LatencyHistogram &run)
{
    const std::size_t size = counts.arraySize(kMaxHistogramBuckets);
    if (size != run.countsUs.size()) {
        counts.fail(std::to_string(size) + " counts for the run's " +
                    std::to_string(run.countsUs.size()) + " buckets");
    }
    LatencyHistogram histogram{run.limitUs, {}, cpu.overflows};
    std::uint64_t samples = cpu.overflows;
    const nlohmann::json &array = counts.value();
    for (std::size_t i = 0; i < size; ++i) {
        const nlohmann::json &count = array[i];
        if (!count.is_number_unsigned() ||
            count.get<std::uint64_t>() > static_cast<std::uint64_t>(kMaxSamples)) {
            counts[i].integer(0, kMaxSamples); // throws, naming it
        }
        if (const auto n = count.get<std::uint64_t>(); n > 0) {
            histogram.countsUs.emplace_back(run.countsUs[i].first, n);
            samples += n;
        }
    }
    if (samples != cpu.samples) {
        counts.fail("they add up to " + std::to_string(samples) +
                    " samples with the overflows, but the CPU's samples are " +
                    std::to_string(cpu.samples));
    }
    return histogram;
}

// Each CPU's histogram, where the run keeps them apart: on every CPU or none, adding
// up to the run's bucket by bucket.
void readCpuHistograms(const CheckedJson &cpus, RunLatency &latency)
{
    std::size_t kept = 0;
    for (std::size_t c = 0; c < latency.cpus.size(); ++c) {
        const CheckedJson item = cpus[c];
        if (const std::optional<CheckedJson> counts = item.find("bucket_counts");
            counts && !counts->isNull()) {
            latency.cpus[c].histogram =
                readBucketCounts(*counts, latency.cpus[c], latency.histogram);
            ++kept;
        }
    }
    if (kept == 0) {
        return;
    }
    if (kept != latency.cpus.size()) {
        cpus.fail(std::to_string(kept) + " of its " + std::to_string(latency.cpus.size()) +
                  " CPUs have bucket_counts: expected all or none");
    }
    std::vector<std::uint64_t> sums(latency.histogram.countsUs.size(), 0);
    for (const CpuLatency &cpu : latency.cpus) {
        auto at = latency.histogram.countsUs.begin();
        for (const auto &[us, count] : cpu.histogram->countsUs) {
            while (at->first != us) {
                ++at; // each CPU's latencies are among the run's, in order
            }
            sums[static_cast<std::size_t>(at - latency.histogram.countsUs.begin())] += count;
        }
    }
    for (std::size_t i = 0; i < sums.size(); ++i) {
        if (sums[i] != latency.histogram.countsUs[i].second) {
            cpus.fail("its CPUs' bucket_counts add up to " + std::to_string(sums[i]) +
                      " samples of " + std::to_string(latency.histogram.countsUs[i].first) +
                      " µs, but the run's histogram holds " +
                      std::to_string(latency.histogram.countsUs[i].second) +
                      " (the file was edited, or written by a faulty tool)");
        }
    }
    if (latency.cpus.size() == 1) {
        latency.cpus.front().histogram.reset(); // the run's own, kept once
    }
}

RunLatency readLatency(const CheckedJson &value)
{
    RunLatency latency;
    latency.histogram = readHistogram(value["histogram"]);
    const CheckedJson cpus = value["cpus"];
    std::uint64_t samples = 0;
    std::uint64_t overflows = 0;
    cpus.forEachElement(std::nullopt, [&](const CheckedJson &item) {
        const CpuLatency &cpu = latency.cpus.emplace_back(readCpuLatency(item));
        samples += cpu.samples;
        overflows += cpu.overflows;
    });
    readCpuHistograms(cpus, latency);
    if (samples != allSamples(latency.histogram) || overflows != latency.histogram.overflows) {
        cpus.fail("its CPUs' " + std::to_string(samples) + " samples and " +
                  std::to_string(overflows) + " overflows, but the histogram holds " +
                  std::to_string(allSamples(latency.histogram)) + " and " +
                  std::to_string(latency.histogram.overflows));
    }
    return latency;
}

// A run's latency figures, where it has them, and the counts its metrics repeat.
void readRunLatency(const CheckedJson &value, RunResult &run)
{
    const std::optional<CheckedJson> latency = value.find("latency");
    if (!latency || latency->isNull()) {
        return;
    }
    if (run.status != RunStatus::Ok) {
        latency->fail("present on a run that is not ok");
    }
    run.latency = readLatency(*latency);
    const std::pair<const char *, std::uint64_t> counts[] = {
        {"samples", allSamples(run.latency->histogram)},
        {"overflows", run.latency->histogram.overflows}};
    for (const auto &[name, count] : counts) {
        const auto metric = run.metrics.find(name);
        if (metric != run.metrics.end() && metric->second != static_cast<double>(count)) {
            value["metrics"][name].fail(shownNumber(metric->second) +
                                        ", but its latency histogram holds " +
                                        std::to_string(count));
        }
    }
}

// The metrics added after the first files were written, which those lack: read as null.
constexpr std::array<std::string_view, 1> kLaterMetrics{"missed"};

// What the machine did during the run, in files written since it is recorded.
void readRunActivity(const CheckedJson &value, RunResult &run)
{
    const std::optional<CheckedJson> found = value.find("activity");
    if (!found || found->isNull()) {
        return;
    }
    const CheckedJson &activity = found->object();
    const auto share = activity["load_cpu_busy"].numberOrNull();
    if (share && (*share < 0.0 || *share > 1.0)) {
        activity["load_cpu_busy"].expected("a share from 0 to 1");
    }
    const auto rate = [&activity](std::string_view name) {
        const std::optional<double> perSecond = activity[name].numberOrNull();
        if (perSecond && *perSecond < 0.0) {
            activity[name].expected("a rate of 0 or more");
        }
        return perSecond;
    };
    constexpr std::int64_t kMostCounted = std::numeric_limits<std::int64_t>::max();
    const auto counted = [&activity](std::string_view name) -> std::optional<std::uint64_t> {
        const auto counts = activity[name].integerOrNull(0, kMostCounted);
        return counts ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(*counts))
                      : std::nullopt;
    };
    run.activity = RunActivity{share,
                               rate("context_switches_per_s"),
                               rate("interrupts_per_s"),
                               counted("interrupts"),
                               counted("nmis"),
                               counted("smis")};
}

} // namespace

RunResult readSurveyRun(const CheckedJson &value, std::string_view program)
{
    RunResult run;
    run.repetition =
        static_cast<int>(value["repetition"].integer(1, static_cast<std::int64_t>(kMaxSurveyRuns)));
    run.status = runStatusFromString(value["status"].oneOf(
                                         {"ok", "failed", "timed-out", "killed", "not-permitted"}))
                     .value();
    const auto small = [](const std::optional<std::int64_t> &x) {
        return x ? std::optional<int>(static_cast<int>(*x)) : std::nullopt;
    };
    run.exitCode = small(value["exit_code"].integerOrNull(0, 255));
    run.signal = small(value["signal"].integerOrNull(1, 128));
    const CheckedJson wall = value["wall_s"];
    run.wallSeconds = wall.numberOrNull();
    if (run.wallSeconds && *run.wallSeconds < 0) {
        wall.expected("a time of 0 or more");
    }
    const CheckedJson metrics = value["metrics"];
    for (const MetricInfo &info : metricsOf(program)) {
        const bool mayLack =
            std::find(kLaterMetrics.begin(), kLaterMetrics.end(), info.name) != kLaterMetrics.end();
        const std::optional<CheckedJson> metric =
            mayLack ? metrics.find(info.name) : std::optional<CheckedJson>(metrics[info.name]);
        run.metrics[std::string(info.name)] = metric ? metric->numberOrNull() : std::nullopt;
    }
    run.error = value["error"].stringOrNull();
    readRunLatency(value, run);
    // Only in surveys made under a load.
    if (const std::optional<CheckedJson> load = value.find("load_running")) {
        run.loadRunning = load->boolean();
    }
    // Only in files made from a journal.
    if (const std::optional<CheckedJson> started = value.find("started_s")) {
        run.startedSeconds = started->number();
        if (*run.startedSeconds < 0) {
            started->expected("a time of 0 or more");
        }
    }
    readRunActivity(value, run);
    // Only for a run that ended on the survey's stop with its report written.
    if (const std::optional<CheckedJson> cut = value.find("cut_short")) {
        const CheckedJson after = (*cut)["after_s"];
        run.cutShort =
            CutShort{(*cut)["by"].oneOf({"SIGINT", "SIGTERM", "SIGHUP"}), after.number()};
        if (run.cutShort->afterS < 0) {
            after.expected("a time of 0 or more");
        }
    }
    return run;
}

namespace {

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

Summary readSummary(const CheckedJson &value, const MetricInfo &info)
{
    value["unit"].oneOf({std::string(info.unit)});
    Summary summary;
    summary.n =
        static_cast<std::size_t>(value["n"].integer(0, static_cast<std::int64_t>(kMaxSurveyRuns)));
    for (const auto &[key, slot] : summaryStatistics()) {
        summary.*slot = value[key].numberOrNull();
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

// A stored summary (at value) against the one its runs give. Files keep every double
// exactly, so only another build's arithmetic can differ, in the last few bits.
void checkSummary(const CheckedJson &value, const Summary &stored, const Summary &runs,
                  double scale)
{
    constexpr double kRounding = 1e-12;
    const auto mismatch = [&value](std::string_view key, const std::string &storedText,
                                   const std::string &runsText) {
        value[key].fail(storedText + ", but its runs give " + runsText +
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
void readOutsideProgram(const CheckedJson &value, ProgramSurvey &program)
{
    try {
        program.histogram = histogramOfRuns(program.runs);
    } catch (const std::invalid_argument &) {
        value["runs"].fail("latency histograms of different limits in one program");
    }
    const std::optional<CheckedJson> commandLine = value.find("command_line");
    if (!commandLine) {
        return;
    }
    program.commandLine = commandLine->strings();
    program.version = value["version"].stringOrNull();
    const CheckedJson histogram = value["histogram"];
    const std::optional<LatencyHistogram> stored =
        histogram.isNull() ? std::nullopt : std::optional(readHistogram(histogram));
    const bool agree = stored.has_value() == program.histogram.has_value() &&
                       (!stored || (stored->limitUs == program.histogram->limitUs &&
                                    stored->countsUs == program.histogram->countsUs &&
                                    stored->overflows == program.histogram->overflows));
    if (!agree) {
        histogram.fail("not the sum of its ok runs' histograms (the file was edited, or written "
                       "by a faulty tool)");
    }
}

// A stored projection (files before it have none) must be the one the runs give, as a
// stored summary must: every command projects from the runs themselves.
void checkProjection(const CheckedJson &value, const ProgramSurvey &program)
{
    const std::optional<CheckedJson> stored = value.find("projection");
    if (!stored) {
        return;
    }
    constexpr const char *kWhy = " (the file was edited, or written by a faulty tool)";
    const Projection read = projectionFromJson(*stored);
    const std::optional<Projection> runs = latencyProjection(program);
    if (!runs) {
        stored->fail(std::string("a projection, but its runs give none") + kWhy);
    }
    if (const std::optional<std::string> difference = projectionDifference(read, *runs)) {
        stored->fail(*difference + kWhy);
    }
}

std::optional<ProgramSurvey> readProgram(const CheckedJson &value, std::set<std::string> &seen)
{
    ProgramSurvey program;
    const CheckedJson name = value["name"];
    program.name = name.string();
    if (!seen.insert(program.name).second) {
        name.fail(name.shown() + " appears twice");
    }
    program.argument = value["argument"].stringOrNull();
    const CheckedJson runs = value["runs"];
    runs.arraySize(kMaxSurveyRuns);
    const CheckedJson summary = value["summary"];
    summary.object();
    if (metricsOf(program.name).empty()) {
        return std::nullopt; // a program this version does not know: ignored
    }
    runs.forEachElement(kMaxSurveyRuns, [&program](const CheckedJson &run) {
        program.runs.push_back(readSurveyRun(run, program.name));
    });
    // Every command uses the summaries of the runs themselves; a stored one only has
    // to agree with them.
    program.summary = summariseRuns(program.name, program.runs);
    readOutsideProgram(value, program);
    checkProjection(value, program);
    for (const MetricInfo &info : metricsOf(program.name)) {
        if (const std::optional<CheckedJson> stored = summary.find(info.name)) {
            checkSummary(*stored, readSummary(*stored, info),
                         program.summary.at(std::string(info.name)),
                         largestMagnitude(program.runs, info.name));
        }
    }
    return program;
}

// How the survey ended: the --duration and --precision asked for, what ended it and
// the stop signal, if any. Files written before the survey recorded them lack them,
// which reads as null.
void readEnd(const CheckedJson &document, Survey &survey)
{
    if (const std::optional<CheckedJson> duration = document.find("duration_s")) {
        survey.durationSeconds = duration->numberOrNull();
        if (survey.durationSeconds && !(*survey.durationSeconds > 0)) {
            duration->expected("a time above 0 or null");
        }
    }
    const std::optional<CheckedJson> interrupted = document.find("interrupted");
    if (interrupted && interrupted->stringOrNull()) {
        std::vector<std::string> names;
        names.reserve(interruption::kStopSignals.size());
        for (const int signal : interruption::kStopSignals) {
            names.push_back(interruption::signalName(signal));
        }
        survey.interrupted = interrupted->oneOf(names);
    }
    // Files written before --precision lack both.
    if (const std::optional<CheckedJson> precision = document.find("precision_pct")) {
        survey.precisionPct = precision->numberOrNull();
        if (survey.precisionPct && !(*survey.precisionPct > 0)) {
            precision->expected("a per cent above 0 or null");
        }
    }
    if (const std::optional<CheckedJson> stoppedBy = document.find("stopped_by")) {
        if (stoppedBy->stringOrNull()) {
            survey.stoppedBy = stoppedByFromString(stoppedBy->oneOf(stoppedByNames()));
        }
    }
    // Only in a file made by rtsurvey recover.
    if (const std::optional<CheckedJson> recovered = document.find("recovered")) {
        survey.recovered = recovered->boolean();
    }
    if (const std::optional<CheckedJson> ended = document.find("last_run_ended")) {
        if (!ended->isNull()) {
            survey.lastRunEnded = timestamp(*ended);
        }
    }
    // Only in a resumed survey's file.
    if (const std::optional<CheckedJson> resumptions = document.find("resumptions")) {
        resumptions->forEachElement(std::nullopt, [&survey](const CheckedJson &resumption) {
            const CheckedJson gap = resumption.object()["gap_s"];
            Resumption read{timestamp(resumption["at"]), gap.number()};
            if (read.gapSeconds < 0) {
                gap.expected("a gap of 0 s or more");
            }
            survey.resumptions.push_back(std::move(read));
        });
    }
    // Files written before labels lack it, which reads as none.
    if (const std::optional<CheckedJson> label = document.find("label")) {
        survey.label = label->stringOrNull();
    }
}

// [low, high] within 0 to 1, or null.
std::optional<Interval> readRateInterval(const CheckedJson &value)
{
    if (value.value().is_null()) {
        return std::nullopt;
    }
    if (value.arraySize(2) != 2) {
        value.expected("[low, high] or null");
    }
    const double low = value[0].number();
    const double high = value[1].number();
    if (!(0.0 <= low && low <= high && high <= 1.0)) {
        value.expected("[low, high] with 0 <= low <= high <= 1");
    }
    return Interval{low, high};
}

// The latency budget and the samples that reached it; absent without --limit.
void readLimit(const CheckedJson &document, Survey &survey)
{
    const std::optional<CheckedJson> found = document.find("limit");
    if (!found || found->value().is_null()) {
        return;
    }
    const CheckedJson &limit = *found;
    LatencyLimit read;
    read.limitS = limit["limit_s"].number();
    if (!(read.limitS > 0.0)) {
        limit["limit_s"].expected("a latency above 0");
    }
    constexpr std::int64_t kMost = std::numeric_limits<std::int64_t>::max();
    read.exceedingSamples =
        static_cast<std::uint64_t>(limit["exceeding_samples"].integer(0, kMost));
    read.exceedingRuns = static_cast<std::uint64_t>(limit["exceeding_runs"].integer(0, kMost));
    read.rate = limit["rate"].numberOrNull();
    if (read.rate && !(*read.rate >= 0.0 && *read.rate <= 1.0)) {
        limit["rate"].expected("a rate from 0 to 1 or null");
    }
    read.rateCi = readRateInterval(limit["rate_ci95"]);
    survey.limit = read;
}

// The survey file's own marks: what it is and the version of its format.
void readFormat(const CheckedJson &document)
{
    const CheckedJson format = document["format"];
    if (!format.value().is_string() ||
        format.value().get_ref<const std::string &>() != "rtsurvey") {
        format.fail("expected \"rtsurvey\", got " + format.shown() + " (not a survey file)");
    }
    const CheckedJson version = document["format_version"];
    if (!version.value().is_number_integer() || version.value().get<std::int64_t>() != 1) {
        version.fail("expected 1, got " + version.shown() +
                     " (a version this rtsurvey cannot read)");
    }
}

Survey readSurvey(const CheckedJson &document)
{
    readFormat(document);
    Survey survey;
    survey.toolVersion = document["tool_version"].string();
    survey.commandLine = document["command_line"].strings();
    survey.started = timestamp(document["started"]);
    survey.finished = timestamp(document["finished"]);
    readEnd(document, survey);
    readLimit(document, survey);
    survey.context = contextFromFile(document["context"]);
    survey.warnings = readWarnings(document["warnings"]);
    std::set<std::string> seen;
    document["programs"].forEachElement(
        knownPrograms().size() * 4, [&survey, &seen](const CheckedJson &value) {
            if (std::optional<ProgramSurvey> program = readProgram(value, seen)) {
                survey.programs.push_back(std::move(*program));
            }
        });
    return survey;
}

} // namespace

nlohmann::json parseSurveyText(const std::string &text, const std::string &fileName)
{
    try {
        return parseJsonText(text, kMaxSurveyDepth);
    } catch (const JsonTextError &e) {
        throw SurveyFileError(fileName + ": " + (e.tooDeep() ? "not a survey file: " : "") +
                              e.what());
    } catch (const JsonFieldError &e) {
        throw SurveyFileError(fileName + ": " + e.what());
    }
}

Survey surveyFromJson(const nlohmann::json &document, const std::string &fileName)
{
    try {
        return readSurvey(CheckedJson(document, "", JsonLimits{kMaxSurveyString, kMaxSurveyItems}));
    } catch (const JsonFieldError &e) {
        throw SurveyFileError(fileName + ": " + e.what());
    } catch (const json::exception &e) {
        // Every access is checked first; this is the net under that.
        throw SurveyFileError(fileName + ": " + terminalText(e.what()));
    }
}

Survey readSurveyFile(const std::filesystem::path &path)
{
    const std::string name = path.string();
    // A journal, of a survey running or one that died, reads as the survey so far.
    if (std::optional<Survey> journaled = readJournalAsSurvey(name)) {
        return std::move(*journaled);
    }
    // What is not a regular file (a folder, a FIFO) is refused before it is opened, and
    // a file past the limit before it is read; a path that does not stat fails on open.
    struct stat info {};
    if (stat(name.c_str(), &info) == 0) {
        if (!S_ISREG(info.st_mode)) {
            throw SurveyFileError(name + ": not a regular file");
        }
        if (static_cast<std::uintmax_t>(info.st_size) > kMaxSurveyFileBytes) {
            throw SurveyFileError(name + ": not a survey file: larger than " +
                                  std::to_string(kMaxSurveyFileBytes >> 20U) + " MiB");
        }
    }
    std::string text;
    try {
        text = readWholeFile(name, kMaxSurveyFileBytes); // the limit again, should it grow
    } catch (const std::runtime_error &e) {
        throw SurveyFileError(e.what());
    }
    return surveyFromJson(parseSurveyText(text, name), name);
}

} // namespace rtsurvey
