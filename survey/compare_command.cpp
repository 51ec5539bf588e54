// SPDX-License-Identifier: MIT
// The compare command's options and its run.
#include "commands.h"

namespace rtsurvey {

Command addCompareCommand(CLI::App &app)
{
    CLI::App *sub = app.add_subcommand("compare", "not built yet");
    (void)app;
    return {sub, []() -> int { throw UsageError("the compare command is not built yet"); }};
}

} // namespace rtsurvey
