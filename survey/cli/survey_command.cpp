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
#include "journal.h"
#include "latencylimit.h"
#include "load.h"
#include "outputstep.h"
#include "privilege.h"
#include "progress.h"
#include "resume.h"
#include "runner.h"
#include "runstore.h"
#include "survey_checks.h"
#include "survey_end.h"
#include "survey_options.h"
#include "surveyoutput.h"
#include "surveystart.h"
#include "surveystream.h"
#include "tally.h"
#include "temporaryfile.h"
#include "warnings.h"

#include <CLI/CLI.hpp>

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

// The journal at the checked path, else one with no name (the files are still made
// from it). One already there is never overwritten.
Journal openJournal(const OutputPath &path)
{
    try {
        return path ? Journal::named(*path) : Journal::unnamed(temporaryFolder());
    } catch (const JournalExistsError &) {
        throw UsageError("the journal \"" + *path +
                         "\" is already there (of a survey that was stopped or died): "
                         "rtsurvey recover " +
                         *path + " writes its survey file; remove it to start a new survey");
    } catch (const JournalWriteError &e) {
        throw UsageError(std::string("the journal cannot be made") +
                         (path ? "" : " (with no name, in $TMPDIR, else /var/tmp)") + ": " +
                         e.what());
    }
}

// What the survey writes into as it runs: its two files, opened before the first run,
// the journal its runs are kept in, and cyclictest's file for each run's figures.
struct SurveyFiles {
    // The journal is made once the files are open, so that a file that cannot be
    // written leaves no journal behind.
    SurveyFiles(const SurveyOptions &options, const CheckedSurvey &checked,
                const std::function<Journal()> &makeJournal)
        : json(openOutput(options.json, "--json")), csv(openOutput(options.csv, "--csv")),
          journal(makeJournal()), store(checked.programs, journal, RunValues::ReadBackAtTheEnd)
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
    Journal journal;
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
                      const Context &context, const SurveyFiles &files,
                      const std::optional<ResumePoint> &resume)
{
    SurveyPlan plan;
    plan.programs = checked.programs;
    plan.executables = checked.executables;
    plan.repetitions = options.repetitions;
    if (!options.repetitions && !options.durationSeconds) {
        plan.repetitions = options.precisionPct ? kMaxRepetitions : kDefaultRepetitions;
    }
    if (options.precisionPct) {
        plan.precision.emplace(checked.programs, *options.precisionPct);
    }
    plan.durationSeconds = options.durationSeconds;
    if (options.count) {
        plan.argument = std::to_string(*options.count);
    }
    plan.cpu = options.cpu;
    plan.timeoutSeconds = options.timeoutSeconds;
    plan.kernelTscHz = kernelTscHzOf(context);
    if (resume) {
        plan.firstRepetition = resume->nextRepetition;
        plan.firstProgram = resume->nextProgram;
        plan.runsBefore = resume->runsBefore;
        plan.measuredSeconds = resume->measuredSeconds;
        plan.schedFifoBefore = resume->schedFifo;
    }
    if (checked.cyclictest) {
        plan.latency = LatencyPlan{*checked.cyclictest, options.latency,
                                   checked.latencyCpus ? latencyCpus(*checked.latencyCpus)
                                                       : latencyCpus(options.cpu),
                                   files.latency->path()};
    }
    return plan;
}

// Seconds since 1970 on the wall clock, to the nanosecond.
double unixSecondsNow()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// When the run being made started, for its journal line.
struct RunClock {
    double surveyStarted = unixSecondsNow();
    double runStarted = 0.0;

    RunTimes ended() const
    {
        const double now = unixSecondsNow();
        return {runStarted, now, runStarted - surveyStarted, now - surveyStarted};
    }
};

// What the machine did during each run: the kernel's counters read as it starts and
// as it ends, and what they show gathered for the warnings.
struct ActivityWatch {
    std::vector<int> loadCpus; // empty without a load
    std::vector<int> smiCpus;  // where the SMI count is read
    MachineCounters before;
    RunObservations seen;
};

RunHooks surveyHooks(Progress &progress, const SurveyPlan &plan, std::optional<RunningLoad> &load,
                     RunStore &store, RunClock &clock, ActivityWatch &watch,
                     std::optional<LatencyLimit> &limit)
{
    RunHooks hooks;
    hooks.starting = [&progress, &clock, &watch](std::size_t done, std::optional<std::size_t> total,
                                                 std::string_view program) {
        progress.show(done, total, program);
        clock.runStarted = unixSecondsNow();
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
    hooks.finished = [&load, &watch, &limit](RunResult &run) {
        if (load) {
            run.loadRunning = load->running();
        }
        if (run.wallSeconds) {
            run.activity = activityBetween(watch.before, readMachineCounters("/", watch.smiCpus),
                                           *run.wallSeconds, watch.loadCpus);
        }
        watch.seen.add(run);
        if (limit) {
            addRunToLimit(*limit, run);
        }
    };
    hooks.record = [&store, &clock](std::size_t program, const RunResult &run) {
        return store.add(program, run, clock.ended());
    };
    hooks.judged = [&progress, &plan](const PrecisionVerdict &verdict) {
        progress.note(precisionProgressText(verdict, plan.precision->pct()));
    };
    return hooks;
}

struct MadeRuns {
    SurveyRuns runs;
    std::optional<LoadRecord> load; // none when no load ran
    RunObservations seen;
    std::optional<LatencyLimit> limit; // none without --limit
};

// What the progress line reckons the time left from: cyclictest's runs are as long
// as they are given, the others' as they are timed.
ProgressPlan progressPlan(const SurveyPlan &plan)
{
    ProgressPlan progress;
    progress.programs = plan.programs;
    if (plan.durationSeconds) {
        progress.durationSeconds = std::max(0.0, *plan.durationSeconds - plan.measuredSeconds);
    }
    if (plan.latency) {
        progress.runSeconds.emplace(std::string(kCyclictest),
                                    static_cast<double>(plan.latency->settings.durationSeconds));
    }
    progress.mayEndSooner = plan.precision.has_value();
    return progress;
}

// The runs, under the load when one is asked for. The load is started last, so that
// nothing before is slowed by it, and stopped as soon as the runs end, however they
// end: the files and the picture are made without it.
MadeRuns makeRuns(const SurveyPlan &plan, const SurveyOptions &options,
                  const CheckedSurvey &checked, SurveyFiles &files, RunClock &clock,
                  bool progressShown)
{
    const std::optional<LoadPlan> &loadPlan = checked.load;
    std::optional<RunningLoad> load;
    if (loadPlan) {
        load.emplace(*loadPlan, checked.loadLog);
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
    if (plan.latency) {
        watch.seen.latencyIntervalUs = plan.latency->settings.intervalUs;
    }
    if (options.limitSeconds) {
        made.limit = LatencyLimit{};
        made.limit->limitS = *options.limitSeconds;
    }
    {
        Progress progress(progressShown, progressPlan(plan));
        made.runs = runSurvey(
            plan, surveyHooks(progress, plan, load, files.store, clock, watch, made.limit));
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
    survey.precisionPct = options.precisionPct;
    if (interruption::stopRequested()) {
        survey.interrupted = interruption::signalName(interruption::stopSignal());
    } else {
        survey.stoppedBy = made.runs.stoppedBy;
    }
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
// the CPUs it measured and its threads on them, their priority and policy, the
// interval, each run's duration and the histogram's limit; null when not surveyed.
void recordLatencyRun(Context &context, const SurveyPlan &plan)
{
    const auto put = [&context, &plan](std::string_view name, std::string_view from,
                                       const auto &valueOf) {
        context[std::string(name)] = {plan.latency ? nlohmann::json(valueOf(*plan.latency))
                                                   : nlohmann::json(nullptr),
                                      std::string(from)};
    };
    put(item::kLatencyCpus, source::kLatencyCpusOptions, [](const LatencyPlan &latency) {
        const LatencyCpus &measured = latency.cpus;
        return measured.pinned ? std::vector<int>{*measured.pinned}
                               : parseCpuList(measured.list).value_or(std::vector<int>{});
    });
    // Pinned, it runs one thread, whatever CPUs the survey may use.
    put(item::kLatencyThreads, source::kLatencyCpusOptions,
        [](const LatencyPlan &latency) { return latencyThreads(latency.cpus); });
    put(item::kLatencyPriority, source::kLatencyPriorityOption,
        [](const LatencyPlan &latency) { return latency.settings.priority; });
    put(item::kLatencyPolicy, source::kLatencyPolicyOption,
        [](const LatencyPlan &latency) { return latency.settings.policy; });
    put(item::kLatencyIntervalUs, source::kLatencyIntervalOption,
        [](const LatencyPlan &latency) { return latency.settings.intervalUs; });
    put(item::kLatencyDurationS, source::kLatencyDurationOption,
        [](const LatencyPlan &latency) { return latency.settings.durationSeconds; });
    put(item::kLatencyHistogramUs, source::kLatencyHistogramOption,
        [](const LatencyPlan &latency) { return latency.settings.histogramUs; });
}

// The weightier cause wins: the stop, then a lost output, then the picture, then a
// reached limit (the gate's answer, which no further run could undo), then a failed
// run or a load that ended early (the answer incomplete).
int surveyExitStatus(bool allOk, bool loadLasted, bool limitReached, int written, int drawn)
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
    if (limitReached) {
        return kExitLimitReached;
    }
    return allOk && loadLasted ? kExitOk : kExitRunFailed;
}

// The options that decide the survey, as the journal's header keeps them.
nlohmann::json optionsJson(const SurveyOptions &options, const SurveyPlan &plan)
{
    const auto orNull = [](const auto &value) {
        return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
    };
    return {{"programs", plan.programs},
            {"executables", plan.executables},
            {"repetitions", orNull(plan.repetitions)},
            {"duration_s", orNull(plan.durationSeconds)},
            {"precision_pct", orNull(options.precisionPct)},
            {"count", orNull(options.count)},
            {"cpu", orNull(options.cpu)},
            {"timeout_s", plan.timeoutSeconds},
            {"load", orNull(options.load)},
            {"load_command", orNull(options.loadCommand)},
            {"load_cpus", orNull(options.loadCpus)},
            {"latency_duration_s", options.latency.durationSeconds},
            {"latency_interval_us", options.latency.intervalUs},
            {"latency_histogram_us", options.latency.histogramUs},
            {"latency_priority", options.latency.priority},
            {"latency_policy", options.latency.policy},
            {"latency_cpus", orNull(options.latencyCpus)},
            {"limit_s", orNull(options.limitSeconds)},
            {"label", orNull(options.label)},
            {"bindir", orNull(options.bindir)},
            {"cyclictest", orNull(options.cyclictest)},
            {"json", orNull(options.json)},
            {"csv", orNull(options.csv)},
            {"plot", orNull(options.plot)}};
}

// The journal's first line: the survey as it stands before its first run.
void startJournal(const Survey &survey, const SurveyOptions &options, const SurveyPlan &plan,
                  double startedUnixS, Journal &journal)
{
    nlohmann::json programFiles = nlohmann::json::array();
    for (const std::string &executable : plan.executables) {
        programFiles.push_back(programFileJson(executable));
    }
    Survey start = survey;
    start.finished = start.started;
    start.durationSeconds = options.durationSeconds;
    start.precisionPct = options.precisionPct;
    start.context[std::string(item::kLoad)] = ContextItem{nullptr, "--load, --load-command"};
    start.context[std::string(item::kSchedFifoPermitted)] = ContextItem{nullptr, "fifoprobe runs"};
    start.warnings = assessContext(start.context);
    start.programs = plannedPrograms(plan);
    journal.append(journalHeader(start, optionsJson(options, plan), startedUnixS, programFiles));
}

// What is left to make of a survey, as far as it is known before its first run.
SurveyOutlook surveyOutlook(const SurveyPlan &plan)
{
    SurveyOutlook outlook;
    outlook.programs = plan.programs;
    if (plan.repetitions) {
        outlook.repetitionsLeft = std::max(0, *plan.repetitions - plan.firstRepetition + 1);
    }
    if (plan.durationSeconds) {
        outlook.durationLeft = std::max(0.0, *plan.durationSeconds - plan.measuredSeconds);
    }
    if (plan.latency) {
        outlook.latencySeconds = plan.latency->settings.durationSeconds;
        if (outlook.repetitionsLeft) {
            // A resumed repetition may have made its cyclictest run already.
            const auto at = std::find(plan.programs.begin(), plan.programs.end(), kCyclictest);
            const bool madeInFirst =
                static_cast<std::size_t>(std::distance(plan.programs.begin(), at)) <
                plan.firstProgram;
            outlook.latencyRunsLeft = std::max(0, *outlook.repetitionsLeft - (madeInFirst ? 1 : 0));
        }
    }
    return outlook;
}

// Before the first run, for a person who will not see the end for hours: how long
// the survey is expected to take and the set-up's warnings, and what a stop signal
// will say; none of it where the survey is to be quiet or standard error is read
// with a file on standard output.
void tellTheStart(const Survey &survey, const SurveyPlan &plan, const SurveyOptions &options,
                  const SurveyFiles &files, bool progressShown, bool load)
{
    if (options.quiet || files.standardOutputTaken()) {
        return;
    }
    std::string lines = expectedLengthLine(surveyOutlook(plan));
    SurveyRuns planned;
    planned.programs = plannedPrograms(plan);
    for (const Warning &warning : assessContext(survey.context, surveyedPrograms(planned))) {
        lines += "warning: " + warning.message + "\n";
    }
    std::fputs(lines.c_str(), stderr);
    std::fflush(stderr);
    interruption::setStopNotices(firstStopNotice(plan.latency.has_value(), load, progressShown),
                                 immediateStopNotice(files.journal.hasPath()
                                                         ? std::optional(files.journal.name())
                                                         : std::nullopt));
}

// A journal that cannot be written stops the survey: what it holds stays for recover.
int journalFailed(const std::string &why)
{
    std::fprintf(stderr,
                 "rtsurvey: the journal cannot be written, so the survey stopped: %s (rtsurvey "
                 "recover reads the runs it holds)\n",
                 why.c_str());
    return kExitOutputFailed;
}

// The options of the survey to make: those given, or for --resume its journal's.
struct Begun {
    SurveyOptions options;
    std::optional<ResumePoint> resume;
    std::optional<Journal> journal; // the resumed one
};

Begun beginSurvey(const SurveyOptions &given)
{
    Begun begun{given, std::nullopt, std::nullopt};
    if (given.resume) {
        begun.journal.emplace(resumedJournal(*given.resume));
        begun.resume = readResumePoint(*begun.journal, given.commandLine);
        begun.options = begun.resume->options;
        begun.options.quiet = given.quiet;
        begun.options.commandLine = begun.resume->start.commandLine;
    }
    return begun;
}

// The survey as it stands before its first run: what made it, when, on what machine.
Survey newSurvey(const SurveyOptions &options, Context context)
{
    Survey survey;
    survey.toolVersion = std::string(toolVersion());
    survey.commandLine = options.commandLine;
    survey.started = isoUtcNow();
    survey.label = options.label;
    survey.context = std::move(context);
    return survey;
}

// A resumed survey refuses a changed machine or program, keeps its start and adds
// this resumption to those before.
Resumed resumeSurvey(Survey &survey, const ResumePoint &point, const CheckedSurvey &checked)
{
    checkResumable(point, survey.context, checked.executables);
    survey.started = point.start.started;
    survey.resumptions = point.resumptions;
    Resumed resumed = resumedNow(point);
    survey.resumptions.push_back({resumed.at, resumed.gapS});
    return resumed;
}

// The journal's record of the start: its first line, or for a resumed survey the
// resumption's line after the runs it holds, which are tallied again.
void recordStart(const Survey &survey, const SurveyOptions &options, const SurveyPlan &plan,
                 PrecisionWatch *precision, const std::optional<ResumePoint> &resume,
                 const std::optional<Resumed> &resumed, SurveyFiles &files, RunClock &clock)
{
    if (resume && resumed) {
        clock.surveyStarted = resume->startedUnixS;
        tallyJournalRuns(files.journal, files.store, precision);
        files.journal.append(journalResumeLine(*resumed));
    } else {
        startJournal(survey, options, plan, clock.surveyStarted, files.journal);
    }
}

// The runs, then the survey's end: the summaries, the journal's last line, the
// files, the picture, and the exit status.
int measureAndWrite(Survey &survey, const SurveyPlan &plan, const SurveyOptions &options,
                    const CheckedSurvey &checked, SurveyFiles &files, RunClock &clock)
{
    const bool progressShown =
        !options.quiet && !files.standardOutputTaken() && isatty(STDERR_FILENO) != 0;
    tellTheStart(survey, plan, options, files, progressShown, checked.load.has_value());
    MadeRuns made = makeRuns(plan, options, checked, files, clock, progressShown);
    if (files.store.failure()) {
        return journalFailed(*files.store.failure());
    }
    completeContext(survey, options, checked.load, made);
    if (made.limit) {
        finishLimit(*made.limit);
    }
    survey.limit = made.limit;
    const bool limitReached = made.limit && made.limit->exceedingSamples > 0;
    // The tallies' values and the files' texts come from one reading of the journal.
    files.store.keepTexts(files.json.has_value(), files.csv.has_value(), temporaryFolder());
    const bool allOk = summarisePrograms(survey, std::move(made.runs.programs), files.store);
    try {
        files.journal.append(journalEndLine(survey.interrupted, survey.stoppedBy, unixSecondsNow(),
                                            survey.programs));
    } catch (const JournalWriteError &e) {
        return journalFailed(e.what());
    }

    const int written = writeSurveyOutputs(survey, files.json ? &*files.json : nullptr,
                                           files.csv ? &*files.csv : nullptr, files.store);
    const int drawn = drawSurveyPicture(std::move(survey), options.plot);
    if (!interruption::stopRequested() && written == kExitOk) {
        files.journal.remove(); // ran to its end: the files hold it all
    }
    const bool loadLasted = !made.load || made.load->ranToEnd;
    return surveyExitStatus(allOk, loadLasted, limitReached, written, drawn);
}

int runSurveyCommand(const SurveyOptions &given, const std::function<Context()> &machineContext)
{
    Begun begun = beginSurvey(given);
    const SurveyOptions &options = begun.options;
    const CheckedSurvey checked = checkSurveyOptions(options);
    Survey survey = newSurvey(options, machineContext());
    std::optional<Resumed> resumed;
    if (begun.resume) {
        resumed = resumeSurvey(survey, *begun.resume, checked);
    }
    // From here a stop signal ends the runs and the survey still writes what it has.
    interruption::installStopSignals(interruption::FirstStop::Finish);
    SurveyFiles files(options, checked, [&begun, &checked]() {
        return begun.journal ? std::move(*begun.journal) : openJournal(checked.journal);
    });
    survey.context[std::string(item::kPinnedCpu)] =
        ContextItem{options.cpu ? nlohmann::json(*options.cpu) : nlohmann::json(nullptr), "--cpu"};
    SurveyPlan plan = planSurvey(options, checked, survey.context, files, begun.resume);
    recordLatencyRun(survey.context, plan); // in the journal's first line, for recover
    RunClock clock;
    try {
        recordStart(survey, options, plan, plan.precision ? &*plan.precision : nullptr,
                    begun.resume, resumed, files, clock);
    } catch (const JournalWriteError &e) {
        return journalFailed(e.what());
    }
    return measureAndWrite(survey, plan, options, checked, files, clock);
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
