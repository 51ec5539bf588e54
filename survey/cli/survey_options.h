// SPDX-License-Identifier: MIT
// The survey's options as the command line gives them, and their definitions on the
// command line; survey_checks checks them.
#ifndef RTC_SURVEY_SURVEY_OPTIONS_H
#define RTC_SURVEY_SURVEY_OPTIONS_H

#include "commands.h"
#include "cyclictest.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace rtsurvey {

struct SurveyOptions {
    std::optional<int> repetitions; // none: 10, or no limit with a duration
    std::optional<double> durationSeconds;
    std::vector<std::string> programs; // empty: all
    std::vector<std::string> commandLine;
    std::optional<std::uint64_t> count;
    std::optional<int> cpu;
    double timeoutSeconds = 60.0;
    std::optional<std::string> bindir;
    OutputPath json;
    OutputPath csv;
    OutputPath plot;
    // The journal's path: none for FILE.journal beside --json FILE (or one with no
    // name where the JSON goes to standard output or is not written).
    OutputPath journal;
    // rtsurvey --resume JOURNAL: the survey of that journal goes on.
    std::optional<std::string> resume;
    std::optional<std::string> load;
    std::optional<std::string> loadCommand;
    std::optional<std::string> loadCpus;
    bool quiet = false;
    std::optional<std::string> label; // stored in the survey file
    std::optional<std::string> cyclictest;
    LatencySettings latency;
    std::optional<std::string> latencyCpus; // the CPUs cyclictest measures, in list syntax
    std::optional<double> limitSeconds;     // --limit: the latency budget
    // --precision: repeat until the medians' intervals (and cyclictest's all-samples
    // p99.9 interval) lie within this many per cent of their values.
    std::optional<double> precisionPct;
    // The options given that only cyclictest takes, by name, in the order given.
    std::vector<std::string> cyclictestOptions;
};

// The survey's runs of each program when neither -n nor --duration is given.
inline constexpr int kDefaultRepetitions = 10;
// The most -n takes, and the runs of each program of --precision alone.
inline constexpr int kMaxRepetitions = 100000;

// Adds the survey's options to the command line, each stored in options once parsed.
void addSurveyOptions(CLI::App &app, SurveyOptions &options);

} // namespace rtsurvey

#endif
