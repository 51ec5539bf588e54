// SPDX-License-Identifier: MIT
// The judges of a machine context: the warnings its set-up gives rise to, each with
// its stable id, its one-line message and its evidence.
#ifndef RTC_SURVEY_WARNINGS_H
#define RTC_SURVEY_WARNINGS_H

#include "model.h"

#include <string>
#include <vector>

namespace rtsurvey {

// What the judges know of the surveyed programs beyond the context, by program name
// (empty where the caller does not say).
struct SurveyedPrograms {
    // Every program surveyed, in order.
    std::vector<std::string> surveyed;
    // The programs that pin each of their threads to a CPU themselves, so that an
    // unpinned survey does not leave them free to move.
    std::vector<std::string> pinningOwnThreads;
    // The programs refused SCHED_FIFO in their runs.
    std::vector<std::string> refusedSchedFifo;
};

// The warnings of a context, in a fixed order. pinned_cpu and sched_fifo_permitted
// are read from the context where present.
std::vector<Warning> assessContext(const Context &context, const SurveyedPrograms &programs = {});

} // namespace rtsurvey

#endif
