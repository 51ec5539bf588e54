// SPDX-License-Identifier: MIT
// Runs the programs repetition by repetition and records each run.
#include "runner.h"

#include "interruption.h"
#include "terminaltext.h"

#include <chrono>
#include <csignal>
#include <map>
#include <stdexcept>
#include <utility>

namespace rtsurvey {

namespace {

// The first line of a stream with text on it, for an error message; lines its
// adapter passes over (a warning the program always gives) are not taken.
std::string firstLine(const std::string &text, const ProgramAdapter &program)
{
    // An empty prefix passes nothing over. It has to be tested for, because rfind finds an empty
    // string at position 0 of any line.
    const std::string_view prefix = program.passedOverPrefix;
    for (const std::string &line : splitLines(text)) {
        const bool passedOver = !prefix.empty() && line.rfind(prefix, 0) == 0;
        if (line.find_first_not_of(" \t\r") != std::string::npos && !passedOver) {
            return line;
        }
    }
    return {};
}

// How a run that did not end with a report ended, or none when it ended by itself
// with an exit status (which its program's adapter then judges).
std::string stoppedText(int stopSignal)
{
    return "stopped: the survey was interrupted by " + interruption::signalName(stopSignal);
}

// A run that the survey's stop asked to end and that ended by itself, with exit
// status 0, before it had to be killed: its report is written and read.
bool endedOnItsStop(const ProgramAdapter &program, const ProcessResult &process)
{
    // A program stopped with SIGKILL has no chance to write its report, so it cannot count here,
    // nor can one that outlasted its grace period or hit another limit.
    return process.interrupted && program.stopSignal != SIGKILL && !process.stopGraceExceeded &&
           !process.timedOut && !process.outputLimitReached && process.signal == 0 &&
           process.exitStatus == 0;
}

// The order of the checks decides which cause is named when several apply. A child that was
// stopped for a limit or an interruption may also carry the signal that ended it, so the plain
// signal check comes last. With stopWasItsEnd the interruption is passed over, and the run goes on
// to have its report read.
std::optional<std::pair<RunStatus, std::string>> endedAbnormally(const ProcessResult &process,
                                                                 double timeLimitSeconds,
                                                                 int stopSignal, bool stopWasItsEnd)
{
    // With a start error there was no program to judge, so its text is taken before the other
    // fields are looked at.
    if (process.startError) {
        return std::pair{RunStatus::Failed, *process.startError};
    }
    if (process.interrupted && !stopWasItsEnd) {
        return std::pair{RunStatus::Killed, stoppedText(stopSignal)};
    }
    if (process.outputLimitReached) {
        return std::pair{RunStatus::Failed, "wrote more than " +
                                                std::to_string(kChildOutputLimitBytes / 1024) +
                                                " KiB of output, so stopped"};
    }
    if (process.timedOut) {
        return std::pair{RunStatus::TimedOut,
                         "still running after " + numberText(timeLimitSeconds) + " s, so killed"};
    }
    if (process.signal != 0) {
        return std::pair{RunStatus::Killed, "ended by " + interruption::signalText(process.signal)};
    }
    return std::nullopt;
}

// What each run of the plan's program at index p is given.
RunInputs runInputsOf(const SurveyPlan &plan, std::size_t p, const ProgramAdapter &adapter)
{
    RunInputs inputs;
    // The executables are matched to the programs by index, so both lists of the plan must have
    // the same order and length.
    inputs.executable = plan.executables[p];
    if (adapter.takesCount) {
        inputs.argument = plan.argument;
    }
    inputs.timeoutSeconds = plan.timeoutSeconds;
    inputs.kernelTscHz = plan.kernelTscHz;
    // This points into the plan, which must therefore outlive the inputs; null says that the plan
    // has no latency settings.
    inputs.latency = plan.latency ? &*plan.latency : nullptr;
    return inputs;
}

} // namespace

// One entry for each of the plan's programs, in the plan's order and without runs. SurveyLoop
// relies on that order: it stores runs and versions by the plan's index.
std::vector<ProgramSurvey> plannedPrograms(const SurveyPlan &plan)
{
    std::vector<ProgramSurvey> programs;
    for (std::size_t p = 0; p < plan.programs.size(); ++p) {
        const ProgramAdapter &adapter = adapterOf(plan.programs[p]);
        ProgramSurvey program;
        program.name = plan.programs[p];
        if (adapter.takesCount) {
            program.argument = plan.argument;
        }
        // Built from the same inputs as the runs themselves, so that the recorded command and the
        // one executed start from the same values.
        program.commandLine = adapter.recordedCommand(runInputsOf(plan, p, adapter));
        programs.push_back(std::move(program));
    }
    return programs;
}

SurveyEnvironment realEnvironment()
{
    return {[](const std::vector<std::string> &argv, const ProcessOptions &options) {
                return runProcess(argv, options);
            },
            [] {
                // The steady clock does not jump when the system's time is set, which would
                // otherwise shorten or lengthen a survey with a duration.
                return std::chrono::duration<double>(
                           std::chrono::steady_clock::now().time_since_epoch())
                    .count();
            },
            interruption::stopSignal};
}

// The exit status alone could mean another failure, and the text alone could be a mere warning, so
// both must match the adapter's refusal.
bool schedFifoRefused(const ProgramAdapter &program, const ProcessResult &process)
{
    return !process.startError && program.refusal &&
           process.exitStatus == program.refusal->exitStatus &&
           process.err.find(program.refusal->says) != std::string::npos;
}

// Turns one ended process into a run by the first case that fits: an abnormal end, a refusal of
// SCHED_FIFO, another exit status than 0, and last a report to read. The refusal must be tested
// before the general exit status, which would otherwise record it as a plain failure and let the
// program be run again in the next repetition.
RecordedRun classifyRun(const ProgramAdapter &program, int repetition, const ProcessResult &process,
                        const RunInputs &inputs, int stopSignal)
{
    RecordedRun recorded;
    RunResult &run = recorded.run;
    run.repetition = repetition;
    run.wallSeconds = process.wallSeconds;
    // Stands for the metrics in the cases below that never come to read a report.
    run.metrics = unknownMetrics(program.name());
    // Just one of the two is set, so that an exit status is not recorded for a child that a signal
    // ended.
    if (process.signal != 0) {
        run.signal = process.signal;
    } else {
        run.exitCode = process.exitStatus;
    }
    // The starting value, which the branch for an exit status other than 0 leaves as it is.
    run.status = RunStatus::Failed;
    const bool cutShort = endedOnItsStop(program, process);
    if (auto ended = endedAbnormally(process, program.timeLimit(inputs), stopSignal, cutShort)) {
        run.status = ended->first;
        run.error = std::move(ended->second);
    } else if (schedFifoRefused(program, process)) {
        run.status = RunStatus::NotPermitted;
        run.error = "SCHED_FIFO refused: " + firstLine(process.err, program);
    } else if (process.exitStatus != 0) {
        run.error = "exit status " + std::to_string(process.exitStatus);
        const std::string said = firstLine(process.err, program);
        if (!said.empty()) {
            *run.error += ": " + said;
        }
    } else {
        // A copy, because the inputs are shared and the time of the stop belongs to this run
        // alone.
        RunInputs given = inputs;
        if (cutShort) {
            given.cutShortAfterSeconds = process.stoppedAfterSeconds;
        }
        ReportReading reading = readReport(program, process.out, given);
        run.metrics = std::move(reading.metrics);
        if (reading.error) {
            // A run stopped with the survey is one stopped, whatever it left.
            run.status = cutShort ? RunStatus::Killed : RunStatus::Failed;
            run.error = cutShort ? stoppedText(stopSignal) + "; its report: " + *reading.error
                                 : std::move(reading.error);
        } else {
            // A run cut short is still Ok when its report reads; the cutShort entry below tells it
            // from one that ran its full length.
            run.status = RunStatus::Ok;
            run.latency = std::move(reading.latency);
            recorded.version = std::move(reading.version);
            if (cutShort) {
                run.cutShort = CutShort{interruption::signalName(stopSignal),
                                        process.stoppedAfterSeconds.value_or(0.0)};
            }
        }
    }
    return recorded;
}

// Returns true for a program's first refusal only, so that the caller announces it once. Whether
// SCHED_FIFO is permitted at all is taken from the programs marked as telling it; a refusal of
// another program stops that program's runs and leaves the general answer alone.
bool noteSchedFifo(SchedFifoRecord &record, const ProgramAdapter &program, const RunResult &run)
{
    if (run.status == RunStatus::NotPermitted) {
        if (refusedIn(record, program.name())) {
            return false; // a later run, not made
        }
        record.refused.emplace_back(program.name(), run.repetition);
        if (program.tellsSchedFifoPermitted) {
            record.permitted = false;
        }
        return true;
    }
    if (program.tellsSchedFifoPermitted && run.status == RunStatus::Ok && !record.permitted) {
        record.permitted = true;
    }
    return false;
}

// Gives the repetition in which the program was refused, which the runs skipped later name in
// their error text.
std::optional<int> refusedIn(const SchedFifoRecord &record, std::string_view program)
{
    for (const auto &[name, repetition] : record.refused) {
        if (name == program) {
            return repetition;
        }
    }
    return std::nullopt;
}

std::vector<std::string> refusedPrograms(const SchedFifoRecord &record)
{
    std::vector<std::string> names;
    names.reserve(record.refused.size());
    for (const auto &refused : record.refused) {
        names.push_back(refused.first);
    }
    return names;
}

namespace {

// One survey's runs as they are made: the plan, what has been made of it, and the
// refusals of SCHED_FIFO that stop a program's runs.
class SurveyLoop {
public:
    SurveyLoop(const SurveyPlan &plan, const RunHooks &hooks, const SurveyEnvironment &environment)
        : plan_(plan), hooks_(hooks), environment_(environment), started_(environment.secondsNow())
    {
        for (const std::string &name : plan.programs) {
            // The adapters are kept as pointers at the plan's indices, so that a run needs no new
            // lookup by name.
            adapters_.push_back(&adapterOf(name));
        }
        result_.programs = plannedPrograms(plan);
        for (ProgramSurvey &program : result_.programs) {
            // With a record hook the runs are handed over and not kept here, so there is nothing
            // to reserve for.
            if (plan.repetitions && !hooks.record) {
                program.runs.reserve(static_cast<std::size_t>(*plan.repetitions));
            }
        }
        if (plan.repetitions) {
            // Without a number of repetitions the total stays empty, and the starting hook is told
            // of no end.
            total_ = plan.programs.size() * static_cast<std::size_t>(*plan.repetitions);
        }
    }

    // Moves the result out at the end, so a loop can be used once; the && lets it be called on an
    // expiring object only.
    SurveyRuns makeAll() &&
    {
        // Applies to the first repetition alone, so that a survey can go on in the middle of one.
        // With firstRepetition 3 and firstProgram 1 of three programs, repetition 3 runs the
        // programs at 1 and 2, and repetition 4 starts again at 0.
        std::size_t first = plan_.firstProgram;
        for (int repetition = plan_.firstRepetition;; ++repetition) {
            // Tested before the plan's own ends, so that an interrupted survey is not recorded as
            // having reached its count or duration.
            if (!goOn()) {
                break; // a stop signal or a refused record: none of the plan's ends
            }
            if (plan_.repetitions && repetition > *plan_.repetitions) {
                result_.stoppedBy = StoppedBy::Count;
                break;
            }
            // The time is looked at between repetitions, not within one: a repetition once begun
            // is finished, and the survey may run past its duration by that much.
            if (timeIsUp()) {
                result_.stoppedBy = StoppedBy::Duration;
                break;
            }
            // Asking before each program lets a stop signal end the survey within a repetition.
            for (std::size_t p = first; p < plan_.programs.size() && goOn(); ++p) {
                runProgram(p, repetition);
            }
            first = 0;
            // Judged before the next pass looks at the count, so a rule that first holds after the
            // last planned repetition is recorded as Precision, not Count.
            if (precise()) {
                result_.stoppedBy = StoppedBy::Precision;
                break;
            }
        }
        result_.schedFifoPermitted = schedFifo_.permitted;
        result_.schedFifoRefused = refusedPrograms(schedFifo_);
        return std::move(result_);
    }

private:
    RunInputs inputsOf(std::size_t p) const { return runInputsOf(plan_, p, *adapters_[p]); }

    bool timeIsUp() const
    {
        // The time measured before this start counts too: with a duration of 3600 s and 3000 s
        // already measured, the survey ends at the first check after 600 s here.
        return plan_.durationSeconds &&
               plan_.measuredSeconds + environment_.secondsNow() - started_ >=
                   *plan_.durationSeconds;
    }
    bool goOn() const { return !recordRefused_ && environment_.stopSignal() == 0; }

    // After a whole repetition: whether the precision rule holds (never without one).
    bool precise() const
    {
        // A repetition broken off by a stop or a refused record is not judged, as some programs
        // may lack their run of it.
        if (!precision_ || !goOn()) {
            return false;
        }
        const PrecisionVerdict verdict = precision_->judge();
        if (!verdict.met && hooks_.judged) {
            hooks_.judged(verdict);
        }
        return verdict.met;
    }

    void runProgram(std::size_t p, int repetition)
    {
        const std::string &name = plan_.programs[p];
        // A refused program is not started again, but a run is still recorded for the repetition.
        // It goes through keep, so the count of runs done still moves towards the total; the
        // starting and finished hooks are not called for it.
        if (const std::optional<int> refused = refusedIn(schedFifo_, name)) {
            RunResult skipped;
            skipped.repetition = repetition;
            skipped.status = RunStatus::NotPermitted;
            skipped.metrics = unknownMetrics(name);
            skipped.error =
                "not run: SCHED_FIFO was refused in repetition " + std::to_string(*refused);
            keep(p, std::move(skipped));
            return;
        }
        if (hooks_.starting) {
            hooks_.starting(done_, total_, name);
        }
        RecordedRun recorded = make(p, repetition);
        if (recorded.version) {
            result_.programs[p].version = std::move(recorded.version);
        }
        RunResult &run = recorded.run;
        // The noting must stand left of the && so that it happens even when no hook is set.
        if (noteSchedFifo(schedFifo_, *adapters_[p], run) && hooks_.schedFifoRefused) {
            hooks_.schedFifoRefused(name, run);
        }
        if (hooks_.finished) {
            // Called before keep, which takes the run away by moving it.
            hooks_.finished(run);
        }
        keep(p, std::move(run));
    }

    // One run made and classified; a failure of the runner itself is recorded as
    // the run's, and the ones made are kept.
    RecordedRun make(std::size_t p, int repetition) const
    {
        const ProgramAdapter &program = *adapters_[p];
        const RunInputs inputs = inputsOf(p);
        // The adapter's calls, the child and the reading of its report all lie within the try, so
        // a std::runtime_error from one of them costs this run and not the survey. Other
        // exceptions pass through.
        try {
            ProcessOptions options;
            options.timeoutSeconds = program.timeLimit(inputs);
            options.cpu = plan_.cpu;
            options.stopOnInterruption = true;
            options.stopSignal = program.stopSignal;
            options.outputLimitBytes = kChildOutputLimitBytes;
            const ProcessResult process = environment_.runChild(program.command(inputs), options);
            // The stop signal is asked for after the child has ended, so that one which arrived
            // during the run is named in its error.
            return classifyRun(program, repetition, process, inputs, environment_.stopSignal());
        } catch (const std::runtime_error &e) {
            RecordedRun lost;
            lost.run.repetition = repetition;
            lost.run.status = RunStatus::Failed;
            lost.run.metrics = unknownMetrics(program.name());
            lost.run.error = e.what();
            return lost;
        }
    }

    void keep(std::size_t p, RunResult &&run)
    {
        ++done_;
        // The watch must see the run before it is moved into the result or given to the hook.
        if (precision_) {
            precision_->add(p, run);
        }
        if (!hooks_.record) {
            result_.programs[p].runs.push_back(std::move(run));
        } else if (!hooks_.record(p, run)) {
            // Makes goOn false, so no further program is started once a run could not be recorded.
            recordRefused_ = true;
        }
    }

    // The plan, hooks and environment are held by reference and must outlive the loop. The plan
    // also has to stay declared ahead of the members below whose initial values are read from it.
    const SurveyPlan &plan_;
    const RunHooks &hooks_;
    const SurveyEnvironment &environment_;
    std::vector<const ProgramAdapter *> adapters_;
    double started_;
    std::optional<std::size_t> total_;
    // The loop's own copy: runs are added to it while the plan stays unchanged, and whatever the
    // plan's watch already holds counts in the judgement.
    std::optional<PrecisionWatch> precision_ = plan_.precision;
    SurveyRuns result_;
    // Starts at the runs made before, because the total covers the whole plan and not just the
    // part made here.
    std::size_t done_ = plan_.runsBefore;
    bool recordRefused_ = false;
    // Starts from the earlier refusals, so a program refused before a resumption is skipped from
    // its first run on.
    SchedFifoRecord schedFifo_ = plan_.schedFifoBefore;
};

} // namespace

SurveyRuns runSurvey(const SurveyPlan &plan, const RunHooks &hooks,
                     const SurveyEnvironment &environment)
{
    // The loop lives until the end of this expression, within the lifetime of the three arguments
    // it refers to.
    return SurveyLoop(plan, hooks, environment).makeAll();
}

SurveyRuns runSurvey(const SurveyPlan &plan, const RunHooks &hooks)
{
    return runSurvey(plan, hooks, realEnvironment());
}

// Sorts the names for later use: all the programs, those whose adapter says they pin their own
// threads, and those refused SCHED_FIFO. One program may stand in all three lists.
SurveyedPrograms surveyedPrograms(const SurveyRuns &runs)
{
    SurveyedPrograms programs;
    for (const ProgramSurvey &program : runs.programs) {
        programs.surveyed.push_back(program.name);
        if (adapterOf(program.name).pinsItsThreads) {
            programs.pinningOwnThreads.push_back(program.name);
        }
    }
    programs.refusedSchedFifo = runs.schedFifoRefused;
    return programs;
}

} // namespace rtsurvey
