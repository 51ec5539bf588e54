// SPDX-License-Identifier: MIT
// The survey file written a run at a time: the same text as dumpJson(toJson(survey)),
// without holding the whole document, which for a long survey takes several times
// the memory of the survey itself.
#ifndef RTC_SURVEY_SURVEYSTREAM_H
#define RTC_SURVEY_SURVEYSTREAM_H

#include "model.h"

#include <cstddef>
#include <functional>
#include <string_view>

namespace rtsurvey {

using TextSink = std::function<void(std::string_view)>;

// Writes the text of a program's runs as they stand in its list, for a survey whose
// runs are kept elsewhere: the runTexts of its runs, one after another.
using RunsWriter = std::function<void(std::size_t program, const TextSink &write)>;

// Gives the text to write in pieces, in order. With runs given, each program's runs
// come from it (and their number from the program's tally), not from the program.
void streamSurveyJson(const Survey &survey, const TextSink &write, const RunsWriter &runs = {});

// One run's text in its program's list: the separator from the run before it (none
// for the first), then the run's object at its depth in the document.
std::string runText(std::string_view program, const RunResult &run, bool first);
// The same from the run's JSON text as a journal line holds it (read and checked):
// laid out, not read and written again.
std::string runTextOf(std::string_view runJson, bool first);

} // namespace rtsurvey

#endif
