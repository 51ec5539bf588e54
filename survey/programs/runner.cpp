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
#include <map>
#include <stdexcept>
#include <utility>

namespace rtsurvey {

namespace {

constexpr std::string_view kFifoprobe = "fifoprobe";

// The first line of a stream with text on it, for an error message. cyclictest
// opens with a warning about an option it was given on purpose: passed over.
std::string firstLine(const std::string &text, std::string_view program)
{
    for (const std::string &line : splitLines(text)) {
        const bool passedOver = program == kCyclictest && line.rfind("WARN: ", 0) == 0;
        if (line.find_first_not_of(" \t\r") != std::string::npos && !passedOver) {
            return line;
        }
    }
    return {};
}

std::string seconds(double value)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%g", value);
    return buffer;
}

} // namespace

bool schedFifoRefused(std::string_view program, const ProcessResult &process)
{
    if (process.startError) {
        return false;
    }
    if (program == kCyclictest) {
        return latencyPolicyRefused(process.exitStatus, process.err);
    }
    return program == kFifoprobe && process.exitStatus == 255 &&
           process.err.find("Operation not permitted") != std::string::npos;
}

RunResult classifyRun(std::string_view program, int repetition, const ProcessResult &process,
                      double timeoutSeconds, std::optional<double> kernelTscHz)
{
    RunResult run;
    run.repetition = repetition;
    run.wallSeconds = process.wallSeconds;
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
        const char *name = strsignal(process.signal);
        run.error = "ended by signal " + std::to_string(process.signal) +
                    (name != nullptr ? " (" + std::string(name) + ")" : std::string());
    } else if (schedFifoRefused(program, process)) {
        run.status = RunStatus::NotPermitted;
        run.error = "SCHED_FIFO refused: " + firstLine(process.err, program);
    } else if (process.exitStatus != 0) {
        run.status = RunStatus::Failed;
        run.error = "exit status " + std::to_string(process.exitStatus);
        const std::string said = firstLine(process.err, program);
        if (!said.empty()) {
            *run.error += ": " + said;
        }
    } else if (program == kCyclictest) {
        run.status = RunStatus::Ok; // its figures are in its file, read by the caller
    } else {
        ReportReading reading = readReport(program, process.out, kernelTscHz);
        if (reading.error) {
            run.status = RunStatus::Failed;
            run.error = std::move(reading.error);
        } else {
            run.status = RunStatus::Ok;
            for (auto &[name, value] : reading.metrics) {
                run.metrics[name] = value;
            }
        }
    }
    return run;
}

SurveyRuns runSurvey(const SurveyPlan &plan, const RunHooks &hooks)
{
    const auto started = std::chrono::steady_clock::now();
    SurveyRuns result;
    for (const std::string &name : plan.programs) {
        ProgramSurvey program;
        program.name = name;
        program.argument = plan.argument;
        if (plan.repetitions && !hooks.record) {
            program.runs.reserve(static_cast<std::size_t>(*plan.repetitions));
        }
        result.programs.push_back(std::move(program));
    }
    ProcessOptions options;
    options.timeoutSeconds = plan.timeoutSeconds;
    options.cpu = plan.cpu;
    options.stopOnInterruption = true;
    options.outputLimitBytes = kChildOutputLimitBytes;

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
    bool recordRefused = false;
    const auto keep = [&](std::size_t p, RunResult &&run) {
        ++done;
        if (!hooks.record) {
            result.programs[p].runs.push_back(std::move(run));
        } else if (!hooks.record(p, run)) {
            recordRefused = true;
        }
    };
    const auto goOn = [&recordRefused]() {
        return !recordRefused && !interruption::stopRequested();
    };
    std::map<std::string, int, std::less<>> refusedIn; // program -> repetition refused in
    for (int repetition = 1; !plan.repetitions || repetition <= *plan.repetitions; ++repetition) {
        if (!goOn() || timeIsUp()) {
            break;
        }
        for (std::size_t p = 0; p < plan.programs.size() && goOn(); ++p) {
            const std::string &name = plan.programs[p];
            if (const auto refused = refusedIn.find(name); refused != refusedIn.end()) {
                RunResult skipped;
                skipped.repetition = repetition;
                skipped.status = RunStatus::NotPermitted;
                skipped.metrics = unknownMetrics(name);
                skipped.error = "not run: SCHED_FIFO was refused in repetition " +
                                std::to_string(refused->second);
                keep(p, std::move(skipped));
                continue;
            }
            if (hooks.starting) {
                hooks.starting(done, total, name);
            }
            const bool latency = name == kCyclictest && plan.latency;
            std::vector<std::string> argv{plan.executables[p]};
            if (plan.argument) {
                argv.push_back(*plan.argument);
            }
            ProcessOptions runOptions = options;
            if (latency) {
                runOptions.timeoutSeconds =
                    cyclictestTimeLimit(plan.latency->settings, plan.timeoutSeconds);
            }
            RunResult run;
            try {
                if (latency) {
                    argv = prepareLatencyRun(*plan.latency);
                }
                const ProcessResult process = runProcess(argv, runOptions);
                run = classifyRun(name, repetition, process, *runOptions.timeoutSeconds,
                                  plan.kernelTscHz);
                if (latency) {
                    if (std::optional<std::string> version =
                            completeLatencyRun(run, *plan.latency)) {
                        result.programs[p].version = std::move(version);
                    }
                }
            } catch (const std::runtime_error &e) {
                // The runner itself failed (no descriptors, no processes left): this
                // run is lost, the ones made are kept and the survey goes on.
                run.repetition = repetition;
                run.status = RunStatus::Failed;
                run.metrics = unknownMetrics(name);
                run.error = e.what();
            }
            if (run.status == RunStatus::NotPermitted) {
                refusedIn.emplace(name, repetition);
                if (name == kFifoprobe) {
                    result.schedFifoPermitted = false;
                }
                if (hooks.schedFifoRefused) {
                    hooks.schedFifoRefused(name, run);
                }
            } else if (name == kFifoprobe && run.status == RunStatus::Ok &&
                       !result.schedFifoPermitted) {
                result.schedFifoPermitted = true;
            }
            if (hooks.finished) {
                hooks.finished(run);
            }
            keep(p, std::move(run));
        }
    }
    return result;
}

} // namespace rtsurvey
