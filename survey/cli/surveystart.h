// SPDX-License-Identifier: MIT
// What a survey tells a person as it starts, before runs that may take hours: how
// long it is expected to take, and the lines its stop signals write at once (what a
// first Ctrl-C stops, what a second one leaves).
#ifndef RTC_SURVEY_SURVEYSTART_H
#define RTC_SURVEY_SURVEYSTART_H

#include <optional>
#include <string>
#include <vector>

namespace rtsurvey {

// What is left of the survey to make, as far as it is known before the first run.
struct SurveyOutlook {
    std::vector<std::string> programs;  // in the order each repetition runs them
    std::optional<int> repetitionsLeft; // none: only the duration bounds it
    std::optional<double> durationLeft; // what is left of --duration, if given
    std::optional<int> latencySeconds;  // each cyclictest run's, when it is surveyed
    std::optional<int> latencyRunsLeft; // its runs to make, with repetitionsLeft
};

// "rtsurvey: expected length: about 1 min 40 s (10 runs of cyclictest, 10 s each)"
// and the like, with a newline; cyclictest's runs are the part known beforehand.
std::string expectedLengthLine(const SurveyOutlook &outlook);

// The line a first stop signal writes: no more runs, the one under way ended (and
// how cyclictest's is), the load stopped, the files written, and what a second does.
// lineShown: the progress line is on the terminal, and is cleared first.
std::string firstStopNotice(bool cyclictest, bool load, bool lineShown);

// The line a second stop signal writes as the survey stops at once: where every
// finished run is kept, and how its survey file is made from it; the journal's path,
// or none when it has no name (and goes with the survey).
std::string immediateStopNotice(const std::optional<std::string> &journal);

} // namespace rtsurvey

#endif
