// SPDX-License-Identifier: MIT
// Tabulates many survey files, one row a machine.
#ifndef RTC_SURVEY_FLEET_H
#define RTC_SURVEY_FLEET_H

#include "model.h"

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rtsurvey {

// A metric of a program, named on the command line and in the fleet file as
// "PROGRAM.METRIC" ("fifoprobe.threaded_s").
struct MetricKey {
    std::string program;
    std::string metric;
};
inline constexpr std::string_view kDefaultFleetSort = "fifoprobe.threaded_s";
// The worst-case wake-up latency: without --sort, the fleet is ranked by it when a
// file has it, by its largest value (the maximum over all samples), not a p99.
inline constexpr std::string_view kWorstCaseFleetSort = "cyclictest.latency_max_s";
// The latency projected to be exceeded once a day (latencyprojection.h): a key to rank
// by, though no run measures it.
inline constexpr std::string_view kProjectedDayFleetSort = "cyclictest.projected_day_s";

// The metric a "PROGRAM.METRIC" text names (or kProjectedDayFleetSort), or nullopt when
// the program or the metric is not one the survey knows.
std::optional<MetricKey> parseMetricKey(std::string_view text);
std::string toString(const MetricKey &key);

// The metrics the fleet can rank by: those with a better direction, in the
// registry's order, as "PROGRAM.METRIC".
std::vector<std::string> rankableMetrics();

// The part of a metric's summary the fleet shows.
struct FleetStats {
    std::optional<double> median, p99, max;
};

// One survey file.
struct FleetRow {
    std::string file;                          // the path as given or found in a folder
    std::optional<std::string> host;           // null where the file's context has none
    std::optional<std::string> kernel;         // the kernel release
    std::optional<std::string> preemption;     // "PREEMPT_RT", ..., or null
    std::vector<std::string> warnings;         // the warnings' ids, in the file's order
    std::size_t runsNotOk = 0;                 // runs whose status is not "ok"
    std::optional<std::string> interrupted;    // the signal that stopped the survey early
    std::map<std::string, FleetStats> metrics; // by "PROGRAM.METRIC", from the summaries
    // By "PROGRAM.METRIC", for a metric whose better is the smaller magnitude: the
    // p99 of its values' magnitudes, which the fleet ranks it by.
    std::map<std::string, double> magnitudeP99;
    // cyclictest's level exceeded once a day, in seconds; null where not projected.
    std::optional<double> projectedDayS;
};

struct UnreadableFile {
    std::string file;
    std::string error;
};

// A host the playbook reached but got no survey file from.
struct FailedHost {
    std::string host;
    std::string error;
};

struct Fleet {
    MetricKey sort;
    std::vector<FleetRow> rows; // in table order: best first, worst last
    std::vector<UnreadableFile> unreadable;
    std::vector<std::string> unreachable; // hosts that could not be reached
    std::vector<FailedHost> failed;
};

// The row of one survey.
FleetRow fleetRow(const Survey &survey, std::string file);

// The figure a row is ranked by for a metric: its p99 for a lower-is-better metric
// (its max for the worst-case latency), the p99 of its magnitudes for a
// smaller-magnitude one; nullopt where the row has none, or the metric has no better
// direction.
std::optional<double> rankingValue(const FleetRow &row, const MetricKey &key);

// The ranking used without --sort: the worst-case latency when a row has it, else
// kDefaultFleetSort.
MetricKey defaultFleetSort(const std::vector<FleetRow> &rows);

// Orders the rows by rankingValue, best (lowest) first and worst last; rows without
// one come after every row with one. Ties go by host, then by file.
void sortRows(std::vector<FleetRow> &rows, const MetricKey &key);

// The survey files the arguments name: a file stands for itself; a folder for its
// *.json files, sorted by name, not recursively, without hidden files and without
// the fleet's own fleet.json. A folder that cannot be listed is added to unreadable.
std::vector<std::string> surveyFiles(const std::vector<std::string> &arguments,
                                     std::vector<UnreadableFile> &unreadable);

// Reads every file the arguments name into a sorted fleet; a file that does not
// read is listed in unreadable with the reason, and the rest are still tabulated.
Fleet readFleet(const std::vector<std::string> &arguments, const MetricKey &sort);

// The fleet file: format "rtsurvey-fleet", format_version 1 (docs/survey-json.md).
nlohmann::json fleetToJson(const Fleet &fleet);
// One record per row, every known metric's median, p99 and max in the files' units.
std::string fleetToCsv(const Fleet &fleet);
// The text a person reads: the ranking (with a column "stopped" when a survey was
// stopped early), then one table per metric, then the hosts and files that gave no row.
std::string fleetToText(const Fleet &fleet);

} // namespace rtsurvey

#endif
