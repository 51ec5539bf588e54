// SPDX-License-Identifier: MIT
// The survey as JSON, CSV and a text table.
#include "surveyoutput.h"

#include "contextitems.h"
#include "cputable.h"
#include "histogram.h"
#include "intervaltext.h"
#include "latencylimit.h"
#include "latencyprojection.h"
#include "outputforms.h"
#include "projectionjson.h"
#include "tally.h"
#include "terminaltext.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <string_view>
#include <vector>

namespace rtsurvey {

namespace {

using nlohmann::json;

// A value that is NaN or infinite becomes null here already, not only when the document is dumped,
// so code that reads the json object sees the same as a reader of its text.
json number(const std::optional<double> &value)
{
    return value && std::isfinite(*value) ? json(*value) : json(nullptr);
}

json number(const std::optional<int> &value)
{
    // Only an absent value is null: an exit code of 0 is a value and stays 0.
    return value ? json(*value) : json(nullptr);
}

json text(const std::optional<std::string> &value)
{
    // An empty string stays "", so a reader can tell it from a value that was not there.
    return value ? json(*value) : json(nullptr);
}

// The metric names of a program's values: the registry's in its order, then any
// others the values hold (a survey read from a newer file), so nothing is dropped.
template <typename Map>
std::vector<std::string> metricNames(std::string_view program, const Map &values)
{
    std::vector<std::string> names;
    // The registry's names are listed even where the values have no entry for them, so a caller
    // has to look each name up and cope with not finding it.
    for (const MetricInfo &info : metricsOf(program)) {
        names.emplace_back(info.name);
    }
    for (const auto &entry : values) {
        // A name the registry knows was taken in the first loop; without this test it would be
        // listed twice.
        if (findMetric(program, entry.first) == nullptr) {
            names.push_back(entry.first);
        }
    }
    return names;
}

// A metric the registry lacks gets an empty unit: "" in the JSON, an empty last field in the CSV.
std::string_view unitOf(std::string_view program, std::string_view metric)
{
    const MetricInfo *info = findMetric(program, metric);
    return info != nullptr ? info->unit : std::string_view{};
}

// A histogram as [latency in µs, samples] pairs in ascending latency: numbers in
// order, where an object's keys would be text in text order.
json histogramJson(const LatencyHistogram &histogram)
{
    json buckets = json::array();
    for (const auto &[us, count] : histogram.countsUs) {
        buckets.push_back({us, count});
    }
    return {{"limit_us", histogram.limitUs},
            {"buckets_us", std::move(buckets)},
            {"overflows", histogram.overflows}};
}

// A CPU's samples in each of the run's buckets, in their order (0 where it has none):
// a flat array of numbers, which a reader takes in a fraction of the time of a second
// list of pairs.
json bucketCountsJson(const LatencyHistogram &cpu, const LatencyHistogram &run)
{
    json counts = json::array();
    // Walks both histograms in one pass, which works because both are in ascending latency: own
    // moves on only when the run's loop reaches its bucket. With run buckets 3, 5 and 9 µs and a
    // CPU that has 10 samples at 3 and 2 at 9, the result is [10, 0, 2].
    auto own = cpu.countsUs.begin();
    for (const auto &[us, count] : run.countsUs) {
        if (own != cpu.countsUs.end() && own->first == us) {
            counts.push_back(own->second);
            ++own;
        } else {
            counts.push_back(0);
        }
    }
    // A CPU bucket the run lacks is never matched, so own stays on it and the counts after it come
    // out as 0. With a CPU bucket of 4 and run buckets 3 and 5, own is still at 4 here. Throwing
    // keeps such a list, which has lost samples, out of the file.
    if (own != cpu.countsUs.end()) {
        throw std::logic_error("a CPU's bucket of " + std::to_string(own->first) +
                               " µs is not among the run's");
    }
    return counts;
}

json latencyJson(const RunLatency &latency)
{
    json cpus = json::array();
    for (const CpuLatency &cpu : latency.cpus) {
        json entry = {{"cpu", cpu.cpu},    {"samples", cpu.samples}, {"overflows", cpu.overflows},
                      {"min_s", cpu.minS}, {"mean_s", cpu.meanS},    {"max_s", cpu.maxS}};
        // Only where it is not the run's own: a run of one thread keeps one.
        if (cpu.histogram) {
            // These counts carry no latencies of their own: the entry at index i belongs to the
            // pair at index i of "buckets_us" in the run's histogram, so the two must be written
            // from the same run.
            entry["bucket_counts"] = bucketCountsJson(*cpu.histogram, latency.histogram);
        }
        cpus.push_back(std::move(entry));
    }
    return {{"histogram", histogramJson(latency.histogram)}, {"cpus", std::move(cpus)}};
}

} // namespace

json countOrNull(const std::optional<std::uint64_t> &value)
{
    // The count goes in as an integer and not by way of a double, which could not hold each value
    // above 2^53 exactly.
    return value ? json(*value) : json(nullptr);
}

json activityJson(const RunActivity &activity)
{
    // The six keys are there whatever was measured, with null for a figure that is missing; it is
    // the "activity" object as a whole that runToJson leaves out.
    return {{"load_cpu_busy", number(activity.loadCpuBusy)},
            {"context_switches_per_s", number(activity.contextSwitchesPerSecond)},
            {"interrupts_per_s", number(activity.interruptsPerSecond)},
            {"interrupts", countOrNull(activity.interrupts)},
            {"nmis", countOrNull(activity.nmis)},
            {"smis", countOrNull(activity.smis)}};
}

// Builds the one form of a run that both ways of writing the file share: programJson puts it in
// the "runs" list, and runText lays out the same object when the file is streamed. A key added
// here therefore appears in both.
json runToJson(std::string_view program, const RunResult &run)
{
    json metrics = json::object();
    for (const std::string &name : metricNames(program, run.metrics)) {
        const auto found = run.metrics.find(name);
        // Null has three sources: no entry for the metric, an entry without a value, and a value
        // that is not finite.
        metrics[name] = number(found != run.metrics.end() ? found->second : std::nullopt);
    }
    json document{{"repetition", run.repetition},      {"status", toString(run.status)},
                  {"exit_code", number(run.exitCode)}, {"signal", number(run.signal)},
                  {"wall_s", number(run.wallSeconds)}, {"metrics", std::move(metrics)},
                  {"error", text(run.error)}};
    // From here on a key is added only where the run has the value, so for these a reader meets a
    // missing key and not null. The order of the additions does not show in the text, as this json
    // type keeps an object's keys sorted.
    if (run.latency) {
        document["latency"] = latencyJson(*run.latency);
    }
    if (run.loadRunning) {
        document["load_running"] = *run.loadRunning;
    }
    if (run.startedSeconds) {
        document["started_s"] = *run.startedSeconds;
    }
    if (run.activity) {
        document["activity"] = activityJson(*run.activity);
    }
    if (run.cutShort) {
        document["cut_short"] = {{"by", run.cutShort->by}, {"after_s", run.cutShort->afterS}};
    }
    return document;
}

namespace {

json intervalJson(const std::optional<Interval> &interval)
{
    return interval ? json::array({interval->low, interval->high}) : json(nullptr);
}

// A bound among the overflows is null.
json intervalJson(const std::optional<PartialInterval> &interval)
{
    // Each end is converted by itself, so an interval whose upper end alone is unknown is written
    // as [0.002, null], while null in place of the pair means there is no interval.
    return interval ? json::array({number(interval->low), number(interval->high)}) : json(nullptr);
}

// The figures over all the samples of a latency program's ok runs.
json allSamplesJson(const LatencyTotals &totals)
{
    return {{"n", totals.samples},
            {"p99_s", number(totals.p99S)},
            {"p999_s", number(totals.p999S)},
            {"p9999_s", number(totals.p9999S)},
            {"max_s", number(totals.maxS)},
            {"ci95",
             {{"p99", intervalJson(totals.p99Ci)},
              {"p999", intervalJson(totals.p999Ci)},
              {"p9999", intervalJson(totals.p9999Ci)}}}};
}

// The figures stay in the metric's stored unit and are not rounded; conversion to display units
// happens only in the text forms.
json summaryJson(std::string_view unit, const Summary &s)
{
    return {{"unit", unit},
            {"n", s.n},
            {"min", number(s.min)},
            {"median", number(s.median)},
            {"p90", number(s.p90)},
            {"p99", number(s.p99)},
            {"max", number(s.max)},
            {"mean", number(s.mean)},
            {"stddev", number(s.stddev)},
            {"ci95",
             {{"median", intervalJson(s.ci95.median)},
              {"p90", intervalJson(s.ci95.p90)},
              {"p99", intervalJson(s.ci95.p99)}}}};
}

json programJson(const ProgramSurvey &program, bool withRuns)
{
    json runs = json::array();
    // Without runs the loop does not start, but "runs" is still written as an empty list.
    // streamSurveyJson depends on that key: it is where it puts the runs it writes one at a time.
    for (std::size_t r = 0; withRuns && r < program.runs.size(); ++r) {
        runs.push_back(runToJson(program.name, program.runs[r]));
    }
    json summary = json::object();
    for (const std::string &name : metricNames(program.name, program.summary)) {
        const auto found = program.summary.find(name);
        summary[name] = summaryJson(unitOf(program.name, name),
                                    found != program.summary.end() ? found->second : Summary{});
    }
    json document{{"name", program.name},
                  {"argument", text(program.argument)},
                  {"runs", std::move(runs)},
                  {"summary", std::move(summary)}};
    // The key is missing, not null, for a program that has no totals over its samples.
    if (const std::optional<LatencyTotals> totals = latencyTotals(program)) {
        document["all_samples"] = allSamplesJson(*totals);
    }
    // The command line decides for all three keys: where it is empty, the version and the
    // histogram are left out too, and where it is not, either of them may be null.
    if (!program.commandLine.empty()) {
        document["command_line"] = program.commandLine;
        document["version"] = text(program.version);
        document["histogram"] =
            program.histogram ? histogramJson(*program.histogram) : json(nullptr);
    }
    if (const std::optional<Projection> projection = latencyProjection(program)) {
        document["projection"] = projectionToJson(*projection);
    }
    return document;
}

std::string contextText(const Context &context, std::string_view name, const char *absent)
{
    const auto found = context.find(std::string(name));
    // An item that is missing and one that is present with a null value read the same in the
    // table.
    if (found == context.end() || found->second.value.is_null()) {
        return absent;
    }
    const json &value = found->second.value;
    // A string is taken out of its JSON form first, as a dump would show it in quotes.
    if (value.is_string()) {
        return terminalText(value.get<std::string>());
    }
    // By default dump throws on bytes that are not UTF-8; the replace handler puts a substitute
    // character there, so one odd value cannot stop the whole table. The -1 keeps the text on one
    // line.
    return terminalText(value.dump(-1, ' ', false, json::error_handler_t::replace));
}

// Why the runs that are not ok ended so, a line a kind: "  failed, 2 runs: why".
std::string failureLines(const RunTally &tally)
{
    std::string lines;
    for (const auto &[kind, runs] : tally.failures) {
        const auto &[status, error] = kind;
        // A single run without an error reads "  failed, 1 run: no error given".
        lines += "  " + std::string(toString(status)) + ", " + std::to_string(runs) +
                 (runs == 1 ? " run: " : " runs: ") +
                 (error.empty() ? std::string("no error given") : terminalText(error)) + "\n";
    }
    if (tally.otherFailures > 0) {
        lines += "  and " + std::to_string(tally.otherFailures) +
                 " runs more, failed in other ways (their errors are in the JSON)\n";
    }
    return lines;
}

std::string programHeading(const ProgramSurvey &program)
{
    // Room that tallyOf can use for a tally of its own. The result is held by reference and may
    // point into it, so made has to be declared first and live as long as tally.
    std::optional<RunTally> made;
    const RunTally &tally = tallyOf(program, made);
    std::map<std::string_view, std::size_t> byStatus; // in the statuses' alphabetical order
    for (const auto &[status, count] : tally.byStatus) {
        byStatus[toString(status)] = count;
    }
    std::string heading = terminalText(program.name);
    if (program.argument) {
        heading += " (argument " + terminalText(*program.argument) + ")";
    }
    heading += ": " + std::to_string(tally.runs) + (tally.runs == 1 ? " run" : " runs");
    // The lookup adds an entry of 0 where no run was ok, so the heading then says "0 ok" instead
    // of leaving it out. The loop below skips "ok" for that reason, and three runs can read "3
    // runs, 2 ok, 1 failed".
    heading += ", " + std::to_string(byStatus["ok"]) + " ok";
    for (const auto &[status, count] : byStatus) {
        if (status != "ok" && count != 0) {
            heading += ", " + std::to_string(count) + " " + std::string(status);
        }
    }
    return heading + "\n" + failureLines(tally);
}

// Why an all-samples percentile shows "-": its rank fell among the overflows, whose
// values the histogram does not have.
std::string overflowHint(const LatencyTotals &totals, const MetricInfo &info)
{
    std::vector<std::string_view> unknown;
    for (const auto &[name, value] :
         {std::pair{"p99", &totals.p99S}, {"p99.9", &totals.p999S}, {"p99.99", &totals.p9999S}}) {
        // A percentile can also be missing when nothing overflowed; raising the limit would not
        // help then, so the hint is tied to there being overflows.
        if (!*value && totals.overflows > 0) {
            unknown.emplace_back(name);
        }
    }
    if (unknown.empty()) {
        return {};
    }
    std::string hint = joined(unknown, ", ") + " fell among the " +
                       std::to_string(totals.overflows) + " overflows (samples of " +
                       std::to_string(totals.limitUs) +
                       " µs or more): raise --latency-histogram past the maximum seen";
    // The maximum can be known although a percentile is not, and it tells the user how high the
    // new limit has to be.
    if (totals.maxS) {
        hint += " (" + formatNumber(inDisplayUnit(totals.maxS, info), info.decimals) + " " +
                std::string(info.displayUnit) + ")";
    }
    return hint + "\n";
}

// The figures the field quotes, over all the samples of a latency program's runs:
// "all 4869 samples: p99 2149.8 µs, p99.9 3911.7 µs, p99.99 - µs, max 6271.0 µs".
std::string latencyLine(const ProgramSurvey &program)
{
    const std::optional<LatencyTotals> totals = latencyTotals(program);
    // The registry's entry for this one metric lends its display unit and decimals to the
    // percentiles as well, so all the figures on the line can be compared directly.
    const MetricInfo *info = findMetric(program.name, "latency_max_s");
    // The empty text also acts as a signal: formatTable writes its "per run:" heading only when
    // this line is there.
    if (!totals || info == nullptr) {
        return {};
    }
    const std::string unit = " " + std::string(info->displayUnit);
    const auto shown = [info, &unit](const std::optional<double> &seconds,
                                     const std::optional<PartialInterval> &ci95) {
        return valueWithInterval(seconds, ci95, *info) + unit;
    };
    return "all " + std::to_string(totals->samples) + " samples: p99 " +
           shown(totals->p99S, totals->p99Ci) + ", p99.9 " + shown(totals->p999S, totals->p999Ci) +
           ", p99.99 " + shown(totals->p9999S, totals->p9999Ci) + ", max " +
           formatNumber(inDisplayUnit(totals->maxS, *info), info->decimals) + unit + "\n" +
           overflowHint(*totals, *info);
}

} // namespace

std::string projectionLine(const ProgramSurvey &program)
{
    const std::optional<Projection> projection = latencyProjection(program);
    const MetricInfo *info = findMetric(program.name, "latency_max_s");
    if (!projection || info == nullptr) {
        return {};
    }
    // A refused projection ends here, before its levels or the measured maxima are used.
    if (projection->refused) {
        return "worst case: no projection (" + terminalText(*projection->refused) + ")\n";
    }
    // Whole microseconds: the runs' maxima are whole, and the intervals are wider.
    const auto shown = [info](double seconds) {
        return formatNumber(inDisplayUnit(seconds, *info), 0);
    };
    const auto level = [&](const ProjectionLevel &l) {
        return " ≥ " + shown(l.latencyS) + " " + std::string(info->displayUnit) + " [" +
               shown(l.ci95.low) + ", " + shown(l.ci95.high) + "]";
    };
    std::string line = "worst case, projected from " + std::to_string(projection->n) +
                       " maxima of " + numberText(projection->blockS) + " s:";
    for (const ProjectionLevel &l : projection->levels) {
        // The comparison of doubles is exact, so a level is found only if it holds the very value
        // of the constant; one calculated anew could differ in its last bit and drop out of the
        // line. Levels that belong to a period of time are passed over.
        if (!l.periodS && l.perRunP == kProjectionPerRunP[0]) {
            // The probability is turned into a count of runs: 0.001 gives 1 / 0.001, shown as "1
            // in 1000 runs".
            line += " 1 in " + numberText(1 / l.perRunP) + " runs" + level(l) + ";";
        }
    }
    // The daily level is optional: with a null pointer the line simply goes on to the measured
    // maximum.
    if (const ProjectionLevel *day = periodLevel(*projection, kProjectedDayS)) {
        line += " once a day" + level(*day) + ";";
    }
    const std::vector<double> maxima = latencyMaxima(program);
    // The list must hold at least one maximum, as max_element returns the end of an empty one and
    // that may not be dereferenced.
    return line + " measured max " + shown(*std::max_element(maxima.begin(), maxima.end())) + " " +
           std::string(info->displayUnit) + "\n";
}

namespace {

std::string programTable(const ProgramSurvey &program)
{
    // Nine columns: a change here needs the same change in the rows pushed below and in the
    // alignments passed to formatColumns. The mean is not among them; it is in the JSON only.
    std::vector<std::vector<std::string>> rows{
        {"metric", "unit", "n", "min", "median", "p90", "p99", "max", "stddev"}};
    for (const std::string &name : metricNames(program.name, program.summary)) {
        // A metric this survey does not know (from a newer file) is shown as it is.
        static const MetricInfo kUnknown{"", "", "", 1.0, 3, Better::None, ""};
        const MetricInfo *known = findMetric(program.name, name);
        const MetricInfo &info = known != nullptr ? *known : kUnknown;
        const auto shown = [&info](const std::optional<double> &value, int decimals) {
            return formatNumber(inDisplayUnit(value, info), decimals);
        };
        const auto found = program.summary.find(name);
        // A metric without a summary still gets its row, from a default Summary, so the table
        // lists the same metrics as the JSON does.
        const Summary s = found != program.summary.end() ? found->second : Summary{};
        rows.push_back({terminalText(shownName(name, info)), std::string(info.displayUnit),
                        std::to_string(s.n), shown(s.min, info.decimals),
                        valueWithInterval(s.median, s.ci95.median, info),
                        valueWithInterval(s.p90, s.ci95.p90, info),
                        valueWithInterval(s.p99, s.ci95.p99, info), shown(s.max, info.decimals),
                        // The spread is finer than the values it spreads.
                        shown(s.stddev, info.decimals + 1)});
    }
    return formatColumns(rows, {Align::Left, Align::Left, Align::Right, Align::Right, Align::Right,
                                Align::Right, Align::Right, Align::Right, Align::Right}) +
           kIntervalNote + "\n";
}

json limitJson(const LatencyLimit &limit)
{
    // The rate and its interval can each be null, while the limit and the two counts are plain
    // numbers.
    return {{"limit_s", limit.limitS},
            {"exceeding_samples", limit.exceedingSamples},
            {"exceeding_runs", limit.exceedingRuns},
            {"rate", number(limit.rate)},
            {"rate_ci95", intervalJson(limit.rateCi)}};
}

// The single builder behind toJson and toJsonWithoutRuns. The two documents differ only in the
// "runs" lists, which is what lets streamSurveyJson use the one without runs as the outline of the
// full file.
json surveyJson(const Survey &survey, bool withRuns)
{
    json context = json::object();
    for (const auto &[name, item] : survey.context) {
        // The value is already JSON and goes in with its own type; only the table turns it into
        // text.
        context[name] = {{"value", item.value}, {"source", item.source}};
    }
    json warnings = json::array();
    for (const Warning &warning : survey.warnings) {
        warnings.push_back(
            {{"id", warning.id},
             {"message", warning.message},
             {"evidence", {{"source", warning.evidenceSource}, {"value", warning.evidenceValue}}}});
    }
    json programs = json::array();
    for (const ProgramSurvey &program : survey.programs) {
        programs.push_back(programJson(program, withRuns));
    }
    // Each inner pair starts with a string, so the braces make an object and not an array. The
    // lists are moved in, which spares a copy of all the runs; they must not be used after this.
    json document = {
        {"format", "rtsurvey"},
        {"format_version", 1},
        {"tool_version", survey.toolVersion},
        {"command_line", survey.commandLine},
        {"started", survey.started},
        {"finished", survey.finished},
        {"duration_s", number(survey.durationSeconds)},
        {"interrupted", text(survey.interrupted)},
        {"precision_pct", number(survey.precisionPct)},
        {"stopped_by", survey.stoppedBy ? json(toString(*survey.stoppedBy)) : json(nullptr)},
        {"label", text(survey.label)},
        {"context", std::move(context)},
        {"warnings", std::move(warnings)},
        {"programs", std::move(programs)}};
    if (survey.recovered) {
        // Only in a recovered file, so that every other file stays as it was.
        document["recovered"] = true;
        document["last_run_ended"] = text(survey.lastRunEnded);
    }
    if (!survey.resumptions.empty()) {
        // Only in a resumed survey's file, for the same reason.
        json resumptions = json::array();
        for (const Resumption &resumption : survey.resumptions) {
            resumptions.push_back({{"at", resumption.at}, {"gap_s", resumption.gapSeconds}});
        }
        document["resumptions"] = std::move(resumptions);
    }
    if (survey.limit) {
        document["limit"] = limitJson(*survey.limit);
    }
    return document;
}

} // namespace

nlohmann::json toJsonWithoutRuns(const Survey &survey)
{
    return surveyJson(survey, false);
}

nlohmann::json toJson(const Survey &survey)
{
    return surveyJson(survey, true);
}

std::string formatExact(const std::optional<double> &value)
{
    if (!value || !std::isfinite(*value)) {
        return {};
    }
    // The shortest text of a double takes at most 24 characters, as in "-2.2250738585072014e-308",
    // so the buffer is large enough and the result needs no error check.
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, *value);
    // to_chars writes no closing zero byte, so the end of the text has to come from result.ptr.
    return std::string(buffer, result.ptr);
}

std::string csvHeader()
{
    // The order of these names is the order of the fields in csvRecordsOf; the two have to change
    // together.
    return csvRecord({"program", "repetition", "status", "metric", "value", "unit"});
}

std::string csvRecordsOf(std::string_view program, const RunResult &run)
{
    std::string records;
    // A run that measured nothing still gets a record for each metric in the registry, with an
    // empty value, so its status can be seen in the CSV.
    for (const std::string &name : metricNames(program, run.metrics)) {
        const auto found = run.metrics.find(name);
        // The records are joined with nothing in between, so csvRecord has to supply the line end
        // itself.
        records +=
            csvRecord({std::string(program), std::to_string(run.repetition),
                       std::string(toString(run.status)), name,
                       formatExact(found != run.metrics.end() ? found->second : std::nullopt),
                       std::string(unitOf(program, name))});
    }
    return records;
}

std::string toCsv(const Survey &survey)
{
    std::string csv = csvHeader();
    for (const ProgramSurvey &program : survey.programs) {
        for (const RunResult &run : program.runs) {
            csv += csvRecordsOf(program.name, run);
        }
    }
    return csv;
}

namespace {

// The load's line of the header; null when the survey had none, so that an idle
// survey's header is as it always was.
std::optional<std::string> loadText(const Context &context)
{
    const auto found = context.find(std::string(item::kLoad));
    if (found == context.end() || !found->second.value.is_object()) {
        return std::nullopt;
    }
    return loadCommandText(found->second.value);
}

} // namespace

std::string loadCommandText(const json &load)
{
    // This test has to come first: value() below throws on JSON that is not an object.
    if (!load.is_object()) {
        return terminalText(load.dump(-1, ' ', false, json::error_handler_t::replace));
    }
    std::string text;
    // A load without a "command" gives an empty list and so no words.
    for (const json &word : load.value("command", json::array())) {
        text +=
            (text.empty() ? "" : " ") + (word.is_string() ? word.get<std::string>() : word.dump());
    }
    if (const auto cpus = load.find("cpus"); cpus != load.end() && cpus->is_string()) {
        text += " on CPUs " + cpus->get<std::string>();
    }
    // A load that does not say whether it ran to its end counts as one that did.
    if (!load.value("ran_to_end", true)) {
        text += ", ended early";
    }
    // The words and the CPU list are raw up to here and made fit to show once, as a whole. Callers
    // such as formatTable can therefore use the result as it is.
    return terminalText(text);
}

namespace {

// Whether --precision was reached, and what ended the survey when it was not.
std::string precisionText(const Survey &survey)
{
    // The caller must have checked that a precision was asked for, as formatTable does; the value
    // is read without a test.
    const std::string asked = "±" + numberText(*survey.precisionPct) + " %";
    if (survey.stoppedBy == StoppedBy::Precision) {
        return asked + ", reached";
    }
    std::string why = "the survey was stopped";
    // An interruption is looked at before the reason for stopping, so it wins where both are set.
    // A survey that used up its repetitions reads "±5 %, not reached: the repetitions ran out
    // first".
    if (survey.interrupted) {
        why += " by " + terminalText(*survey.interrupted);
    } else if (survey.stoppedBy == StoppedBy::Count) {
        why = "the repetitions ran out first";
    } else if (survey.stoppedBy == StoppedBy::Duration) {
        why = "the duration ran out first";
    }
    return asked + ", not reached: " + why;
}

} // namespace

std::string formatTable(const Survey &survey)
{
    const Context &context = survey.context;
    std::vector<std::vector<std::string>> header;
    if (survey.label) {
        header.push_back({"label", terminalText(*survey.label)});
    }
    const std::vector<std::vector<std::string>> machine{
        {"host", contextText(context, item::kHost, "unknown")},
        {"kernel", contextText(context, item::kKernelRelease, "unknown")},
        {"preemption", contextText(context, item::kPreemption, "unknown")},
        {"CPU", contextText(context, item::kCpuModel, "unknown")},
        {"pinned CPU", contextText(context, item::kPinnedCpu, "none")},
    };
    header.insert(header.end(), machine.begin(), machine.end());
    if (const std::optional<std::string> load = loadText(context)) {
        header.push_back({"load", *load});
    }
    if (survey.precisionPct) {
        header.push_back({"precision", precisionText(survey)});
    }
    std::string table = formatColumns(header, {});
    for (const ProgramSurvey &program : survey.programs) {
        // Over all the samples first: the figure that matters, before the per-run ones.
        const std::string pooled = latencyLine(program);
        // The parts bring their own line ends, and one that does not apply to the program, such as
        // the projection, is empty and leaves no gap.
        table += "\n" + programHeading(program) + pooled + (pooled.empty() ? "" : "per run:\n") +
                 programTable(program) + projectionLine(program) + cpuLatencyTable(program);
    }
    if (survey.limit) {
        table += "\n" + limitVerdict(*survey.limit);
    }
    return table;
}

} // namespace rtsurvey
