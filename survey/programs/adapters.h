// SPDX-License-Identifier: MIT
// One adapter for each surveyed program: what the survey knows of it beyond its name
// and metrics (model.h's ProgramInfo), in one table. The runner, the report reader,
// the package hints and the latency runs look a program up here, so that a new
// program is one new entry (and one in programInfos) with its tests.
#ifndef RTC_SURVEY_ADAPTERS_H
#define RTC_SURVEY_ADAPTERS_H

#include "model.h"
#include "report.h"

#include <csignal>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rtsurvey {

struct LatencyPlan;

// What one run of a program is made from.
struct RunInputs {
    std::string executable;
    std::optional<std::string> argument;  // --count's, given to the programs that take it
    double timeoutSeconds = 60.0;         // the survey's time limit of a run
    std::optional<double> kernelTscHz;    // for calibration_ppm
    const LatencyPlan *latency = nullptr; // how cyclictest runs, when it is surveyed
    // A run cut short by the survey's stop: the seconds it ran until it was told.
    std::optional<double> cutShortAfterSeconds;
};

// How a program says it was refused SCHED_FIFO: this exit status, with these words on
// its standard error.
struct SchedFifoRefusal {
    int exitStatus;
    std::string_view says;
};

struct ProgramAdapter {
    const ProgramInfo *info; // its name and metrics
    // The Debian package that brings it; empty for the project's own programs.
    std::string_view package;
    // --count's iteration count is its one argument; otherwise it is given none.
    bool takesCount;
    // It ties each of its threads to a CPU itself, so its runs stay put unpinned.
    bool pinsItsThreads;
    // How its refusal of SCHED_FIFO shows; none for a program that never asks for it.
    std::optional<SchedFifoRefusal> refusal;
    // Whether its runs tell the survey's sched_fifo_permitted item.
    bool tellsSchedFifoPermitted;
    // Lines of its standard error that begin so are passed over when the first line
    // of it is quoted for a failed run (empty: none is).
    std::string_view passedOverPrefix;
    // The signal a run is ended with when the survey is stopped: SIGKILL, or one the
    // program ends on by itself with its report written (its run is then kept, cut
    // short).
    int stopSignal;
    // A run's command line, after what the program needs before a run (throws
    // std::runtime_error naming the call when that fails), and its time limit.
    std::vector<std::string> (*command)(const RunInputs &inputs);
    double (*timeLimit)(const RunInputs &inputs);
    // What an ok run measured, from its standard output or what it left behind.
    ReportReading (*read)(std::string_view standardOutput, const RunInputs &inputs);
    // The exact command line the survey records for the program: empty for the
    // project's own, whose runs are named by the program and the argument.
    std::vector<std::string> (*recordedCommand)(const RunInputs &inputs);

    std::string_view name() const { return info->name; }
};

// Every surveyed program's adapter, in programInfos' order.
const std::vector<ProgramAdapter> &programAdapters();
// The adapter of the program, or nullptr.
const ProgramAdapter *findAdapter(std::string_view program);
// The adapter of the program; throws std::invalid_argument naming one not known.
const ProgramAdapter &adapterOf(std::string_view program);

// A program's report, read by its adapter from the standard output given; every
// metric of the program, all null when it does not read.
ReportReading readReport(const ProgramAdapter &program, std::string_view standardOutput,
                         const RunInputs &inputs);
// The same by the program's name, from its standard output alone; an error for a
// program the survey does not know.
ReportReading readReport(std::string_view program, std::string_view standardOutput,
                         std::optional<double> kernelTscHz);

// The package that brings a surveyed program; empty for the project's own and for
// a program the survey does not know.
std::string_view packageOfProgram(std::string_view program);

} // namespace rtsurvey

#endif
