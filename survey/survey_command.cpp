// SPDX-License-Identifier: MIT
// The survey command's options and its run.
#include "commands.h"

namespace rtsurvey {

Command addSurveyCommand(CLI::App &app)
{
    CLI::App *sub = nullptr;
    (void)app;
    return {sub, []() -> int { throw UsageError("the survey command is not built yet"); }};
}

} // namespace rtsurvey
