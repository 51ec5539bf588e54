// SPDX-License-Identifier: MIT
// Runs the programs repetition by repetition and records each run.
#include "runner.h"

#include "interruption.h"
#include "pathsearch.h"
#include "report.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <utility>

namespace rtsurvey {

namespace {

// Runs each program of a plan once per repetition and turns what became of each process into a
// RunResult. runSurvey drives the work: it hands the ProcessResult of each launch to classifyRun,
// which picks a status and an error text and reads the report of a run that ended well. A refusal
// recognised by schedFifoRefused is remembered, so that fifoprobe is not launched again.
// findProgram stands apart from that loop, which takes its paths from plan.executables, matched to
// plan.programs by index.
constexpr std::string_view kFifoprobe = "fifoprobe";

// The first line of a stream with text on it, for an error message.
std::string firstLine(const std::string &text)
{
    // Lines holding only spaces, tabs or carriage returns are passed over; a text of nothing else
    // gives an empty string, which classifyRun tests before appending it.
    for (const std::string &line : splitLines(text)) {
        if (line.find_first_not_of(" \t\r") != std::string::npos) {
            return line;
        }
    }
    return {};
}

// %g drops trailing zeros, so 30.0 reads "30" and 0.5 reads "0.5" in the timeout message.
std::string seconds(double value)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%g", value);
    return buffer;
}

} // namespace

std::optional<std::string> findProgram(std::string_view name,
                                       const std::optional<std::string> &bindir,
                                       const std::string &selfFolder, std::string_view path)
{
    // A given bindir is the only place searched: a program not found there is not looked for
    // beside the survey or on the path.
    if (bindir) {
        return inFolder(name, *bindir);
    }
    if (auto found = inFolder(name, selfFolder)) {
        return found;
    }
    return searchPath(name, path);
}

// All the conditions must hold together, since status 255 alone could be another failure of
// fifoprobe, which classifyRun then reports as an ordinary exit status.
bool schedFifoRefused(std::string_view program, const ProcessResult &process)
{
    return program == kFifoprobe && process.exitStatus == 255 && !process.startError &&
           process.err.find("Operation not permitted") != std::string::npos;
}

// The first matching test decides, so the order matters: what the runner did to the process is
// tested before how the process ended. A run killed at its timeout may carry a signal too, and
// testing the signal first would report it as Killed, not TimedOut.
RunResult classifyRun(std::string_view program, int repetition, const ProcessResult &process,
                      double timeoutSeconds, std::optional<double> kernelTscHz)
{
    RunResult run;
    run.repetition = repetition;
    run.wallSeconds = process.wallSeconds;
    // Each metric starts as unknown and stays so on every path but the successful one.
    run.metrics = unknownMetrics(program);
    if (process.signal != 0) {
        run.signal = process.signal;
    } else {
        run.exitCode = process.exitStatus;
    }

    if (process.startError) {
        run.status = RunStatus::Failed;
        run.error = *process.startError;
    } else if (process.interrupted) {
        run.status = RunStatus::Killed;
        run.error = "stopped: the survey was interrupted by " +
                    interruption::signalName(interruption::stopSignal());
    } else if (process.outputLimitReached) {
        run.status = RunStatus::Failed;
        run.error = "wrote more than " + std::to_string(kChildOutputLimitBytes / 1024) +
                    " KiB of output, so stopped";
    } else if (process.timedOut) {
        run.status = RunStatus::TimedOut;
        run.error = "still running after " + seconds(timeoutSeconds) + " s, so killed";
    } else if (process.signal != 0) {
        run.status = RunStatus::Killed;
        // strsignal may return null, so the name is added only when there is one; the number is
        // given either way.
        const char *name = strsignal(process.signal);
        run.error = "ended by signal " + std::to_string(process.signal) +
                    (name != nullptr ? " (" + std::string(name) + ")" : std::string());
    } else if (schedFifoRefused(program, process)) {
        // Tested before the general non-zero status, which would otherwise take the 255 of a
        // refusal as Failed.
        run.status = RunStatus::NotPermitted;
        run.error = "SCHED_FIFO refused: " + firstLine(process.err);
    } else if (process.exitStatus != 0) {
        run.status = RunStatus::Failed;
        run.error = "exit status " + std::to_string(process.exitStatus);
        const std::string said = firstLine(process.err);
        if (!said.empty()) {
            *run.error += ": " + said;
        }
    } else {
        // Exit status 0 is not enough for Ok: a report that cannot be read makes the run Failed,
        // with the reader's error.
        ReportReading reading = readReport(program, process.out, kernelTscHz);
        if (reading.error) {
            run.status = RunStatus::Failed;
            run.error = std::move(reading.error);
        } else {
            run.status = RunStatus::Ok;
            // Only the metrics the report gave are overwritten; the others remain unknown.
            for (auto &[name, value] : reading.metrics) {
                run.metrics[name] = value;
            }
        }
    }
    return run;
}

// Repetitions are the outer loop: programs a and b run as a, b, a, b, so a survey stopped early
// leaves their run counts at most one apart.
SurveyRuns runSurvey(const SurveyPlan &plan, const RunHooks &hooks)
{
    const auto started = std::chrono::steady_clock::now();
    SurveyRuns result;
    for (const std::string &name : plan.programs) {
        ProgramSurvey program;
        program.name = name;
        program.argument = plan.argument;
        if (plan.repetitions) {
            program.runs.reserve(static_cast<std::size_t>(*plan.repetitions));
        }
        // One entry per planned program, in plan order, made before anything runs: the loop below
        // indexes plan and result alike, and a program with no runs still appears.
        result.programs.push_back(std::move(program));
    }
    ProcessOptions options;
    options.timeoutSeconds = plan.timeoutSeconds;
    options.cpu = plan.cpu;
    options.stopOnInterruption = true;
    options.outputLimitBytes = kChildOutputLimitBytes;

    // Left empty when the repetitions are unlimited; otherwise 3 programs by 5 repetitions give
    // 15.
    std::optional<std::size_t> total;
    if (plan.repetitions) {
        total = plan.programs.size() * static_cast<std::size_t>(*plan.repetitions);
    }
    const auto timeIsUp = [&plan, started]() {
        return plan.durationSeconds &&
               std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() >=
                   *plan.durationSeconds;
    };
    std::size_t done = 0;
    std::optional<int> refusedIn; // the repetition in which fifoprobe was refused
    for (int repetition = 1; !plan.repetitions || repetition <= *plan.repetitions; ++repetition) {
        // The duration is tested only between repetitions, so one that has begun is completed and
        // the survey may outlast it. A stop request is tested before each program as well.
        if (interruption::stopRequested() || timeIsUp()) {
            break;
        }
        for (std::size_t p = 0; p < plan.programs.size() && !interruption::stopRequested(); ++p) {
            const std::string &name = plan.programs[p];
            ProgramSurvey &program = result.programs[p];
            // A skipped run is still recorded and counted, which keeps one entry per repetition
            // and lets done reach total. Neither the starting nor the finished hook is called for
            // it.
            if (name == kFifoprobe && refusedIn) {
                RunResult skipped;
                skipped.repetition = repetition;
                skipped.status = RunStatus::NotPermitted;
                skipped.metrics = unknownMetrics(name);
                skipped.error =
                    "not run: SCHED_FIFO was refused in repetition " + std::to_string(*refusedIn);
                program.runs.push_back(std::move(skipped));
                ++done;
                continue;
            }
            if (hooks.starting) {
                hooks.starting(done, total, name);
            }
            std::vector<std::string> argv{plan.executables[p]};
            if (plan.argument) {
                argv.push_back(*plan.argument);
            }
            RunResult run;
            try {
                const ProcessResult process = runProcess(argv, options);
                run = classifyRun(name, repetition, process, plan.timeoutSeconds, plan.kernelTscHz);
            } catch (const std::runtime_error &e) {
                // The runner itself failed (no descriptors, no processes left): this
                // run is lost, the ones made are kept and the survey goes on.
                run.repetition = repetition;
                run.status = RunStatus::Failed;
                run.metrics = unknownMetrics(name);
                run.error = e.what();
            }
            if (name == kFifoprobe) {
                // A refusal overrides an earlier success, and is final because fifoprobe is not
                // launched after it. Failures of other kinds leave schedFifoPermitted as it was.
                if (run.status == RunStatus::NotPermitted) {
                    refusedIn = repetition;
                    result.schedFifoPermitted = false;
                    if (hooks.schedFifoRefused) {
                        hooks.schedFifoRefused(run);
                    }
                } else if (run.status == RunStatus::Ok && !result.schedFifoPermitted) {
                    result.schedFifoPermitted = true;
                }
            }
            // The hook must see the run before it is moved into the program's list below.
            if (hooks.finished) {
                hooks.finished(run);
            }
            program.runs.push_back(std::move(run));
            ++done;
        }
    }
    return result;
}

} // namespace rtsurvey
