// SPDX-License-Identifier: MIT
// A survey's end, for the survey itself and for rtsurvey recover alike: each
// program's tally and summaries, then the files made from the journal, the table and
// the warnings, then the picture.
#ifndef RTC_SURVEY_SURVEY_END_H
#define RTC_SURVEY_SURVEY_END_H

#include "commands.h"
#include "model.h"
#include "outputforms.h"
#include "runstore.h"

#include <optional>
#include <vector>

namespace rtsurvey {

// The programs' tallies taken from the store, their summaries and histograms, the
// programs put in the survey, and the too-few-samples warning over them (with the time
// more that cyclictest needs, where the context says how fast it sampled); true when
// every run is ok.
bool summarisePrograms(Survey &survey, std::vector<ProgramSurvey> programs, RunStore &store);

// The JSON, the CSV, then the warnings and the table; kExitOutputFailed when one
// could not be written.
int writeSurveyOutputs(const Survey &survey, OutputFile *json, OutputFile *csv, RunStore &store);

// After the files and the table, so that a missing gnuplot loses nothing. The survey
// is moved, not copied: its tallies may hold millions of values.
int drawSurveyPicture(Survey &&survey, const OutputPath &picture);

} // namespace rtsurvey

#endif
