// SPDX-License-Identifier: MIT
// The compare command: reads two or more survey files and compares every further one
// with the first, as a table on standard output and, if asked, as JSON.
#include "commands.h"
#include "compare.h"
#include "distinctfiles.h"
#include "outputforms.h"
#include "outputstep.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace rtsurvey {

namespace {

struct CompareOptions {
    std::vector<std::string> files;
    double alpha = kDefaultAlpha;
    OutputPath json;
};

// Said on standard error when the table, which says them, is not written.
std::string notesWithoutTable(const Comparison &comparison)
{
    std::string notes;
    for (const std::string &line : stoppedNotes(comparison)) {
        notes += "rtsurvey: note: " + line + "\n";
    }
    const bool tooFew =
        std::any_of(comparison.comparisons.begin(), comparison.comparisons.end(),
                    [](const MetricComparison &c) { return c.verdict == Verdict::TooFew; });
    if (tooFew) {
        const std::string fewest = std::to_string(kMinRunsToCompare);
        notes += "rtsurvey: note: too-few means fewer than " + fewest +
                 " completed runs on a side; survey with more repetitions (-n " + fewest +
                 " or more) for a verdict\n";
    }
    return notes;
}

int runCompare(const CompareOptions &options)
{
    checkDistinctFiles({{"--json", options.json}}, namedInputs(options.files));
    std::optional<OutputFile> json = openOutput(options.json, "--json");
    const Comparison comparison = compareSurveys(readSurveys(options.files), options.alpha);
    CommandOutputs outputs;
    outputs.files.push_back({"--json", json ? &*json : nullptr, [&comparison](OutputFile &file) {
                                 file.write(dumpJson(comparisonToJson(comparison)));
                             }});
    outputs.table = [&comparison]() { return comparisonText(comparison); };
    // Standard output holds the file alone, so the notes go to standard error.
    outputs.notesWithoutTable = notesWithoutTable(comparison);
    return writeOutputs(outputs);
}

} // namespace

Command addCompareCommand(CLI::App &app)
{
    auto options = std::make_shared<CompareOptions>();
    CLI::App *sub =
        app.add_subcommand(std::string(kCompareCommand),
                           "Compares survey files: every further file against the first (the "
                           "baseline), metric by metric, with the Mann-Whitney U test.");
    addSurveyFiles(*sub, options->files, "survey files (rtsurvey --json), baseline first", 2);
    sub->add_option("--alpha", options->alpha,
                    "significance level of the verdicts, above 0 and below 1 (default 0.05)")
        ->type_name("LEVEL")
        ->check(numberIn(std::nextafter(0.0, 1.0), std::nextafter(1.0, 0.0),
                         "a number more than 0 and less than 1"));
    addOutputOption(*sub, "--json", options->json,
                    "also write the comparison as JSON to FILE (\"-\": standard output, "
                    "then without the table)");
    return {sub, [options]() { return runCompare(*options); }};
}

} // namespace rtsurvey
