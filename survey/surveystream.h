// SPDX-License-Identifier: MIT
// The survey file written a run at a time: the same text as dumpJson(toJson(survey)),
// without holding the whole document, which for a long survey takes several times
// the memory of the survey itself.
#ifndef RTC_SURVEY_SURVEYSTREAM_H
#define RTC_SURVEY_SURVEYSTREAM_H

#include "model.h"

#include <functional>
#include <string_view>

namespace rtsurvey {

// Gives the text to write in pieces, in order.
void streamSurveyJson(const Survey &survey, const std::function<void(std::string_view)> &write);

} // namespace rtsurvey

#endif
