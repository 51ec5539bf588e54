// SPDX-License-Identifier: MIT
// The worst case projected from a latency program's per-run maxima: the projection of
// the cyclictest runs (rtc_extremes) as the file, the table, the picture, compare and
// fleet take it, made from the runs each time, as the summaries are.
#ifndef RTC_SURVEY_LATENCYPROJECTION_H
#define RTC_SURVEY_LATENCYPROJECTION_H

#include "model.h"
#include "projection.h"

#include <optional>
#include <vector>

namespace rtsurvey {

// The period of the level that compare and fleet set side by side: a day.
constexpr double kProjectedDayS = 86400.0;

// The seconds each run measured for (its "--duration=N" in the recorded command line):
// the block of which its latency_max_s is the maximum. None for a program with no such
// word (the project's own programs).
std::optional<double> latencyBlockS(const ProgramSurvey &program);

// The per-run latency_max_s of the ok runs, in run order.
std::vector<double> latencyMaxima(const ProgramSurvey &program);

// The projection over those maxima, refused or not; none for a program that measures
// no latency or has no block.
std::optional<Projection> latencyProjection(const ProgramSurvey &program);

// The level exceeded once in the period (a day: kProjectedDayS); none where the
// projection was refused or gives no level for that period.
const ProjectionLevel *periodLevel(const Projection &projection, double periodS);

} // namespace rtsurvey

#endif
