// SPDX-License-Identifier: MIT
// The survey's options checked together, every one before the first run (a long
// survey never ends in a usage error), into the typed values the survey runs with.
#ifndef RTC_SURVEY_SURVEY_CHECKS_H
#define RTC_SURVEY_SURVEY_CHECKS_H

#include "load.h"
#include "survey_options.h"

#include <optional>
#include <string>
#include <vector>

namespace rtsurvey {

struct CheckedSurvey {
    std::vector<std::string> programs;     // in the order each repetition runs them
    std::vector<std::string> executables;  // the path of each, absolute where it can be
    std::optional<std::string> cyclictest; // its path, when it is surveyed
    std::optional<LoadPlan> load;
    std::optional<std::vector<int>> latencyCpus; // --latency-cpus' CPUs, ascending
    // The journal's path: --journal's, else beside a --json file; none: it has no name.
    OutputPath journal;
    std::optional<std::string> loadLog; // where the load's output goes; none: nowhere
};

// Throws UsageError naming the option for the first that is wrong. Says once on
// standard error when the default leaves cyclictest out, not being found.
CheckedSurvey checkSurveyOptions(const SurveyOptions &options);

} // namespace rtsurvey

#endif
