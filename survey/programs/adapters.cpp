// SPDX-License-Identifier: MIT
// The surveyed programs' adapters: the project's three measurement programs, run
// with at most one argument and read from their reports, and cyclictest, run with
// its own command line and read from the JSON file each run writes.
#include "adapters.h"

#include "cyclictest.h"
#include "terminaltext.h"

#include <stdexcept>
#include <utility>

namespace rtsurvey {

namespace {

// The project's programs: the program and its one argument, if any.
std::vector<std::string> ownCommand(const RunInputs &inputs)
{
    std::vector<std::string> argv{inputs.executable};
    if (inputs.argument) {
        argv.push_back(*inputs.argument);
    }
    return argv;
}

double surveyTimeLimit(const RunInputs &inputs)
{
    return inputs.timeoutSeconds;
}

std::vector<std::string> noRecordedCommand(const RunInputs & /*inputs*/)
{
    return {};
}

ReportReading profilerReport(std::string_view standardOutput, const RunInputs &inputs)
{
    return readProfilerReport(standardOutput, inputs.kernelTscHz);
}

ReportReading threadTestReport(std::string_view standardOutput, const RunInputs & /*inputs*/)
{
    return readThreadTestReport(standardOutput);
}

const LatencyPlan &latencyPlan(const RunInputs &inputs)
{
    if (inputs.latency == nullptr) {
        throw std::runtime_error("cyclictest: the survey has no plan of its runs");
    }
    return *inputs.latency;
}

// Before each run its file is emptied: a run that writes nothing must not leave the
// last run's figures to be read.
std::vector<std::string> latencyCommand(const RunInputs &inputs)
{
    return prepareLatencyRun(latencyPlan(inputs));
}

double latencyTimeLimit(const RunInputs &inputs)
{
    return inputs.latency != nullptr
               ? cyclictestTimeLimit(inputs.latency->settings, inputs.timeoutSeconds)
               : inputs.timeoutSeconds;
}

// Its figures are in its file, not on its standard output; what it missed is over
// the duration it was given, or the time it ran when the survey's stop cut it short.
ReportReading latencyReport(std::string_view /*standardOutput*/, const RunInputs &inputs)
{
    const LatencyPlan &plan = latencyPlan(inputs);
    ReportReading reading = readLatencyRun(plan);
    const auto samples = reading.metrics.find("samples");
    if (samples != reading.metrics.end() && samples->second) {
        reading.metrics["missed"] =
            missedWakeUps(inputs.cutShortAfterSeconds.value_or(plan.settings.durationSeconds),
                          plan.settings.intervalUs, latencyThreads(plan.cpus),
                          static_cast<std::uint64_t>(*samples->second));
    }
    return reading;
}

std::vector<std::string> latencyRecordedCommand(const RunInputs &inputs)
{
    if (inputs.latency == nullptr) {
        return {};
    }
    const LatencyPlan &plan = *inputs.latency;
    return cyclictestCommand(plan.executable, plan.settings, plan.cpus, plan.jsonPath);
}

const ProgramInfo &infoOf(std::string_view program)
{
    for (const ProgramInfo &info : programInfos()) {
        if (info.name == program) {
            return info;
        }
    }
    throw std::logic_error("no program information for " + std::string(program));
}

ProgramAdapter profiler(std::string_view name)
{
    return {&infoOf(name),
            {},
            true,
            false,
            std::nullopt,
            false,
            {},
            SIGKILL,
            ownCommand,
            surveyTimeLimit,
            profilerReport,
            noRecordedCommand};
}

} // namespace

const std::vector<ProgramAdapter> &programAdapters()
{
    static const std::vector<ProgramAdapter> adapters{
        profiler("cyclemeter"),
        profiler("cyclemeter32"),
        {&infoOf("fifoprobe"),
         {},
         true,
         false,
         SchedFifoRefusal{255, "Operation not permitted"},
         true,
         {},
         SIGKILL,
         ownCommand,
         surveyTimeLimit,
         threadTestReport,
         noRecordedCommand},
        // Its threads are each tied to a CPU by -a; --count means nothing to it.
        {&infoOf(kCyclictest), kCyclictestPackage, false, true,
         SchedFifoRefusal{1, "Unable to change scheduling policy!"}, false,
         // It opens with a warning about an option it is given on purpose.
         "WARN: ",
         // On SIGINT it stops measuring and writes its file: the samples taken are kept.
         SIGINT, latencyCommand, latencyTimeLimit, latencyReport, latencyRecordedCommand},
    };
    return adapters;
}

const ProgramAdapter *findAdapter(std::string_view program)
{
    for (const ProgramAdapter &adapter : programAdapters()) {
        if (adapter.name() == program) {
            return &adapter;
        }
    }
    return nullptr;
}

const ProgramAdapter &adapterOf(std::string_view program)
{
    if (const ProgramAdapter *adapter = findAdapter(program)) {
        return *adapter;
    }
    throw std::invalid_argument("no surveyed program is called \"" + terminalText(program) + "\"");
}

ReportReading readReport(const ProgramAdapter &program, std::string_view standardOutput,
                         const RunInputs &inputs)
{
    ReportReading reading = program.read(standardOutput, inputs);
    if (reading.error) {
        reading.metrics = unknownMetrics(program.name());
    }
    return reading;
}

ReportReading readReport(std::string_view program, std::string_view standardOutput,
                         std::optional<double> kernelTscHz)
{
    const ProgramAdapter *adapter = findAdapter(program);
    if (adapter == nullptr) {
        return {{}, "no report reader for the program \"" + terminalText(program) + "\"", {}, {}};
    }
    RunInputs inputs;
    inputs.kernelTscHz = kernelTscHz;
    try {
        return readReport(*adapter, standardOutput, inputs);
    } catch (const std::runtime_error &e) { // one read from a file of a run, not its output
        return {unknownMetrics(program), e.what(), {}, {}};
    }
}

std::string_view packageOfProgram(std::string_view program)
{
    const ProgramAdapter *adapter = findAdapter(program);
    return adapter != nullptr ? adapter->package : std::string_view{};
}

} // namespace rtsurvey
