// SPDX-License-Identifier: MIT
// Runs the programs repetition by repetition and records each run.
#ifndef RTC_SURVEY_RUNNER_H
#define RTC_SURVEY_RUNNER_H

#include "model.h"

namespace rtsurvey {
} // namespace rtsurvey

#endif
