// SPDX-License-Identifier: MIT
// The fleet command's options and its run.
#include "commands.h"
#include "distinctfiles.h"
#include "fleet.h"
#include "outputforms.h"
#include "outputstep.h"
#include "terminaltext.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace rtsurvey {

namespace {

// Reads survey files into one ranking of machines and writes it as JSON, CSV and a text table. The
// sort metric is checked first, then the outputs are compared with the inputs and opened, and only
// then are the files read. Without --sort, the metric is chosen from the rows read and they are
// sorted by it. Hosts given as unreachable or failed join the fleet after the ranking. Parsing
// fills one shared options object, which the returned command reads when it runs.
struct FleetOptions {
    std::vector<std::string> inputs;
    std::optional<std::string> sort; // none: the worst-case latency, else the default
    OutputPath csv;
    OutputPath json;
    std::vector<std::string> unreachable;
    std::vector<std::pair<std::string, std::string>> failed;
};

// A sort by a metric that no file has would rank nothing, in silence.
void checkSortFound(const std::vector<FleetRow> &rows, const MetricKey &sort)
{
    const std::string name = toString(sort);
    const bool found = std::any_of(rows.begin(), rows.end(), [&name](const FleetRow &row) {
        // The projected-day value is a field of the row, not looked up in its metrics, so its name
        // needs a test of its own. One row with the metric is enough.
        return row.metrics.count(name) != 0 ||
               (name == kProjectedDayFleetSort && row.projectedDayS.has_value());
    });
    // With no rows there is nothing to rank, so a fleet made only of unreachable or failed hosts
    // passes with any rankable --sort.
    if (!rows.empty() && !found) {
        throw UsageError("--sort: " + name + ": no survey file has this metric");
    }
}

// The metric --sort names (none: the default, until the files choose it), which
// must be one with a better direction to rank machines by.
MetricKey sortKey(const std::optional<std::string> &given)
{
    const std::optional<MetricKey> sort =
        parseMetricKey(given.value_or(std::string(kDefaultFleetSort)));
    if (!sort) {
        // Reading *given relies on kDefaultFleetSort itself being a metric parseMetricKey accepts:
        // only then does a failed parse mean that --sort was given.
        throw UsageError("--sort: \"" + *given +
                         "\" is not a metric the survey knows (PROGRAM.METRIC, such as " +
                         std::string(kDefaultFleetSort) + ")");
    }
    const std::vector<std::string> rankable = rankableMetrics();
    if (std::find(rankable.begin(), rankable.end(), toString(*sort)) == rankable.end()) {
        const std::vector<std::string_view> names(rankable.begin(), rankable.end());
        throw UsageError("--sort: " + toString(*sort) +
                         " has no better direction to rank machines by; the metrics that can "
                         "rank are " +
                         joined(names, ", "));
    }
    return *sort;
}

int runFleet(const FleetOptions &options)
{
    const MetricKey sort = sortKey(options.sort);
    if (options.inputs.empty() && options.unreachable.empty() && options.failed.empty()) {
        throw UsageError("fleet: no survey file or folder given");
    }
    // A folder's survey files are its inputs as much as the files named.
    std::vector<UnreadableFile> unlisted;
    // Folders are expanded first, so an --json naming one of the survey files listed from a given
    // folder is refused as well as one naming a file given directly.
    checkDistinctFiles({{"--csv", options.csv}, {"--json", options.json}},
                       namedInputs(surveyFiles(options.inputs, unlisted)));
    // Opened before any file is read, so a path that cannot be written is a usage error.
    std::optional<OutputFile> csv = openOutput(options.csv, "--csv");
    std::optional<OutputFile> json = openOutput(options.json, "--json");

    Fleet fleet = readFleet(options.inputs, sort);
    if (!options.sort) {
        // The key passed to readFleet was only provisional here. Both the rows' order and
        // fleet.sort must change together, since the outputs are made from the fleet as a whole.
        fleet.sort = defaultFleetSort(fleet.rows);
        sortRows(fleet.rows, fleet.sort);
    } else {
        checkSortFound(fleet.rows, sort);
    }
    fleet.unreachable = options.unreachable;
    for (const auto &[host, error] : options.failed) {
        fleet.failed.push_back({host, error});
    }

    CommandOutputs outputs;
    // The writers hold fleet by reference and run inside writeOutputs below, while it is still
    // alive. A null file marks an option not given, which the output step skips.
    outputs.files.push_back({"--json", json ? &*json : nullptr, [&fleet](OutputFile &file) {
                                 file.write(dumpJson(fleetToJson(fleet)));
                             }});
    outputs.files.push_back({"--csv", csv ? &*csv : nullptr,
                             [&fleet](OutputFile &file) { file.write(fleetToCsv(fleet)); }});
    outputs.table = [&fleet]() { return fleetToText(fleet); };
    // The table goes nowhere, so the files that did not read are said here.
    for (const UnreadableFile &file : fleet.unreadable) {
        outputs.notesWithoutTable += "rtsurvey: unreadable: " + terminalText(file.file) + ": " +
                                     terminalText(file.error) + "\n";
    }
    // A failed output outranks unreadable inputs in the exit status. Unreachable and failed hosts
    // do not change it: a fleet with only those still ends with kExitOk.
    if (writeOutputs(outputs) != kExitOk) {
        return kExitOutputFailed;
    }
    return fleet.unreadable.empty() ? kExitOk : kExitRunFailed;
}

} // namespace

Command addFleetCommand(CLI::App &app)
{
    // Shared because the parser writes into these fields after this function has returned, and the
    // command's closure reads them later still.
    auto options = std::make_shared<FleetOptions>();
    CLI::App *sub =
        app.add_subcommand(std::string(kFleetCommand),
                           "Tabulates survey files, one row a machine, ranked by a metric's p99.");
    sub->add_option("files", options->inputs,
                    "survey files, or folders whose *.json files are read (not fleet.json)");
    sub->add_option(
           "--sort", options->sort,
           "rank by this metric's p99 (of its magnitude for calibration_ppm, its max for " +
               std::string(kWorstCaseFleetSort) +
               "), worst last; a metric with a better direction (default " +
               std::string(kWorstCaseFleetSort) + " where a file has it, else " +
               std::string(kDefaultFleetSort) + ")")
        ->type_name("PROGRAM.METRIC");
    addOutputOption(*sub, "--csv", options->csv,
                    "write the table as CSV; \"-\" for standard output");
    addOutputOption(*sub, "--json", options->json,
                    "write the fleet as JSON; \"-\" for standard output");
    // Without allow_extra_args(false) the option would go on taking words: in "--unreachable hostA
    // b.json" it takes hostA alone and b.json stays a survey file.
    sub->add_option("--unreachable", options->unreachable,
                    "list HOST as not reached (repeatable; the playbook gives these)")
        ->type_name("HOST")
        ->allow_extra_args(false);
    // Each use takes exactly two words, so a reason with spaces must be quoted.
    sub->add_option("--failed", options->failed,
                    "list HOST as reached but not surveyed, with the reason (repeatable)")
        ->type_name("HOST REASON")
        ->allow_extra_args(false);
    return {sub, [options]() { return runFleet(*options); }};
}

} // namespace rtsurvey
