// SPDX-License-Identifier: MIT
// The CPUs the survey's options name, checked against the machine and the survey's
// own affinity, which its children inherit.
#ifndef RTC_SURVEY_CPUCHECKS_H
#define RTC_SURVEY_CPUCHECKS_H

#include "cyclictest.h"

#include <optional>
#include <string>
#include <vector>

namespace rtsurvey {

// A UsageError naming --cpu unless the CPU exists and is one the survey itself may
// run on, so that the children can be tied to it.
void checkCpu(int cpu, const std::string &option = "--cpu");

// Where cyclictest's threads run: pinned, one thread on that CPU; otherwise one on
// each CPU the survey may use. Throws std::runtime_error when the affinity cannot be
// read.
LatencyCpus latencyCpus(std::optional<int> pinned);
// Where --latency-cpus puts them: one thread on each CPU of the list.
LatencyCpus latencyCpus(const std::vector<int> &cpus);

} // namespace rtsurvey

#endif
