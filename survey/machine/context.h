// SPDX-License-Identifier: MIT
// The machine's real-time context, read from /proc and /sys under a root folder
// (so that tests give it a fixture tree), and the warnings it gives rise to. An
// item whose file is absent or unreadable is null: unknown, never "fine".
#ifndef RTC_SURVEY_CONTEXT_H
#define RTC_SURVEY_CONTEXT_H

#include "model.h"

#include <filesystem>
#include <vector>

namespace rtsurvey {

// Every context item of docs/survey-json.md but the two the survey itself adds
// (pinned_cpu, sched_fifo_permitted). root is "/" on a live machine.
Context readContext(const std::filesystem::path &root);

// The warnings of a context, in a fixed order. pinned_cpu and sched_fifo_permitted
// are read from the context where present.
std::vector<Warning> assessContext(const Context &context);

} // namespace rtsurvey

#endif
