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
// line a bucket from 0 µs up to the histogram's limit, each with its samples on each
// CPU, in CPU order ("000012 000345\t000002", every bucket, empty ones too), then
// "# Total:", "# Min Latencies:", "# Avg Latencies:", "# Max Latencies:" (whole µs) and
// "# Histogram Overflows:", a figure a CPU. Where a run kept only the histogram of all
// its CPUs (a file written before each CPU's was kept), there is one column, of all the
// CPUs together. None for a program with no histogram.
std::optional<std::string> histfileText(const ProgramSurvey &program);

} // namespace rtsurvey

#endif
