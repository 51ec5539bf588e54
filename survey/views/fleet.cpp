// SPDX-License-Identifier: MIT
// Tabulates many survey files, one row a machine.
#include "fleet.h"

#include "contextitems.h"
#include "latencyprojection.h"
#include "outputforms.h"
#include "stats.h"
#include "surveyfile.h"
#include "syserror.h"
#include "terminaltext.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>

namespace rtsurvey {

namespace {

// Threads that read survey files at once; more gain little on a shared machine.
constexpr std::size_t kMaxReaders = 8;

std::optional<std::string> contextString(const Context &context, std::string_view name)
{
    const auto found = context.find(std::string(name));
    // An item of another JSON type counts as absent, because asking nlohmann's library for a
    // string from a number or object would throw and cost the whole row for one odd field.
    if (found == context.end() || !found->second.value.is_string()) {
        return std::nullopt;
    }
    return found->second.value.get<std::string>();
}

nlohmann::json optionalJson(const std::optional<double> &value)
{
    return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

nlohmann::json optionalJson(const std::optional<std::string> &value)
{
    return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

std::string terminalTextOrDash(const std::optional<std::string> &text)
{
    return text ? terminalText(*text) : std::string("-");
}

// Every metric the survey knows, in the registry's order.
std::vector<std::pair<MetricKey, const MetricInfo *>> knownMetrics()
{
    // The pointers are kept after the loops end, so this relies on metricsOf handing out entries
    // that outlive the call. The order decides the columns of the CSV and the sequence of the
    // extra tables.
    std::vector<std::pair<MetricKey, const MetricInfo *>> metrics;
    for (const std::string_view program : knownPrograms()) {
        for (const MetricInfo &info : metricsOf(program)) {
            metrics.push_back({{std::string(program), std::string(info.name)}, &info});
        }
    }
    return metrics;
}

// The row's statistics of that metric, all null where the row has none.
FleetStats statsOf(const FleetRow &row, const std::string &key)
{
    // The row is only searched, never extended, so that asking for a metric it lacks does not make
    // it look present to otherMetricTables, which tests for the key. The result is a copy because
    // the all-null default has no place in the row to refer to.
    const auto found = row.metrics.find(key);
    return found == row.metrics.end() ? FleetStats{} : found->second;
}

// The count always comes first and the names follow only if there are some: "0" for none, "2 (a,
// b)" for warnings a and b.
std::string warningsCell(const FleetRow &row)
{
    std::string cell = std::to_string(row.warnings.size());
    if (row.warnings.empty()) {
        return cell;
    }
    cell += " (";
    for (std::size_t i = 0; i < row.warnings.size(); ++i) {
        cell += i == 0 ? "" : ", ";
        cell += terminalText(row.warnings[i]);
    }
    cell += ')';
    return cell;
}

void appendStatsCells(std::vector<std::string> &cells, const FleetStats &stats,
                      const MetricInfo &info)
{
    cells.push_back(formatNumber(inDisplayUnit(stats.median, info), info.decimals));
    cells.push_back(formatNumber(inDisplayUnit(stats.p99, info), info.decimals));
    cells.push_back(formatNumber(inDisplayUnit(stats.max, info), info.decimals));
}

std::string csvNumber(const std::optional<double> &value)
{
    // The JSON form is the shortest text that reads back as the same double.
    return value ? nlohmann::json(*value).dump() : std::string();
}

// A metric the fleet ranks by: one of the programs', or the projected day's level.
const MetricInfo *rankedMetric(const MetricKey &key)
{
    // The projected level is not a metric of any program's registry, so it gets an entry of its
    // own here. Being static, it outlives the call and its address can be returned like that of a
    // registry entry. The factor 1e6 turns seconds into microseconds, so 0.00069 shows as 690.
    static const MetricInfo kProjectedDay{"projected_day_s",
                                          "s",
                                          "µs",
                                          1e6,
                                          1,
                                          Better::Lower,
                                          "wake-up latency exceeded once a day, projected"};
    return toString(key) == kProjectedDayFleetSort ? &kProjectedDay
                                                   : findMetric(key.program, key.metric);
}

} // namespace

// The text is split at the first dot, so "a.b.c" gives program "a" and metric "b.c". Both a text
// without a dot and a name nobody knows give nullopt, which means that a key returned from here
// has an entry in rankedMetric.
std::optional<MetricKey> parseMetricKey(std::string_view text)
{
    const std::string_view::size_type dot = text.find('.');
    if (dot == std::string_view::npos) {
        return std::nullopt;
    }
    MetricKey key{std::string(text.substr(0, dot)), std::string(text.substr(dot + 1))};
    if (rankedMetric(key) == nullptr) {
        return std::nullopt;
    }
    return key;
}

// This is the reverse of parseMetricKey, and it builds the same "program.metric" form that
// fleetRow uses for the keys of its maps. The lookups through statsOf depend on the two staying
// alike.
std::string toString(const MetricKey &key)
{
    return key.program + "." + key.metric;
}

std::vector<std::string> rankableMetrics()
{
    std::vector<std::string> names;
    for (const auto &[key, info] : knownMetrics()) {
        // Metrics without a better direction are not offered for ranking, though parseMetricKey
        // accepts them; sorting by one falls back to the order of host and file.
        if (info->better != Better::None) {
            names.push_back(toString(key));
        }
    }
    names.emplace_back(kProjectedDayFleetSort);
    return names;
}

// A survey is boiled down to what the tables need, so readFleet can drop the full document as soon
// as its row is made. Medians and percentiles come from the file's stored summary; only the
// magnitudes are worked out again from the runs.
FleetRow fleetRow(const Survey &survey, std::string file)
{
    FleetRow row;
    row.file = std::move(file);
    row.host = contextString(survey.context, item::kHost);
    row.kernel = contextString(survey.context, item::kKernelRelease);
    row.preemption = contextString(survey.context, item::kPreemption);
    row.interrupted = survey.interrupted;
    for (const Warning &warning : survey.warnings) {
        row.warnings.push_back(warning.id);
    }
    for (const ProgramSurvey &program : survey.programs) {
        // The projection and the level within it can each be missing, and then the row's value
        // stays null. The number is copied out while the projection is still alive.
        if (const std::optional<Projection> projection = latencyProjection(program)) {
            if (const ProjectionLevel *day = periodLevel(*projection, kProjectedDayS)) {
                row.projectedDayS = day->latencyS;
            }
        }
        row.runsNotOk += static_cast<std::size_t>(
            std::count_if(program.runs.begin(), program.runs.end(),
                          [](const RunResult &run) { return run.status != RunStatus::Ok; }));
        for (const auto &[metric, summary] : program.summary) {
            row.metrics[program.name + "." + metric] =
                FleetStats{summary.median, summary.p99, summary.max};
        }
        // The stored summary is of signed values and cannot give the tail of the magnitudes. For
        // runs of -50, 1 and 2 the signed p99 lies near 2, while the value farthest from zero is
        // 50.
        for (const MetricInfo &info : metricsOf(program.name)) {
            if (info.better != Better::SmallerMagnitude) {
                continue;
            }
            std::vector<double> magnitudes;
            for (const RunResult &run : program.runs) {
                const auto found = run.metrics.find(std::string(info.name));
                // The value itself can be null even where the metric's key exists, so all three
                // conditions must hold before it is read. Runs that did not end well are left out
                // here and counted in runsNotOk instead.
                if (run.status == RunStatus::Ok && found != run.metrics.end() && found->second) {
                    magnitudes.push_back(std::fabs(*found->second));
                }
            }
            const std::optional<double> p99 = summarise(std::move(magnitudes)).p99;
            // A program with no usable run has no p99 and gets no entry, which rankingValue later
            // reports as no value and sortRows puts last.
            if (p99) {
                row.magnitudeP99[program.name + "." + std::string(info.name)] = *p99;
            }
        }
    }
    return row;
}

// Which figure ranks a row depends on the metric: the projected level, the p99 of the magnitudes,
// the maximum for the worst case, or else the plain p99. rankingHeading names the figure by the
// same cases, so a change here needs one there.
std::optional<double> rankingValue(const FleetRow &row, const MetricKey &key)
{
    const MetricInfo *info = rankedMetric(key);
    const std::string name = toString(key);
    if (info == nullptr || info->better == Better::None) {
        return std::nullopt;
    }
    // This must come before the lookup through statsOf, because the projected level is kept in its
    // own field and not among the row's metrics.
    if (name == kProjectedDayFleetSort) {
        return row.projectedDayS;
    }
    if (info->better == Better::SmallerMagnitude) {
        const auto found = row.magnitudeP99.find(name);
        return found == row.magnitudeP99.end() ? std::nullopt
                                               : std::optional<double>(found->second);
    }
    // A worst case is ranked by the worst of it, which is the maximum over all samples.
    return name == kWorstCaseFleetSort ? statsOf(row, name).max : statsOf(row, name).p99;
}

MetricKey defaultFleetSort(const std::vector<FleetRow> &rows)
{
    // A single survey with a worst-case latency is enough to rank the whole fleet by it; rows
    // without one then go to the end.
    const bool latency = std::any_of(rows.begin(), rows.end(), [](const FleetRow &row) {
        return statsOf(row, std::string(kWorstCaseFleetSort)).max.has_value();
    });
    // The result is dereferenced without a check, so both default names must be ones that
    // parseMetricKey accepts.
    return *parseMetricKey(latency ? kWorstCaseFleetSort : kDefaultFleetSort);
}

void sortRows(std::vector<FleetRow> &rows, const MetricKey &key)
{
    const auto sortKey = [&key](const FleetRow &row) {
        const std::optional<double> value = rankingValue(row, key);
        return std::make_tuple(!value.has_value(), value.value_or(0.0), std::cref(row.host),
                               std::cref(row.file));
    };
    std::stable_sort(rows.begin(), rows.end(), [&sortKey](const FleetRow &a, const FleetRow &b) {
        return sortKey(a) < sortKey(b);
    });
}

// Arguments keep their order, and a directory is replaced by its files at the place where it was
// named. The name filter applies only inside directories, so a file given by itself is taken
// whatever it is called.
std::vector<std::string> surveyFiles(const std::vector<std::string> &arguments,
                                     std::vector<UnreadableFile> &unreadable)
{
    namespace fs = std::filesystem;
    std::vector<std::string> files;
    for (const std::string &argument : arguments) {
        std::error_code error;
        if (!fs::is_directory(argument, error)) {
            files.push_back(argument); // reading it says what is wrong with it, if anything
            continue;
        }
        std::vector<std::string> names;
        fs::directory_iterator entries(argument, error);
        // The error_code forms are used so that a directory that cannot be read is reported and
        // does not throw. A failed increment ends the loop, and the error is looked at afterwards.
        for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
            const std::string name = entries->path().filename().string();
            std::error_code typeError;
            // Names must be longer than the five characters of ".json". Hidden files, fleet.json
            // and subdirectories are passed over, and the search does not descend. If the type of
            // an entry cannot be found, is_directory returns false and the entry stays in, leaving
            // it to the reader to report.
            if (name.size() > 5 && name.compare(name.size() - 5, 5, ".json") == 0 &&
                name.front() != '.' && name != "fleet.json" && !entries->is_directory(typeError)) {
                names.push_back(name);
            }
        }
        // An error part of the way through drops the names already gathered. The directory is
        // listed as unreadable as a whole, so a partial listing is not mistaken for the full one.
        if (error) {
            unreadable.push_back(
                {argument, describeSystemError("opendir", argument, error.value())});
            continue;
        }
        // A directory iterator gives entries in no particular order, so sorting is what makes the
        // list the same from run to run.
        std::sort(names.begin(), names.end());
        for (const std::string &name : names) {
            files.push_back((fs::path(argument) / name).string());
        }
    }
    return files;
}

// Each argument ends as rows or as entries in the list of unreadable files, so one bad file does
// not stop the rest. Directories that failed to open come first in that list, followed by files in
// the order they were read from the arguments.
Fleet readFleet(const std::vector<std::string> &arguments, const MetricKey &sort)
{
    Fleet fleet;
    fleet.sort = sort;
    const std::vector<std::string> files = surveyFiles(arguments, fleet.unreadable);

    // Parsing and checking the files is nearly all of the time, so a few threads read
    // them at once; each result keeps its file's place, so the outcome is the same.
    std::vector<std::optional<FleetRow>> rows(files.size());
    // Both vectors get their full size before any thread starts. Each thread then writes only to
    // the slots it has claimed, so no lock is needed, and resizing either one while the threads
    // run would break that.
    std::vector<std::string> errors(files.size());
    std::atomic<std::size_t> next{0};
    const auto work = [&]() {
        // The atomic increment hands every index to exactly one thread, so a thread that gets
        // quick files simply takes more of them. Each thread stops when it draws an index past the
        // end.
        for (std::size_t i = next++; i < files.size(); i = next++) {
            // The catch has to be inside the thread's own function, since an exception that leaves
            // a std::thread ends the whole process.
            try {
                rows[i] = fleetRow(readSurveyFile(files[i]), files[i]);
            } catch (const std::exception &e) {
                // The reader's text starts with the file name, which the listing gives.
                errors[i] = e.what();
                const std::string prefix = files[i] + ": ";
                // With the file a.json, an error text of "a.json: no such file" is stored as "no
                // such file", because missingText prints the name itself. Text that does not start
                // with the prefix is kept whole.
                if (errors[i].compare(0, prefix.size(), prefix) == 0) {
                    errors[i].erase(0, prefix.size());
                }
            }
        }
    };
    // hardware_concurrency may return 0 when the number is unknown, hence the floor of 1. Three
    // files on 16 cores give 3, and the calling thread is one of them, so the loop below starts
    // only two more. With no files nothing is started and work returns at once.
    const std::size_t threads = std::min<std::size_t>(
        {kMaxReaders, std::max(1U, std::thread::hardware_concurrency()), files.size()});
    std::vector<std::thread> readers;
    for (std::size_t t = 1; t < threads; ++t) {
        readers.emplace_back(work);
    }
    work();
    // All readers must be joined before the results are looked at. The joins also make the writes
    // of the other threads visible here, and destroying a thread that is still joinable would end
    // the process.
    for (std::thread &reader : readers) {
        reader.join();
    }

    for (std::size_t i = 0; i < files.size(); ++i) {
        if (rows[i]) {
            fleet.rows.push_back(std::move(*rows[i]));
        } else {
            fleet.unreadable.push_back({files[i], std::move(errors[i])});
        }
    }
    // Until this point the rows are in file order. The text functions number rows by position, so
    // the rank they print is right only because of this sort.
    sortRows(fleet.rows, sort);
    return fleet;
}

// Missing fields are written as null so that each row has the same keys, except for the projected
// day, which is added only where there is one. Values keep the unit of the survey file, and the
// rows keep the fleet's order.
nlohmann::json fleetToJson(const Fleet &fleet)
{
    nlohmann::json rows = nlohmann::json::array();
    for (const FleetRow &row : fleet.rows) {
        nlohmann::json metrics = nlohmann::json::object();
        for (const auto &[name, stats] : row.metrics) {
            metrics[name] = {{"median", optionalJson(stats.median)},
                             {"p99", optionalJson(stats.p99)},
                             {"max", optionalJson(stats.max)}};
        }
        rows.push_back({{"file", row.file},
                        {"host", optionalJson(row.host)},
                        {"kernel", optionalJson(row.kernel)},
                        {"preemption", optionalJson(row.preemption)},
                        {"warnings", row.warnings},
                        {"runs_not_ok", row.runsNotOk},
                        {"interrupted", optionalJson(row.interrupted)},
                        {"metrics", std::move(metrics)}});
        if (row.projectedDayS) {
            rows.back()["projected_day_s"] = *row.projectedDayS;
        }
    }
    nlohmann::json unreadable = nlohmann::json::array();
    for (const UnreadableFile &file : fleet.unreadable) {
        unreadable.push_back({{"file", file.file}, {"error", file.error}});
    }
    nlohmann::json failed = nlohmann::json::array();
    for (const FailedHost &host : fleet.failed) {
        failed.push_back({{"host", host.host}, {"error", host.error}});
    }
    return {{"format", "rtsurvey-fleet"},
            {"format_version", 1},
            {"tool_version", std::string(toolVersion())},
            {"sort", toString(fleet.sort)},
            {"rows", std::move(rows)},
            {"unreadable", std::move(unreadable)},
            {"unreachable", fleet.unreachable},
            {"failed", std::move(failed)}};
}

std::string fleetToCsv(const Fleet &fleet)
{
    // The columns come from the registry and not from the surveys at hand, so two fleets give the
    // same heading even if they ran different programs. The heading and the rows both walk this
    // one list, three columns a metric in the order median, p99, max, and must go on doing so to
    // stay aligned.
    const auto metrics = knownMetrics();
    std::vector<std::string> heading{"file",        "host",           "kernel",  "preemption",
                                     "runs_not_ok", "warnings_count", "warnings"};
    for (const auto &metric : metrics) {
        const std::string name = toString(metric.first);
        for (const char *stat : {".median", ".p99", ".max"}) {
            heading.push_back(name + stat);
        }
    }
    std::string text = csvRecord(heading);
    for (const FleetRow &row : fleet.rows) {
        // The identifiers are joined with spaces into one field, so that the number of columns
        // does not depend on how many warnings a survey has.
        std::string warnings;
        for (const std::string &id : row.warnings) {
            warnings += (warnings.empty() ? "" : " ") + id;
        }
        std::vector<std::string> fields{row.file,
                                        row.host.value_or(""),
                                        row.kernel.value_or(""),
                                        row.preemption.value_or(""),
                                        std::to_string(row.runsNotOk),
                                        std::to_string(row.warnings.size()),
                                        warnings};
        for (const auto &metric : metrics) {
            const FleetStats stats = statsOf(row, toString(metric.first));
            fields.push_back(csvNumber(stats.median));
            fields.push_back(csvNumber(stats.p99));
            fields.push_back(csvNumber(stats.max));
        }
        text += csvRecord(fields);
    }
    return text;
}

namespace {

// What the ranking is by, as its heading says it.
std::string rankingHeading(const Fleet &fleet, const MetricInfo &sortInfo)
{
    const std::string sortName = toString(fleet.sort);
    const std::string unit = " (" + std::string(sortInfo.displayUnit) + ")";
    std::string text =
        std::to_string(fleet.rows.size()) + (fleet.rows.size() == 1 ? " survey" : " surveys");
    // Such a metric gives no ranking value for any row, so sortRows has ordered them by host and
    // then file, and the heading says so.
    if (sortInfo.better == Better::None) {
        return text + ", by host, with " + sortName + unit + "\n\n"; // nothing to rank by
    }
    // The word must name the figure that rankingValue used. The projected level is a single number
    // and not a statistic of several, so nothing is added to its name.
    const char *figure = sortInfo.better == Better::SmallerMagnitude ? " p99 of magnitude"
                         : sortName == kWorstCaseFleetSort           ? " max"
                         : sortName == kProjectedDayFleetSort        ? ""
                                                                     : " p99";
    return text + ", ranked by " + sortName + figure + unit + ", worst last\n\n";
}

// The ranking table: a row a survey, in rank order.
std::string rankingTable(const Fleet &fleet, const MetricInfo &sortInfo)
{
    const std::string sortName = toString(fleet.sort);
    const bool byMagnitude = sortInfo.better == Better::SmallerMagnitude;
    std::vector<std::string> heading{"#",          "host",   "file", "kernel",
                                     "preemption", "median", "p99",  "max"};
    std::vector<Align> align{Align::Right, Align::Left,  Align::Left,  Align::Left,
                             Align::Left,  Align::Right, Align::Right, Align::Right};
    // Each optional column is added in three places, to the heading, to the alignment and to every
    // line, under the same condition and in the same order. Changing one place alone would shift
    // the cells under the wrong headings.
    if (byMagnitude) {
        heading.emplace_back("magnitude p99"); // what the rows are ranked by
        align.push_back(Align::Right);
    }
    // Only where a survey has one, so that a fleet without reads as before.
    const bool anyDay = std::any_of(fleet.rows.begin(), fleet.rows.end(), [](const FleetRow &row) {
        return row.projectedDayS.has_value();
    });
    // Whether the column exists is decided for the whole fleet, not row by row, so a survey
    // without a projection still gets a cell in it and the later columns stay in line.
    if (anyDay) {
        heading.emplace_back("day (µs)"); // the level projected once a day
        align.push_back(Align::Right);
    }
    // Only where a survey was stopped, so that a fleet of whole surveys reads as before.
    const bool anyStopped =
        std::any_of(fleet.rows.begin(), fleet.rows.end(),
                    [](const FleetRow &row) { return row.interrupted.has_value(); });
    if (anyStopped) {
        heading.emplace_back("stopped");
        align.push_back(Align::Left);
    }
    heading.insert(heading.end(), {"not ok", "warnings"});
    align.insert(align.end(), {Align::Right, Align::Left});
    std::vector<std::vector<std::string>> cells{heading};
    for (std::size_t i = 0; i < fleet.rows.size(); ++i) {
        const FleetRow &row = fleet.rows[i];
        std::vector<std::string> line{std::to_string(i + 1), terminalTextOrDash(row.host),
                                      terminalText(row.file), terminalTextOrDash(row.kernel),
                                      terminalTextOrDash(row.preemption)};
        appendStatsCells(line, statsOf(row, sortName), sortInfo);
        if (byMagnitude) {
            line.push_back(formatNumber(inDisplayUnit(rankingValue(row, fleet.sort), sortInfo),
                                        sortInfo.decimals));
        }
        if (anyDay) {
            // The heading names µs outright, so this metric's display unit has to be µs for the
            // numbers to fit it. The pointer is used unchecked and relies on cyclictest having
            // this metric in the registry.
            const MetricInfo &latency = *findMetric("cyclictest", "latency_max_s");
            line.push_back(formatNumber(inDisplayUnit(row.projectedDayS, latency), 0));
        }
        if (anyStopped) {
            line.push_back(terminalTextOrDash(row.interrupted));
        }
        line.push_back(std::to_string(row.runsNotOk));
        line.push_back(warningsCell(row));
        cells.push_back(std::move(line));
    }
    return formatColumns(cells, align);
}

// A table for each other metric some survey has, in the ranking's order.
std::string otherMetricTables(const Fleet &fleet)
{
    const std::string sortName = toString(fleet.sort);
    std::string text;
    for (const auto &[key, info] : knownMetrics()) {
        const std::string name = toString(key);
        // The metric ranked by is skipped because the ranking table already shows it. For the
        // rest, one survey with the key is enough for a table, in which surveys without it still
        // have a row, so the numbers in the first column match those of the ranking.
        const bool shown = name != sortName && std::any_of(fleet.rows.begin(), fleet.rows.end(),
                                                           [&name](const FleetRow &row) {
                                                               return row.metrics.count(name) != 0;
                                                           });
        if (!shown) {
            continue;
        }
        text += "\n" + name + " (" + std::string(info->displayUnit) + ")\n";
        std::vector<std::vector<std::string>> metricCells{
            {"#", "host", "file", "median", "p99", "max"}};
        for (std::size_t i = 0; i < fleet.rows.size(); ++i) {
            const FleetRow &row = fleet.rows[i];
            // The file as well: two files of one host name are told apart by it.
            std::vector<std::string> line{std::to_string(i + 1), terminalTextOrDash(row.host),
                                          terminalText(row.file)};
            appendStatsCells(line, statsOf(row, name), *info);
            metricCells.push_back(std::move(line));
        }
        text += formatColumns(metricCells, {Align::Right, Align::Left, Align::Left, Align::Right,
                                            Align::Right, Align::Right});
    }
    return text;
}

// The hosts and files that gave no survey, and why.
std::string missingText(const Fleet &fleet)
{
    std::string text;
    // The blank line sets this list apart from the tables above and is left out when there is
    // nothing to list, so a complete fleet ends with its last table.
    if (!fleet.unreachable.empty() || !fleet.failed.empty() || !fleet.unreadable.empty()) {
        text += '\n';
    }
    for (const std::string &host : fleet.unreachable) {
        text += "unreachable: " + terminalText(host) + '\n';
    }
    for (const FailedHost &host : fleet.failed) {
        text += "failed: " + terminalText(host.host) + ": " + terminalText(host.error) + '\n';
    }
    for (const UnreadableFile &file : fleet.unreadable) {
        text += "unreadable: " + terminalText(file.file) + ": " + terminalText(file.error) + '\n';
    }
    return text;
}

} // namespace

std::string fleetToText(const Fleet &fleet)
{
    const MetricInfo *sortInfo = rankedMetric(fleet.sort);
    std::string text;
    // A fleet without rows still goes on to the list of what is missing, which is where the
    // reasons are. A sort key that rankedMetric does not know prints no tables, since there would
    // be no unit or decimals to show the figures with.
    if (fleet.rows.empty()) {
        text += "no survey file to tabulate\n";
    } else if (sortInfo != nullptr) {
        text += rankingHeading(fleet, *sortInfo) + rankingTable(fleet, *sortInfo) +
                otherMetricTables(fleet);
    }
    return text + missingText(fleet);
}

} // namespace rtsurvey
