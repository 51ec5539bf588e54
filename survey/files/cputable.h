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
// A CPU's p99.9 is known only where the runs measured on that one CPU (their histogram
// is of all their CPUs together); elsewhere it is "-". Text not yet made safe.
std::vector<std::vector<std::string>> cpuLatencyRows(const ProgramSurvey &program);

// Why a p99.9 is "-", for under the table; empty where every p99.9 is known.
std::string cpuLatencyNote(const ProgramSurvey &program);

// The table for the terminal, headed "per CPU:", with its note; empty without rows.
std::string cpuLatencyTable(const ProgramSurvey &program);

} // namespace rtsurvey

#endif
