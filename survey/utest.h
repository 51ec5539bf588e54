// SPDX-License-Identifier: MIT
// The Mann-Whitney U test.
#ifndef RTC_SURVEY_UTEST_H
#define RTC_SURVEY_UTEST_H

#include "model.h"

namespace rtsurvey {
} // namespace rtsurvey

#endif
