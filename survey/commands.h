// SPDX-License-Identifier: MIT
// The commands of rtsurvey (the survey itself, compare, plot, fleet): each adds its
// options to the command line and gives back what to run once it has been parsed.
#ifndef RTC_SURVEY_COMMANDS_H
#define RTC_SURVEY_COMMANDS_H

#include <CLI/CLI.hpp>

#include <functional>
#include <stdexcept>

namespace rtsurvey {

// The exit statuses of every command.
inline constexpr int kExitOk = 0;        // done; every requested run completed
inline constexpr int kExitRunFailed = 1; // a run failed, timed out, was killed or not permitted
inline constexpr int kExitUsage = 2;     // a bad option or value, or a file that is not a survey
inline constexpr int kExitNoGnuplot = 3; // a picture was asked for and gnuplot is missing
inline constexpr int kExitOutputFailed = 4; // an output could not be written (the others were)
// Stopped by SIGINT, SIGTERM or SIGHUP: 128 + the signal's number (130, 143, 129).

// A bad option, value or input file, found before anything was run or written:
// main prints its text as one line and exits with kExitUsage.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Command {
    CLI::App *subcommand = nullptr; // null for the survey itself (no subcommand)
    std::function<int()> run;       // runs the command; returns the exit status
};

Command addSurveyCommand(CLI::App &app);
Command addCompareCommand(CLI::App &app);
Command addPlotCommand(CLI::App &app);
Command addFleetCommand(CLI::App &app);

} // namespace rtsurvey

#endif
