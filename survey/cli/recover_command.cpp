// SPDX-License-Identifier: MIT
// The recover command: the survey file of a survey that died, made from its journal
// as the survey makes its files at its end; the journal is left in place.
#include "adapters.h"
#include "commands.h"
#include "contextitems.h"
#include "distinctfiles.h"
#include "journal.h"
#include "runner.h"
#include "runstore.h"
#include "survey_end.h"
#include "temporaryfile.h"
#include "warnings.h"

#include <CLI/CLI.hpp>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace rtsurvey {

namespace {

// Rebuilds a survey's files from its journal in one reading. runRecover settles and checks the
// file names, then readRecovered fills one Recovered through callbacks: the header makes the run
// store, each run adds to it, and the end record says how the survey stopped. After that come the
// warnings and the summaries, then the writing of the files and the picture. The order matters:
// the run callback uses the store that the header callback made, and the drawing takes the survey
// away, so it comes last.
struct RecoverOptions {
    std::string journal;
    OutputPath json;
    OutputPath csv;
    OutputPath plot;
};

// What the journal tells beyond its runs' tallies.
struct Recovered {
    Survey survey;
    // Empty until the header is read, as the store is made from the programs' names.
    std::optional<RunStore> store;
    SurveyRuns runs;           // the programs' names, and what their runs told of SCHED_FIFO
    SchedFifoRecord schedFifo; // as the runs tell it, run by run
    RunObservations seen;
};

// Reads the journal once, tallying its runs and making their texts for the files
// asked for; an error names the line.
void readRecovered(Recovered &recovered, Journal &journal, bool json, bool csv)
{
    JournalVisitor visit;
    visit.header = [&](Survey &&start, const nlohmann::json &options) {
        recovered.survey = std::move(start);
        // latency-missed allows each thread's start at the survey's interval, as it did.
        if (const auto interval = options.find("latency_interval_us");
            interval != options.end() && interval->is_number_integer()) {
            // Without an integer there, seen keeps the interval it was made with.
            recovered.seen.latencyIntervalUs = interval->get<int>();
        }
        std::vector<std::string> names;
        for (const ProgramSurvey &program : recovered.survey.programs) {
            names.push_back(program.name);
        }
        // runs gets the names alone, in the header's order; the full entries stay in
        // survey.programs, where the callbacks below look them up.
        for (const ProgramSurvey &program : recovered.survey.programs) {
            ProgramSurvey named;
            named.name = program.name;
            recovered.runs.programs.push_back(std::move(named));
        }
        recovered.store.emplace(std::move(names), journal);
        // Set before a run is counted: the journal is read once, so a text not asked for by then
        // would be missed.
        recovered.store->keepTexts(json, csv, temporaryFolder());
    };
    visit.run = [&](std::size_t p, RunResult &&run, const RunTimes &times,
                    std::string_view runJson) {
        recovered.store->count(p, run, runJson);
        noteSchedFifo(recovered.schedFifo, adapterOf(recovered.survey.programs.at(p).name), run);
        recovered.seen.add(run);
        // Written over at each run, so the last one read stands; floor drops the part of a second,
        // so 1000.9 is told as second 1000.
        recovered.survey.lastRunEnded =
            isoUtcText(static_cast<std::int64_t>(std::floor(times.endedUnixS)));
    };
    // When no end is told, these fields stay as the header left them; a program the end record
    // does not name keeps its version too.
    visit.end = [&](const JournalEnd &end) {
        recovered.survey.interrupted = end.signal;
        recovered.survey.stoppedBy = end.stoppedBy;
        for (ProgramSurvey &program : recovered.survey.programs) {
            if (const auto found = end.versions.find(program.name); found != end.versions.end()) {
                program.version = found->second;
            }
        }
    };
    // A note and not an error, so that the runs before the cut line can still be recovered.
    visit.cutShort = [&journal](std::size_t line) {
        std::fprintf(stderr,
                     "rtsurvey: note: %s: line %zu is cut short (the survey died while writing "
                     "it): dropped\n",
                     journal.name().c_str(), line);
    };
    try {
        readJournal(journal.fd(), journal.name(), visit);
    } catch (const JournalReadError &e) {
        throw UsageError(e.what());
    }
    // Taken after the reading, when every run has been noted.
    recovered.runs.schedFifoPermitted = recovered.schedFifo.permitted;
    recovered.runs.schedFifoRefused = refusedPrograms(recovered.schedFifo);
}

// The survey file's name: --json's, else the journal's without ".journal".
OutputPath jsonPathOf(const RecoverOptions &options)
{
    if (options.json) {
        return options.json;
    }
    const std::string &path = options.journal;
    // The length test also keeps the subtraction below from wrapping round, and refuses a path
    // that is the suffix alone, which would leave no name. "a.json.journal" has 14 characters, 8
    // of them the suffix, and gives "a.json".
    const std::size_t suffix = kJournalSuffix.size();
    if (path.size() <= suffix || path.compare(path.size() - suffix, suffix, kJournalSuffix) != 0) {
        throw UsageError("the journal \"" + path + "\" has no name ending in " +
                         std::string(kJournalSuffix) + ": name the survey file with --json");
    }
    return path.substr(0, path.size() - suffix);
}

int runRecover(const RecoverOptions &options)
{
    const OutputPath jsonPath = jsonPathOf(options);
    // The journal counts as an input here, so that no output is written over it.
    checkDistinctFiles({{options.json ? "--json" : "the survey file", jsonPath},
                        {"--csv", options.csv},
                        {"--plot", options.plot}},
                       namedInputs({options.journal}, "the journal"));
    if (options.plot) {
        checkPicture(*options.plot, "--plot");
    }
    // Declared before recovered, whose store is given this journal, so that it is destroyed after
    // the store.
    Journal journal = [&options]() {
        try {
            return Journal::existing(options.journal);
        } catch (const JournalReadError &e) {
            throw UsageError(e.what());
        }
    }();
    Recovered recovered;
    readRecovered(recovered, journal, jsonPath.has_value(), options.csv.has_value());
    Survey &survey = recovered.survey;
    survey.recovered = true;
    // The end is that of the last journaled run, not the time of the recovery; a journal without
    // runs ends when it started.
    survey.finished = survey.lastRunEnded.value_or(survey.started);
    const std::optional<bool> permitted = recovered.runs.schedFifoPermitted;
    // Null when no run told whether SCHED_FIFO was permitted. It is set before assessContext,
    // which reads the context.
    survey.context[std::string(item::kSchedFifoPermitted)] = ContextItem{
        permitted ? nlohmann::json(*permitted) : nlohmann::json(nullptr), "fifoprobe runs"};
    // The warnings the survey's end gives, over the context and over the runs.
    survey.warnings = assessContext(survey.context, surveyedPrograms(recovered.runs));
    for (Warning &warning : assessRuns(recovered.seen)) {
        survey.warnings.push_back(std::move(warning));
    }
    // Moved out first, because the call takes the survey and its programs as separate arguments.
    std::vector<ProgramSurvey> programs = std::move(survey.programs);
    summarisePrograms(survey, std::move(programs), *recovered.store);

    // Opened this late so that a journal that cannot be read throws before any output is touched.
    std::optional<OutputFile> json = openOutput(jsonPath, "--json");
    std::optional<OutputFile> csv = openOutput(options.csv, "--csv");
    // A null pointer stands for a file that was not asked for.
    const int written = writeSurveyOutputs(survey, json ? &*json : nullptr, csv ? &*csv : nullptr,
                                           *recovered.store);
    // Drawn even when the writing failed, but the writing's exit code then goes first.
    const int drawn = drawSurveyPicture(std::move(survey), options.plot);
    return written != kExitOk ? written : drawn;
}

} // namespace

Command addRecoverCommand(CLI::App &app)
{
    // Shared, because the options must outlive this function: the parser fills them later, and the
    // returned command reads them after that.
    auto options = std::make_shared<RecoverOptions>();
    CLI::App *sub = app.add_subcommand(
        std::string(kRecoverCommand),
        "Writes the survey file of a survey that was stopped or died, from its journal "
        "(which is left in place).");
    sub->add_option("journal", options->journal, "the survey's journal (FILE.journal)")
        ->required()
        ->type_name("JOURNAL");
    addOutputOption(*sub, "--json", options->json,
                    "write the survey file here (default: the journal's name without .journal)");
    addOutputOption(*sub, "--csv", options->csv, "write every sample, one a row");
    addOutputOption(*sub, "--plot", options->plot,
                    "also draw the distributions to this .svg or .png");
    return {sub, [options]() { return runRecover(*options); }};
}

} // namespace rtsurvey
