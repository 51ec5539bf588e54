// SPDX-License-Identifier: MIT
// The survey's options checked together before anything runs: the programs and
// where they are, the CPU, the outputs, the picture, the load.
#include "survey_checks.h"

#include "commands.h"
#include "cpuchecks.h"
#include "cpulist.h"
#include "distinctfiles.h"
#include "journal.h"
#include "latencylimit.h"
#include "pathsearch.h"
#include "terminaltext.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace rtsurvey {

namespace {

namespace fs = std::filesystem;

// CLI11 has checked that each is a known program; each may be asked for once.
void checkEachOnce(const std::vector<std::string> &programs)
{
    for (auto at = programs.begin(); at != programs.end(); ++at) {
        if (std::find(programs.begin(), at, *at) != at) {
            throw UsageError("--programs: \"" + *at + "\" is given twice");
        }
    }
}

std::string pathVariable()
{
    const char *path = std::getenv("PATH");
    return path != nullptr ? path : "";
}

// Absolute, so that the privilege notice names a path that works anywhere.
std::string absolutePath(const std::string &path)
{
    std::error_code error;
    const fs::path absolute = fs::absolute(path, error);
    return error ? path : absolute.string();
}

std::string selfFolder()
{
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    return error ? std::string() : self.parent_path().string();
}

std::vector<std::string> findExecutables(const std::vector<std::string> &programs,
                                         const std::optional<std::string> &bindir,
                                         const std::optional<std::string> &cyclictest)
{
    const std::string beside = selfFolder();
    const std::string path = pathVariable();
    std::vector<std::string> executables;
    for (const std::string &name : programs) {
        if (name == kCyclictest && cyclictest) {
            executables.push_back(*cyclictest); // found on its own, outside the project
            continue;
        }
        const std::optional<std::string> found = findProgram(name, bindir, beside, path);
        if (!found) {
            std::string message = name;
            message += bindir ? " not found in --bindir \"" + *bindir + "\""
                              : " not found beside rtsurvey (\"" + beside + "\") or on PATH";
            throw UsageError(message);
        }
        executables.push_back(absolutePath(*found));
    }
    return executables;
}

// cyclictest is surveyed when asked for (in --programs or by an option only it
// takes), or by default when it is found; the default without it is said once.
std::optional<std::string> chooseCyclictest(std::vector<std::string> &programs, bool asked,
                                            const std::optional<std::string> &given)
{
    const auto at = std::find(programs.begin(), programs.end(), kCyclictest);
    if (at == programs.end()) {
        return std::nullopt;
    }
    const std::optional<std::string> found = findCyclictest(given, pathVariable());
    if (found) {
        return absolutePath(*found);
    }
    const std::string package(kCyclictestPackage);
    if (given) {
        throw UsageError("--cyclictest \"" + *given +
                         "\": no executable file there (cyclictest comes with the " + package +
                         " package)");
    }
    if (asked) {
        throw UsageError("cyclictest not found on PATH (it comes with the " + package +
                         " package)");
    }
    std::fprintf(stderr,
                 "rtsurvey: cyclictest not found on PATH: wake-up latency is not measured "
                 "(install the %s package for it)\n",
                 package.c_str());
    programs.erase(at);
    return std::nullopt;
}

// An option only cyclictest takes, given when it is not surveyed, would be ignored.
void checkCyclictestOptions(const SurveyOptions &options, const std::vector<std::string> &programs)
{
    if (!options.cyclictestOptions.empty() &&
        std::find(programs.begin(), programs.end(), kCyclictest) == programs.end()) {
        throw UsageError(options.cyclictestOptions.front() +
                         ": cyclictest is not surveyed (--programs leaves it out)");
    }
}

// Its overflows could lie either side of a limit beyond the histogram's.
void checkLimit(const SurveyOptions &options)
{
    if (!options.limitSeconds) {
        return;
    }
    const double limitUs = *options.limitSeconds * 1e6;
    if (limitUs > options.latency.histogramUs) {
        throw UsageError(
            "--limit " + limitUsText(*options.limitSeconds) + " µs is beyond --latency-histogram " +
            std::to_string(options.latency.histogramUs) +
            " µs: raise --latency-histogram to at least " + limitUsText(std::ceil(limitUs) / 1e6));
    }
}

// A load's problem as its options name it.
std::string loadErrorText(const LoadError &e, const SurveyOptions &options)
{
    switch (e.input()) {
    case LoadInput::Name:
        return "--load: " + std::string(e.what()) + ", or give --load-command";
    case LoadInput::Program:
        return (options.load ? "--load " + *options.load : std::string("--load-command")) + ": " +
               e.what();
    case LoadInput::Command:
        return "--load-command: " + std::string(e.what());
    case LoadInput::Cpus:
        break;
    }
    return "--load-cpus \"" + options.loadCpus.value_or("") + "\": " + e.what();
}

void checkLatencyPolicy(const std::string &policy)
{
    if (std::find(kLatencyPolicies.begin(), kLatencyPolicies.end(), policy) ==
        kLatencyPolicies.end()) {
        throw UsageError("--latency-policy \"" + terminalText(policy) + "\": expected fifo or rr");
    }
}

// Each CPU of the list one the survey may run on, as --cpu's is.
std::optional<std::vector<int>> checkLatencyCpus(const std::optional<std::string> &list)
{
    if (!list) {
        return std::nullopt;
    }
    std::optional<std::vector<int>> cpus = parseCpuList(*list);
    if (!cpus || cpus->empty()) {
        throw UsageError("--latency-cpus \"" + terminalText(*list) +
                         "\": expected a list of CPUs such as 0-3,8");
    }
    for (const int cpu : *cpus) {
        checkCpu(cpu, "--latency-cpus");
    }
    return cpus;
}

std::optional<LoadPlan> checkLoad(const SurveyOptions &options)
{
    if (options.loadCpus && !options.load && !options.loadCommand) {
        throw UsageError("--load-cpus: no load is given (--load or --load-command)");
    }
    std::optional<LoadPlan> plan;
    try {
        plan = planLoad(options.load, options.loadCommand, options.loadCpus, allowedCpus());
    } catch (const LoadError &e) {
        throw UsageError(loadErrorText(e, options));
    }
    if (plan) {
        plan->option = options.load ? "--load " + *options.load : "--load-command";
    }
    return plan;
}

// The journal: at --journal's path, else beside the JSON file, else one with no name.
OutputPath journalPath(const SurveyOptions &options)
{
    if (options.journal && (options.journal->empty() || *options.journal == "-")) {
        throw UsageError("--journal: expected a file's path, got \"" + *options.journal + "\"");
    }
    if (!options.journal && options.json && *options.json != "-") {
        return *options.json + std::string(kJournalSuffix);
    }
    return options.journal;
}

// The load's output goes beside the survey's first regular file, or nowhere.
std::optional<std::string> loadLogPath(const SurveyOptions &options)
{
    if (!options.load && !options.loadCommand) {
        return std::nullopt;
    }
    std::vector<std::string> outputs;
    for (const auto *output : {&options.json, &options.csv, &options.plot}) {
        if (*output) {
            outputs.push_back(**output);
        }
    }
    return loadLogFor(outputs);
}

// Every file the survey writes its own; the journal it resumes is one of them.
void checkSurveyFiles(const SurveyOptions &options, const CheckedSurvey &checked)
{
    checkDistinctFiles({{"--json", options.json},
                        {"--csv", options.csv},
                        {"--plot", options.plot},
                        {options.journal ? "--journal" : "the journal", checked.journal},
                        {"the load's log", checked.loadLog}},
                       {});
}

} // namespace

CheckedSurvey checkSurveyOptions(const SurveyOptions &options)
{
    CheckedSurvey checked;
    checked.programs = options.programs;
    if (checked.programs.empty()) {
        checked.programs.assign(knownPrograms().begin(), knownPrograms().end());
    }
    checkEachOnce(checked.programs);
    checkCyclictestOptions(options, checked.programs);
    const bool asked = !options.programs.empty() || !options.cyclictestOptions.empty();
    checked.cyclictest = chooseCyclictest(checked.programs, asked, options.cyclictest);
    if (options.cpu) {
        checkCpu(*options.cpu);
    }
    checkLatencyPolicy(options.latency.policy);
    checked.latencyCpus = checkLatencyCpus(options.latencyCpus);
    checked.journal = journalPath(options);
    checked.loadLog = loadLogPath(options);
    checkSurveyFiles(options, checked);
    checked.executables = findExecutables(checked.programs, options.bindir, checked.cyclictest);
    if (options.plot) {
        checkPicture(*options.plot, "--plot");
    }
    checked.load = checkLoad(options);
    checkLimit(options);
    return checked;
}

} // namespace rtsurvey
