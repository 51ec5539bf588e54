// SPDX-License-Identifier: MIT
// The one name a survey is shown by in legends, headings and titles: its label, or its
// host and start time where it has none.
#ifndef RTC_SURVEY_SURVEYNAME_H
#define RTC_SURVEY_SURVEYNAME_H

#include "model.h"

#include <string>

namespace rtsurvey {

// "under stress-ng", or "rt-box 2026-12-18T15:30:54Z"; the text as the file has it
// (each view makes it safe for its own output).
std::string surveyName(const Survey &survey);

} // namespace rtsurvey

#endif
