// SPDX-License-Identifier: MIT
// The survey command, step by step: its options checked, the plan, the runs (with the
// load and the progress display), the survey assembled, its files and table written,
// its picture drawn, and the exit status.
#include "activity.h"
#include "commands.h"
#include "context.h"
#include "contextitems.h"
#include "cpuchecks.h"
#include "cpulist.h"
#include "cyclictest.h"
#include "interruption.h"
#include "load.h"
#include "outputstep.h"
#include "privilege.h"
#include "progress.h"
#include "runner.h"
#include "runstore.h"
#include "survey_checks.h"
#include "survey_options.h"
#include "surveyoutput.h"
#include "surveystream.h"
#include "tally.h"
#include "temporaryfile.h"
#include "warnings.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace rtsurvey {

namespace {

// How long the load runs before the first run.
constexpr int kLoadStartMs = 500;

std::string isoUtcNow()
{
    return isoUtcText(static_cast<std::int64_t>(std::time(nullptr)));
}

// Each run's text for the files is kept beside the file it is for, as it is made;
// a folder that cannot hold it is found before the first run.
RunStore storeFor(const std::vector<std::string> &programs, const std::optional<OutputFile> &json,
                  const std::optional<OutputFile> &csv)
{
    const auto folder = [](const std::optional<OutputFile> &file) -> std::optional<std::string> {
        if (!file) {
            return std::nullopt;
        }
        const std::string own = file->temporaryFolder();
        return own.empty() ? temporaryFolder() : own;
    };
    try {
        return RunStore(programs, folder(json), folder(csv));
    } catch (const std::runtime_error &e) {
        throw UsageError(std::string("the runs' text cannot be kept for the files (beside each "
                                     "file; for standard output in $TMPDIR, else /var/tmp): ") +
                         e.what());
    }
}

// What the survey writes into as it runs: its two files, opened before the first run,
// the runs' text kept for them, and cyclictest's file for each run's figures.
struct SurveyFiles {
    SurveyFiles(const SurveyOptions &options, const CheckedSurvey &checked)
        : json(openOutput(options.json, "--json")), csv(openOutput(options.csv, "--csv")),
          store(storeFor(checked.programs, json, csv))
    {
        if (checked.cyclictest) {
            latency.emplace();
        }
    }

    // A file on standard output is often read together with standard error (on a
    // terminal, through 2>&1): then only the file and errors are written, and the
    // table, the warnings (which the file holds) and the progress display are left out.
    bool standardOutputTaken() const
    {
        return (json && json->isStandardOutput()) || (csv && csv->isStandardOutput());
    }

    std::optional<OutputFile> json;
    std::optional<OutputFile> csv;
    RunStore store;
    std::optional<LatencyRunFile> latency;
};

std::optional<double> kernelTscHzOf(const Context &context)
{
    const auto found = context.find(std::string(item::kKernelTscHz));
    if (found == context.end() || !found->second.value.is_number()) {
        return std::nullopt;
    }
    return found->second.value.get<double>();
}

SurveyPlan planSurvey(const SurveyOptions &options, const CheckedSurvey &checked,
                      const Context &context, const SurveyFiles &files)
{
    SurveyPlan plan;
    plan.programs = checked.programs;
    plan.executables = checked.executables;
    plan.repetitions = options.repetitions;
    if (!options.repetitions && !options.durationSeconds) {
        plan.repetitions = kDefaultRepetitions;
    }
    plan.durationSeconds = options.durationSeconds;
    if (options.count) {
        plan.argument = std::to_string(*options.count);
    }
    plan.cpu = options.cpu;
    plan.timeoutSeconds = options.timeoutSeconds;
    plan.kernelTscHz = kernelTscHzOf(context);
    if (checked.cyclictest) {
        plan.latency = LatencyPlan{*checked.cyclictest, options.latency,
                                   checked.latencyCpus ? latencyCpus(*checked.latencyCpus)
                                                       : latencyCpus(options.cpu),
                                   files.latency->path()};
    }
    return plan;
}

// The load's output goes beside the survey's first regular file, or nowhere.
std::optional<std::string> loadLog(const SurveyOptions &options)
{
    std::vector<std::string> outputs;
    for (const auto *output : {&options.json, &options.csv, &options.plot}) {
        if (*output) {
            outputs.push_back(**output);
        }
    }
    return loadLogFor(outputs);
}

// What the machine did during each run: the kernel's counters read as it starts and
// as it ends, and what they show gathered for the warnings.
struct ActivityWatch {
    std::vector<int> loadCpus; // empty without a load
    std::vector<int> smiCpus;  // where the SMI count is read
    MachineCounters before;
    RunObservations seen;
};

RunHooks surveyHooks(Progress &progress, const SurveyPlan &plan, std::optional<RunningLoad> &load,
                     RunStore &store, ActivityWatch &watch)
{
    RunHooks hooks;
    hooks.starting = [&progress, &watch](std::size_t done, std::optional<std::size_t> total,
                                         std::string_view program) {
        progress.show(done, total, program);
        watch.before = readMachineCounters("/", watch.smiCpus);
    };
    hooks.schedFifoRefused = [&progress, &plan](std::string_view program,
                                                const RunResult &refused) {
        progress.clear();
        const auto at = std::find(plan.programs.begin(), plan.programs.end(), program);
        const std::string &executable =
            plan.executables[static_cast<std::size_t>(std::distance(plan.programs.begin(), at))];
        const std::string text = schedFifoRefusalText(program, refused.error, executable);
        std::fputs(text.c_str(), stderr);
    };
    hooks.finished = [&load, &watch](RunResult &run) {
        if (load) {
            run.loadRunning = load->running();
        }
        if (run.wallSeconds) {
            run.activity = activityBetween(watch.before, readMachineCounters("/", watch.smiCpus),
                                           *run.wallSeconds, watch.loadCpus);
        }
        watch.seen.add(run);
    };
    hooks.record = [&store](std::size_t program, const RunResult &run) {
        return store.add(program, run);
    };
    return hooks;
}

struct MadeRuns {
    SurveyRuns runs;
    std::optional<LoadRecord> load; // none when no load ran
    RunObservations seen;
};

// The runs, under the load when one is asked for. The load is started last, so that
// nothing before is slowed by it, and stopped as soon as the runs end, however they
// end: the files and the picture are made without it.
MadeRuns makeRuns(const SurveyPlan &plan, const SurveyOptions &options,
                  const std::optional<LoadPlan> &loadPlan, SurveyFiles &files)
{
    std::optional<RunningLoad> load;
    if (loadPlan) {
        load.emplace(*loadPlan, loadLog(options));
        // Its workers under way before the first run is made; a stop signal cuts it short.
        pollfd stop{interruption::stopFd(), POLLIN, 0};
        poll(&stop, 1, kLoadStartMs);
    }
    MadeRuns made;
    ActivityWatch watch;
    if (loadPlan) {
        watch.loadCpus = loadPlan->cpus;
    }
    // SMIs stop every CPU at once: one CPU's count tells them all.
    watch.smiCpus = {plan.cpu.value_or(0)};
    {
        Progress progress(!options.quiet && !files.standardOutputTaken() &&
                              isatty(STDERR_FILENO) != 0,
                          options.durationSeconds);
        made.runs = runSurvey(plan, surveyHooks(progress, plan, load, files.store, watch));
    }
    made.seen = watch.seen;
    if (load) {
        made.load = load->stop();
    }
    return made;
}

// What the survey knows of the machine and the run beside the programs' runs, and
// the warnings over it all.
void completeContext(Survey &survey, const SurveyOptions &options,
                     const std::optional<LoadPlan> &loadPlan, const MadeRuns &made)
{
    survey.context[std::string(item::kLoad)] =
        made.load ? ContextItem{toJson(*made.load), loadPlan->option}
                  : ContextItem{nullptr, "--load, --load-command"};
    survey.finished = isoUtcNow();
    survey.durationSeconds = options.durationSeconds;
    if (interruption::stopRequested()) {
        survey.interrupted = interruption::signalName(interruption::stopSignal());
    }
    survey.context[std::string(item::kPinnedCpu)] =
        ContextItem{options.cpu ? nlohmann::json(*options.cpu) : nlohmann::json(nullptr), "--cpu"};
    survey.context[std::string(item::kSchedFifoPermitted)] =
        ContextItem{made.runs.schedFifoPermitted ? nlohmann::json(*made.runs.schedFifoPermitted)
                                                 : nlohmann::json(nullptr),
                    "fifoprobe runs"};
    survey.warnings = assessContext(survey.context, surveyedPrograms(made.runs));
    for (Warning &warning : assessRuns(made.seen)) {
        survey.warnings.push_back(std::move(warning));
    }
}

// How cyclictest's runs were made, for compare to show where two surveys differ:
// the CPUs it measured, its threads' priority and policy; null when not surveyed.
void recordLatencyRun(Context &context, const SurveyPlan &plan)
{
    nlohmann::json cpus = nullptr;
    nlohmann::json priority = nullptr;
    nlohmann::json policy = nullptr;
    if (plan.latency) {
        const LatencyCpus &measured = plan.latency->cpus;
        cpus = measured.pinned ? std::vector<int>{*measured.pinned}
                               : parseCpuList(measured.list).value_or(std::vector<int>{});
        priority = plan.latency->settings.priority;
        policy = plan.latency->settings.policy;
    }
    context[std::string(item::kLatencyCpus)] = {cpus, std::string(source::kLatencyCpusOptions)};
    context[std::string(item::kLatencyPriority)] = {priority,
                                                    std::string(source::kLatencyPriorityOption)};
    context[std::string(item::kLatencyPolicy)] = {policy,
                                                  std::string(source::kLatencyPolicyOption)};
}

// The programs' tallies and summaries; true when every run is ok.
bool summarisePrograms(Survey &survey, SurveyRuns &runs, RunStore &store, const SurveyPlan &plan)
{
    bool allOk = true;
    for (std::size_t p = 0; p < runs.programs.size(); ++p) {
        ProgramSurvey &program = runs.programs[p];
        program.tally = store.takeTally(p);
        program.summary = summariseTally(program.name, *program.tally);
        if (program.name == kCyclictest && plan.latency) {
            program.commandLine =
                cyclictestCommand(plan.latency->executable, plan.latency->settings,
                                  plan.latency->cpus, plan.latency->jsonPath);
            program.histogram = program.tally->histogram;
        }
        const std::map<RunStatus, std::size_t> &byStatus = program.tally->byStatus;
        allOk = allOk && byStatus.size() == byStatus.count(RunStatus::Ok);
    }
    survey.programs = std::move(runs.programs);
    return allOk;
}

std::string warningLines(const Survey &survey)
{
    std::string lines;
    for (const Warning &warning : survey.warnings) {
        lines += "warning: " + warning.message + "\n";
    }
    return lines;
}

// The JSON, the CSV, then the warnings and the table; kExitOutputFailed when one
// could not be written.
int writeSurveyOutputs(const Survey &survey, SurveyFiles &files)
{
    RunStore &store = files.store;
    CommandOutputs outputs;
    outputs.files.push_back(
        {"--json", files.json ? &*files.json : nullptr, [&survey, &store](OutputFile &file) {
             if (store.jsonFailure()) {
                 throw std::runtime_error(*store.jsonFailure());
             }
             const TextSink write = [&file](std::string_view text) { file.write(text); };
             streamSurveyJson(survey, write, [&store](std::size_t program, const TextSink &sink) {
                 store.writeJsonRuns(program, sink);
             });
         }});
    outputs.files.push_back(
        {"--csv", files.csv ? &*files.csv : nullptr, [&survey, &store](OutputFile &file) {
             if (store.csvFailure()) {
                 throw std::runtime_error(*store.csvFailure());
             }
             file.write(csvHeader());
             for (std::size_t p = 0; p < survey.programs.size(); ++p) {
                 store.writeCsvRecords(p, [&file](std::string_view text) { file.write(text); });
             }
         }});
    outputs.table = [&survey]() { return formatTable(survey); };
    outputs.notesWithTable = warningLines(survey);
    return writeOutputs(outputs);
}

// After the files and the table, so that a missing gnuplot loses nothing. The survey
// is moved, not copied: its tallies may hold millions of values.
int drawSurveyPicture(Survey &&survey, const OutputPath &picture)
{
    if (!picture) {
        return kExitOk;
    }
    std::vector<Survey> surveys;
    surveys.push_back(std::move(survey));
    return drawPicture(surveys, PlotOptions{*picture, std::nullopt}, PlotSize{}, "--plot", "");
}

// The weightier cause wins: the stop, then a lost output, then the picture, then a
// failed run or a load that ended early.
int surveyExitStatus(bool allOk, bool loadLasted, int written, int drawn)
{
    if (interruption::stopRequested()) {
        return interruption::exitStatusFor(interruption::stopSignal());
    }
    if (written != kExitOk) {
        return written;
    }
    if (drawn != kExitOk) {
        return drawn;
    }
    return allOk && loadLasted ? kExitOk : kExitRunFailed;
}

int runSurveyCommand(const SurveyOptions &options, const std::function<Context()> &machineContext)
{
    const CheckedSurvey checked = checkSurveyOptions(options);
    // From here a stop signal ends the runs and the survey still writes what it has.
    interruption::installStopSignals(interruption::FirstStop::Finish);
    SurveyFiles files(options, checked);

    Survey survey;
    survey.toolVersion = std::string(toolVersion());
    survey.commandLine = options.commandLine;
    survey.started = isoUtcNow();
    survey.context = machineContext();
    const SurveyPlan plan = planSurvey(options, checked, survey.context, files);

    MadeRuns made = makeRuns(plan, options, checked.load, files);

    completeContext(survey, options, checked.load, made);
    recordLatencyRun(survey.context, plan);
    const bool allOk = summarisePrograms(survey, made.runs, files.store, plan);

    const int written = writeSurveyOutputs(survey, files);
    const int drawn = drawSurveyPicture(std::move(survey), options.plot);
    const bool loadLasted = !made.load || made.load->ranToEnd;
    return surveyExitStatus(allOk, loadLasted, written, drawn);
}

} // namespace

Command addSurveyCommand(CLI::App &app, std::vector<std::string> commandLine,
                         std::function<Context()> machineContext)
{
    auto options = std::make_shared<SurveyOptions>();
    options->commandLine = std::move(commandLine);
    addSurveyOptions(app, *options);
    return {nullptr, [options, machineContext = std::move(machineContext)]() {
                return runSurveyCommand(*options, machineContext);
            }};
}

} // namespace rtsurvey
