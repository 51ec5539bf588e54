// SPDX-License-Identifier: MIT
// A journal read as a survey file is read, for compare, plot and fleet: a soak still
// running, or one that died, looked at without stopping or recovering it.
#ifndef RTC_SURVEY_JOURNALSURVEY_H
#define RTC_SURVEY_JOURNALSURVEY_H

#include "model.h"

#include <optional>
#include <string>

namespace rtsurvey {

// The survey of the journal at path, its runs held and summarised as the survey-file
// reader does, each run with when it started; none when the file's first line is not
// a journal's header. Throws SurveyFileError for a journal that does not read (a last
// line cut short is passed over: a survey running is writing it).
std::optional<Survey> readJournalAsSurvey(const std::string &path);

} // namespace rtsurvey

#endif
