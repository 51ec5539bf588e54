// SPDX-License-Identifier: MIT
// A latency program's histogram in the text form cyclictest writes with --histfile, so
// that the field's plot scripts read a survey.
#ifndef RTC_SURVEY_HISTFILE_H
#define RTC_SURVEY_HISTFILE_H

#include "model.h"

#include <optional>
#include <string>

namespace rtsurvey {

// The histogram of all the program's ok runs as cyclictest writes it: "# Histogram", a
// line a bucket from 0 µs up to the histogram's limit, each with its samples
// ("000012 000345", every bucket, empty ones too), then "# Total:", "# Min Latencies:",
// "# Avg Latencies:", "# Max Latencies:" (whole µs) and "# Histogram Overflows:". The
// runs keep one histogram of all their CPUs, so it has one column, of them all. None for
// a program with no histogram.
std::optional<std::string> histfileText(const ProgramSurvey &program);

} // namespace rtsurvey

#endif
