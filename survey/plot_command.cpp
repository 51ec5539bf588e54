// SPDX-License-Identifier: MIT
// The plot command's options and its run.
#include "commands.h"

namespace rtsurvey {

Command addPlotCommand(CLI::App &app)
{
    CLI::App *sub = app.add_subcommand("plot", "not built yet");
    (void)app;
    return {sub, []() -> int { throw UsageError("the plot command is not built yet"); }};
}

} // namespace rtsurvey
