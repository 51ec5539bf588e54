// SPDX-License-Identifier: MIT
// "Have we measured long enough?": the too-few-samples warning, which names each
// percentile shown without an interval and the runs (or, over cyclictest's samples,
// the samples and the time) it needs for one.
#ifndef RTC_SURVEY_PRECISIONWARNING_H
#define RTC_SURVEY_PRECISIONWARNING_H

#include "model.h"

#include <optional>
#include <vector>

namespace rtsurvey {

// How fast cyclictest gathers samples: one per interval on each of its threads.
struct LatencySampling {
    int intervalUs = 0;
    int threads = 0;
};

// The warning over the programs' summaries and cyclictest's samples, none where every
// percentile shown has its interval; latency says how fast cyclictest gathered samples,
// for the time more that its percentiles need (none where that is not known).
std::optional<Warning> tooFewSamplesWarning(const std::vector<ProgramSurvey> &programs,
                                            std::optional<LatencySampling> latency);

} // namespace rtsurvey

#endif
