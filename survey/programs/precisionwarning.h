// SPDX-License-Identifier: MIT
// "Have we measured long enough?": the too-few-samples warning, which names each
// percentile shown without an interval and the runs (or, over cyclictest's samples,
// the samples and the time) it needs for one.
#ifndef RTC_SURVEY_PRECISIONWARNING_H
#define RTC_SURVEY_PRECISIONWARNING_H

#include "cyclictest.h"
#include "model.h"

#include <optional>
#include <vector>

namespace rtsurvey {

// The warning over the programs' summaries and cyclictest's samples, none where every
// percentile shown has its interval; latency says how fast cyclictest gathers samples
// (null when it is not surveyed).
std::optional<Warning> tooFewSamplesWarning(const std::vector<ProgramSurvey> &programs,
                                            const LatencyPlan *latency);

} // namespace rtsurvey

#endif
