// SPDX-License-Identifier: MIT
// Each CPU's wake-up latency over a latency program's runs: the per-thread figures of
// every ok run added up by CPU, for the per-CPU table.
#ifndef RTC_SURVEY_CPULATENCY_H
#define RTC_SURVEY_CPULATENCY_H

#include "model.h"

#include <map>
#include <vector>

namespace rtsurvey {

// Adds one run's figures of a CPU to that CPU's: the samples and overflows added, the
// least minimum and the largest maximum, the mean over all the samples. A thread of no
// samples adds only its CPU (its minimum, mean and maximum mean nothing). The CPU's
// histogram is the sum of its runs' (histogram, nullptr where the run's is not known),
// null once one is not known.
void addCpuLatency(std::map<int, CpuLatency> &byCpu, const CpuLatency &run,
                   const LatencyHistogram *histogram);

// Each CPU's figures over the program's ok runs, in CPU order; empty where no run has
// per-CPU figures (a program that measures no latency).
std::vector<CpuLatency> cpuLatencies(const ProgramSurvey &program);

} // namespace rtsurvey

#endif
