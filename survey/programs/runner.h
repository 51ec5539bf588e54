// SPDX-License-Identifier: MIT
// Runs the programs repetition by repetition and records each run: where the
// programs are, how each run ended, and fifoprobe's refused switch to SCHED_FIFO.
#ifndef RTC_SURVEY_RUNNER_H
#define RTC_SURVEY_RUNNER_H

#include "cyclictest.h"
#include "model.h"
#include "process.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rtsurvey {

// The bound on what a child's two output streams may hold together, far above any
// real report: past it the child is stopped and the run is failed.
inline constexpr std::size_t kChildOutputLimitBytes = std::size_t{1024} * 1024;

// What to run: the programs in order with their executables, and how.
struct SurveyPlan {
    std::vector<std::string> programs;    // names, in the order each repetition runs them
    std::vector<std::string> executables; // the path of each, in the same order
    // Repetitions to make; none: no limit (then durationSeconds gives the end).
    std::optional<int> repetitions = 10;
    // Seconds from the start after which no repetition is begun (one begun is
    // finished); none: no limit.
    std::optional<double> durationSeconds;
    std::optional<std::string> argument; // the one argument of every run, if any
    std::optional<int> cpu;              // the CPU every run is tied to, if any
    double timeoutSeconds = 60.0;
    std::optional<double> kernelTscHz;  // for calibration_ppm
    std::optional<LatencyPlan> latency; // how cyclictest runs, when it is surveyed
};

// Told as the survey goes, for the progress display and the one-time notice.
struct RunHooks {
    // Before each run made: the runs finished so far, of how many (none when only the
    // duration bounds the survey), which program.
    std::function<void(std::size_t done, std::optional<std::size_t> total,
                       std::string_view program)>
        starting;
    // Once for each program (fifoprobe, cyclictest) first refused SCHED_FIFO.
    std::function<void(std::string_view program, const RunResult &refused)> schedFifoRefused;
    // After each run made, before it is recorded: to add what the survey knows of it.
    std::function<void(RunResult &run)> finished;
    // Takes each run recorded, in place of the programs' lists of runs (which then stay
    // empty): the program's index in the plan, and the run. False: make no more runs.
    std::function<bool(std::size_t program, const RunResult &run)> record;
};

struct SurveyRuns {
    std::vector<ProgramSurvey> programs; // runs filled in, summaries not yet
    // False when fifoprobe was refused SCHED_FIFO, true when a fifoprobe run got it,
    // null when neither is known (fifoprobe not surveyed, or no run told).
    std::optional<bool> schedFifoPermitted;
};

// True when the run is fifoprobe's refused switch to SCHED_FIFO (exit status 255 with
// "Operation not permitted" on standard error) or cyclictest's (exit status 1 with
// "Unable to change scheduling policy!").
bool schedFifoRefused(std::string_view program, const ProcessResult &process);

// The record of one run made: its status, exit status or signal, wall time, metrics
// from its report (every metric of the program, null unless the run is ok) and why
// it is not ok.
RunResult classifyRun(std::string_view program, int repetition, const ProcessResult &process,
                      double timeoutSeconds, std::optional<double> kernelTscHz);

// Runs the plan: each repetition runs every program once, in order, one at a time,
// until the repetitions are made or the duration is up. After a program's first
// refusal of SCHED_FIFO its later runs are recorded as not permitted without being
// made. cyclictest's runs are read from their files, and its version kept. A stop
// signal (interruption::stopSignal()) ends the run in progress, which is recorded as
// killed, and no run is made after it; so does hooks.record's refusal.
SurveyRuns runSurvey(const SurveyPlan &plan, const RunHooks &hooks);

} // namespace rtsurvey

#endif
