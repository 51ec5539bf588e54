// SPDX-License-Identifier: MIT
// The machine's real-time context, read from /proc and /sys under a root folder
// (so that tests give it a fixture tree); warnings.h judges it. An item whose file
// is absent or unreadable is null: unknown, never "fine".
#ifndef RTC_SURVEY_CONTEXT_H
#define RTC_SURVEY_CONTEXT_H

#include "contextitems.h"
#include "model.h"

#include <filesystem>

namespace rtsurvey {

// Every context item of the registry from the machine (ItemOrigin::Machine; the
// survey adds the others). root is "/" on a live machine.
Context readContext(const std::filesystem::path &root);

} // namespace rtsurvey

#endif
