// SPDX-License-Identifier: MIT
// Compares surveys metric by metric.
#ifndef RTC_SURVEY_COMPARE_H
#define RTC_SURVEY_COMPARE_H

#include "model.h"

namespace rtsurvey {
} // namespace rtsurvey

#endif
