// SPDX-License-Identifier: MIT
// The fleet command's options and its run.
#include "commands.h"

namespace rtsurvey {

Command addFleetCommand(CLI::App &app)
{
    CLI::App *sub = app.add_subcommand("fleet", "not built yet");
    (void)app;
    return {sub, []() -> int { throw UsageError("the fleet command is not built yet"); }};
}

} // namespace rtsurvey
