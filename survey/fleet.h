// SPDX-License-Identifier: MIT
// Tabulates many survey files, one row a machine.
#ifndef RTC_SURVEY_FLEET_H
#define RTC_SURVEY_FLEET_H

#include "model.h"

namespace rtsurvey {
} // namespace rtsurvey

#endif
