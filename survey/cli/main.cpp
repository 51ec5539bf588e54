// SPDX-License-Identifier: MIT
// rtsurvey's entry: parses the command line and runs the survey or the chosen
// command, turning every error into one line on standard error and an exit status.
#include "commandline.h"
#include "commands.h"
#include "context.h"
#include "interruption.h"
#include "model.h"
#include "outputforms.h"

#include <CLI/CLI.hpp>

#include <csignal>
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Whether the word names one of the commands beside the survey.
bool isOtherCommand(std::string_view word)
{
    return word == rtsurvey::kCompareCommand || word == rtsurvey::kPlotCommand ||
           word == rtsurvey::kFleetCommand || word == rtsurvey::kRecoverCommand ||
           word == rtsurvey::kLabelCommand || word == rtsurvey::kReportCommand ||
           word == rtsurvey::kHistfileCommand;
}

// Whether the command line can only be the survey's: no argument names another
// command or asks for the help, which lists them. Only then are the other commands
// left out of the parser, which parses such a line alike without them: setting them
// up took 0.12 ms of each survey's start, a third of the parser's.
bool onlyTheSurvey(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const bool shortFlags = arg.size() > 1 && arg[0] == '-' && arg[1] != '-';
        if (isOtherCommand(arg) || arg.rfind("--help", 0) == 0 ||
            (shortFlags && arg.find('h') != std::string_view::npos)) {
            return false;
        }
    }
    return true;
}

int runMain(int argc, char **argv)
{
    using namespace rtsurvey;
    // A stop signal ends any command at once, leaving no temporary file or child;
    // the survey itself sets it to finish first.
    interruption::installStopSignals(interruption::FirstStop::Exit);
    // A write to a closed reader fails with EPIPE, told as any failed write is.
    std::signal(SIGPIPE, SIG_IGN);
    holdStandardStreams();
    CLI::App app{"Repeats the real-time measurement programs, summarises their "
                 "distributions and reports what in the machine's set-up hurts "
                 "real-time work.",
                 "rtsurvey"};
    app.set_version_flag("--version", "rtsurvey " + std::string(toolVersion()));
    std::vector<Command> commands;
    try {
        commands.push_back(addSurveyCommand(app, std::vector<std::string>(argv, argv + argc),
                                            []() { return readContext("/"); }));
        if (!onlyTheSurvey(argc, argv)) {
            commands.push_back(addCompareCommand(app));
            commands.push_back(addPlotCommand(app));
            commands.push_back(addFleetCommand(app));
            commands.push_back(addRecoverCommand(app));
            commands.push_back(addLabelCommand(app));
            commands.push_back(addReportCommand(app));
            commands.push_back(addHistfileCommand(app));
        }
        app.require_subcommand(0, 1);
        const std::vector<const CLI::Option *> once = allowRepeatsToRefuse(app);
        app.parse(argc, argv);
        checkGivenOnce(once);
    } catch (const CLI::CallForHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion &e) {
        return app.exit(e);
    } catch (const CLI::ParseError &e) {
        std::fprintf(stderr, "rtsurvey: %s (see rtsurvey --help)\n",
                     parseErrorText(e, app).c_str());
        return kExitUsage;
    } catch (const UsageError &e) {
        std::fprintf(stderr, "rtsurvey: %s\n", e.what());
        return kExitUsage;
    }

    // The survey itself (no subcommand) unless a subcommand was given.
    const Command *chosen = &commands.front();
    for (const Command &command : commands) {
        if (command.subcommand != nullptr && command.subcommand->parsed()) {
            chosen = &command;
        }
    }
    try {
        return chosen->run();
    } catch (const UsageError &e) {
        std::fprintf(stderr, "rtsurvey: %s\n", e.what());
        return kExitUsage;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "rtsurvey: %s\n", e.what());
        return kExitRunFailed;
    }
}

} // namespace

int main(int argc, char **argv)
{
    try {
        return runMain(argc, argv);
    } catch (...) {
        // Only a failure to print an error can reach here.
        return rtsurvey::kExitRunFailed;
    }
}
