// SPDX-License-Identifier: MIT
// Runs the programs repetition by repetition and records each run: how each run
// ended, and a program's refused switch to SCHED_FIFO. How a child is run, the clock
// and the stop check are the caller's to give, so that the loop is tested without
// starting a process.
#ifndef RTC_SURVEY_RUNNER_H
#define RTC_SURVEY_RUNNER_H

#include "adapters.h"
#include "cyclictest.h"
#include "model.h"
#include "precisionrule.h"
#include "process.h"
#include "warnings.h"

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

// What the runs so far tell of SCHED_FIFO: whether it was permitted (as
// SurveyRuns::schedFifoPermitted says), and each program refused it with the
// repetition of its refusal, in the order of the refusals.
struct SchedFifoRecord {
    std::optional<bool> permitted;
    std::vector<std::pair<std::string, int>> refused;
};

// Notes a run of the program; true when it is the program's first refusal.
bool noteSchedFifo(SchedFifoRecord &record, const ProgramAdapter &program, const RunResult &run);

// The repetition the program was refused SCHED_FIFO in; none when it was not.
std::optional<int> refusedIn(const SchedFifoRecord &record, std::string_view program);

// The programs refused SCHED_FIFO, in the order of their refusals.
std::vector<std::string> refusedPrograms(const SchedFifoRecord &record);

// What to run: the programs in order with their executables, and how.
struct SurveyPlan {
    std::vector<std::string> programs;    // names, in the order each repetition runs them
    std::vector<std::string> executables; // the path of each, in the same order
    // Repetitions to make; none: no limit (then durationSeconds gives the end).
    std::optional<int> repetitions = 10;
    // Seconds from the start after which no repetition is begun (one begun is
    // finished); none: no limit.
    std::optional<double> durationSeconds;
    // The one argument of every run of the programs that take --count's, if any.
    std::optional<std::string> argument;
    std::optional<int> cpu; // the CPU every run is tied to, if any
    double timeoutSeconds = 60.0;
    std::optional<double> kernelTscHz;  // for calibration_ppm
    std::optional<LatencyPlan> latency; // how cyclictest runs, when it is surveyed
    // --precision: the rule judged after each repetition, which ends the survey once
    // it holds; a resumed survey's holds the runs made before. None: not asked.
    std::optional<PrecisionWatch> precision;
    // Where a resumed survey goes on: the repetition and the index of the program in
    // it of the first run to make, the runs already made, and the seconds already
    // measured (which count towards durationSeconds).
    int firstRepetition = 1;
    std::size_t firstProgram = 0;
    std::size_t runsBefore = 0;
    double measuredSeconds = 0.0;
    // What the runs before a resumption told of SCHED_FIFO: a program refused it then
    // is not run again, as in a survey that had not been stopped.
    SchedFifoRecord schedFifoBefore;
};

// Told as the survey goes, for the progress display and the one-time notice.
struct RunHooks {
    // Before each run made: the runs finished so far, of how many (none when only the
    // duration bounds the survey), which program.
    std::function<void(std::size_t done, std::optional<std::size_t> total,
                       std::string_view program)>
        starting;
    // Once for each program first refused SCHED_FIFO (fifoprobe, cyclictest).
    std::function<void(std::string_view program, const RunResult &refused)> schedFifoRefused;
    // After each run made, before it is recorded: to add what the survey knows of it.
    std::function<void(RunResult &run)> finished;
    // Takes each run recorded, in place of the programs' lists of runs (which then stay
    // empty): the program's index in the plan, and the run. False: make no more runs.
    std::function<bool(std::size_t program, const RunResult &run)> record;
    // With --precision, after each repetition judged that did not end the survey.
    std::function<void(const PrecisionVerdict &verdict)> judged;
};

struct SurveyRuns {
    std::vector<ProgramSurvey> programs; // runs filled in, summaries not yet
    // False when fifoprobe was refused SCHED_FIFO, true when a fifoprobe run got it,
    // null when neither is known (fifoprobe not surveyed, or no run told): the
    // programs whose adapters tell it.
    std::optional<bool> schedFifoPermitted;
    // The programs refused SCHED_FIFO, in the order of their refusals.
    std::vector<std::string> schedFifoRefused;
    // What ended the runs; none when a stop signal or hooks.record's refusal did.
    std::optional<StoppedBy> stoppedBy;
};

// How the survey makes its runs: the real ones by default (runProcess, the steady
// clock, interruption::stopSignal); a test gives made ones.
struct SurveyEnvironment {
    // Runs one child to its end. May throw std::runtime_error when the runner itself
    // fails (no descriptors, no processes left): that run is lost, the survey goes on.
    std::function<ProcessResult(const std::vector<std::string> &argv,
                                const ProcessOptions &options)>
        runChild;
    // Seconds on a clock that only goes forward, for --duration.
    std::function<double()> secondsNow;
    // The stop signal received, 0 while none has come.
    std::function<int()> stopSignal;
};
// The programs of the plan as the survey records them before any run: each one's
// name, its argument and the command line its runs are given, no runs yet.
std::vector<ProgramSurvey> plannedPrograms(const SurveyPlan &plan);

// runProcess, std::chrono::steady_clock and interruption::stopSignal.
SurveyEnvironment realEnvironment();

// True when the run is the program's refused switch to SCHED_FIFO as its adapter
// describes it (fifoprobe: exit status 255 with "Operation not permitted" on standard
// error; cyclictest: exit status 1 with "Unable to change scheduling policy!").
bool schedFifoRefused(const ProgramAdapter &program, const ProcessResult &process);

// The record of one run made, and the version its report gives (if it reads).
struct RecordedRun {
    RunResult run;
    std::optional<std::string> version;
};

// The record of one run made: its status, exit status or signal, wall time, metrics
// from its report (every metric of the program, null unless the run is ok) and why
// it is not ok. stopSignal is the stop signal received (0: none), which names it for
// a run ended by the survey's stop.
RecordedRun classifyRun(const ProgramAdapter &program, int repetition, const ProcessResult &process,
                        const RunInputs &inputs, int stopSignal);

// Runs the plan: each repetition runs every program once, in order, one at a time,
// until the repetitions are made, the duration is up, or (judged after each whole
// repetition, before the other two) the precision rule holds. After a program's first
// refusal of SCHED_FIFO its later runs are recorded as not permitted without being
// made (a refusal before a resumption counts). Each program is run, read and recorded as its
// adapter says, and the version its reports give kept. A stop signal ends the run in progress (the
// child runner is told to stop it), which is recorded as killed, and no run is made after it; so
// does hooks.record's refusal.
SurveyRuns runSurvey(const SurveyPlan &plan, const RunHooks &hooks,
                     const SurveyEnvironment &environment);
// The same with the real environment.
SurveyRuns runSurvey(const SurveyPlan &plan, const RunHooks &hooks);

// What the warnings' judges need to know of the programs surveyed: each of them, the
// ones that pin their own threads (their adapters say), and the ones refused SCHED_FIFO.
SurveyedPrograms surveyedPrograms(const SurveyRuns &runs);

} // namespace rtsurvey

#endif
