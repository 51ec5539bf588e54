// SPDX-License-Identifier: MIT
// A survey's state in words, for the report's header and verdict: how it ended (complete,
// stopped, recovered, a journal still being written), its resumptions, the verdict of its
// latency budget and its projected worst case.
#ifndef RTC_SURVEY_SURVEYSTATE_H
#define RTC_SURVEY_SURVEYSTATE_H

#include "model.h"

#include <optional>
#include <string>
#include <vector>

namespace rtsurvey {

// How the survey ended: "complete", "stopped by a signal (SIGINT)", "recovered from
// the journal of a survey that died ...", or, for a journal with no end line, "not
// finished ...". Text from the file, not yet escaped.
std::string endedText(const Survey &survey);

// Each resumption, "resumed at 2026-12-21T01:00:00Z, 12.5 s after its last run", in order.
std::vector<std::string> resumedTexts(const Survey &survey);

// The latency budget's verdict, "over budget: limit 100 µs: 3 samples ..." or "within
// budget: ..."; none without --limit.
std::optional<std::string> budgetText(const Survey &survey);

// The level the program's worst case is projected to reach once a day, with its 95 %
// interval and what it rests on: "130 µs [90, 573] (projected from 40 maxima of 10 s)";
// "no projection (why)" where it was refused; none for a program that projects nothing.
std::optional<std::string> projectedDayText(const ProgramSurvey &program);

} // namespace rtsurvey

#endif
