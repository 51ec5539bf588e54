// SPDX-License-Identifier: MIT
// The commands of rtsurvey (the survey itself, compare, plot, fleet): each adds its
// options to the command line and gives back what to run once it has been parsed;
// and the set-up they share, written once: output options and files, survey files
// read as input, number options, the picture.
#ifndef RTC_SURVEY_COMMANDS_H
#define RTC_SURVEY_COMMANDS_H

#include "compare.h"
#include "model.h"
#include "outputforms.h"
#include "plot.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// The command line's own types, whole only where a command line is built, so that
// the rest of the commands' code compiles without the library's header.
namespace CLI { // NOLINT(readability-identifier-naming): the library's name
class App;
class Option;
class Validator;
} // namespace CLI

namespace rtsurvey {

// The exit statuses of every command.
inline constexpr int kExitOk = 0;           // done; every requested run completed
inline constexpr int kExitRunFailed = 1;    // a run failed, timed out, was killed or not permitted
inline constexpr int kExitUsage = 2;        // a bad option or value, or a file that is not a survey
inline constexpr int kExitNoGnuplot = 3;    // a picture was asked for and gnuplot is missing
inline constexpr int kExitOutputFailed = 4; // an output could not be written (the others were)
inline constexpr int kExitLimitReached = 5; // a cyclictest sample reached the --limit
// Stopped by SIGINT, SIGTERM or SIGHUP: 128 + the signal's number (130, 143, 129).

// A bad option, value or input file, found before anything was run or written:
// main prints its text as one line and exits with kExitUsage.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The commands beside the survey itself, by the names the command line gives them.
inline constexpr std::string_view kCompareCommand = "compare";
inline constexpr std::string_view kPlotCommand = "plot";
inline constexpr std::string_view kFleetCommand = "fleet";
inline constexpr std::string_view kRecoverCommand = "recover";
inline constexpr std::string_view kLabelCommand = "label";
inline constexpr std::string_view kReportCommand = "report";
inline constexpr std::string_view kHistfileCommand = "histfile";

struct Command {
    CLI::App *subcommand = nullptr; // null for the survey itself (no subcommand)
    std::function<int()> run;       // runs the command; returns the exit status
};

// commandLine: the survey's own arguments as given, the program name first;
// machineContext gives the machine's context when the survey asks for it.
Command addSurveyCommand(CLI::App &app, std::vector<std::string> commandLine,
                         std::function<Context()> machineContext);
Command addCompareCommand(CLI::App &app);
Command addPlotCommand(CLI::App &app);
Command addFleetCommand(CLI::App &app);
Command addRecoverCommand(CLI::App &app);
Command addLabelCommand(CLI::App &app);
Command addReportCommand(CLI::App &app);
Command addHistfileCommand(CLI::App &app);

// An output file an option names, null when the option is not given. Every command
// holds its outputs this way, so that an option given an empty name is refused alike.
using OutputPath = std::optional<std::string>;

// Adds an output option: FILE, or "-" for standard output; an empty name is refused.
CLI::Option *addOutputOption(CLI::App &app, const std::string &name, OutputPath &path,
                             const std::string &description);

// Opens the output (see OutputFile) or gives null when the option was not given;
// a path that cannot be written is a UsageError naming the option and the path.
std::optional<OutputFile> openOutput(const OutputPath &path, std::string_view option);

// A UsageError unless the picture's name ends in .svg or .png and it can be written
// there, so that a command checks it before it measures or reads anything.
void checkPicture(const std::string &path, std::string_view option);

// A UsageError unless a file can be written at the path (made and dropped at once,
// nothing is left), so that a command checks it before it reads anything.
void checkOutput(const OutputPath &path, std::string_view option);

// Draws the picture. A missing gnuplot is said on standard error and gives
// kExitNoGnuplot; an output that cannot be written (the picture, or the script which
// scriptOption names) is said as not written, with its option and path, and gives
// kExitOutputFailed; another failure is said with the picture's option and path and
// gives kExitRunFailed; otherwise kExitOk.
int drawPicture(const std::vector<Survey> &surveys, const PlotOptions &plot, const PlotSize &size,
                std::string_view pictureOption, std::string_view scriptOption);

// Adds the positional survey files a command reads: at least fewest of them.
CLI::Option *addSurveyFiles(CLI::App &app, std::vector<std::string> &files,
                            const std::string &description, int fewest);

// The survey files, in order; a file that does not read is a UsageError naming it.
std::vector<NamedSurvey> readSurveys(const std::vector<std::string> &files);

// A check of a number option's text: a plain decimal number (no blanks, no sign for
// a count, no hexadecimal or octal, nothing after it) from lowest to highest. The
// text is rewritten in canonical form, so that CLI11 stores the very value checked.
// what completes "... is not " in the message.
template <typename T> CLI::Validator numberIn(T lowest, T highest, const std::string &what);

extern template CLI::Validator numberIn<int>(int, int, const std::string &);
extern template CLI::Validator numberIn<std::uint64_t>(std::uint64_t, std::uint64_t,
                                                       const std::string &);
extern template CLI::Validator numberIn<double>(double, double, const std::string &);

} // namespace rtsurvey

#endif
