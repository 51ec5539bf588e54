// SPDX-License-Identifier: MIT
// The per-CPU latency table of a latency program (each CPU's samples, minimum, mean,
// p99.9 where known, maximum and overflows over the ok runs), as the terminal table
// and the report show it.
#ifndef RTC_SURVEY_CPUTABLE_H
#define RTC_SURVEY_CPUTABLE_H

#include "model.h"

#include <string>
#include <vector>

namespace rtsurvey {

// The heading row, then a row a CPU, in µs; empty when no ok run has per-CPU figures.
// A CPU's p99.9 comes from its own histogram over the runs; it is "-" where one of its
// runs kept only the histogram of all its CPUs (a file written before each CPU's was
// kept) or where it falls among the overflows. Text not yet made safe.
std::vector<std::vector<std::string>> cpuLatencyRows(const ProgramSurvey &program);

// Why a p99.9 is "-" where a CPU's histogram is not known, for under the table; empty
// where every measured CPU's is.
std::string cpuLatencyNote(const ProgramSurvey &program);

// The table for the terminal, headed "per CPU:", with its note; empty without rows.
std::string cpuLatencyTable(const ProgramSurvey &program);

} // namespace rtsurvey

#endif
