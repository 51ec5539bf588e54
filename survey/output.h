// SPDX-License-Identifier: MIT
// The survey as JSON, CSV and a text table.
#ifndef RTC_SURVEY_OUTPUT_H
#define RTC_SURVEY_OUTPUT_H

#include "model.h"

namespace rtsurvey {
} // namespace rtsurvey

#endif
