// SPDX-License-Identifier: MIT
// The plot command: reads survey files and draws their distributions with gnuplot.
#include "commands.h"
#include "plot.h"
#include "surveyfile.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace rtsurvey {

namespace {

// Carries the plot command from its parsed options to the finished picture. Registration binds the
// option strings and hands back a callable; once run, it checks the output path and the size,
// reads the survey files in the order given, and draws them all in one call. Bad input leaves as a
// UsageError, while a missing gnuplot becomes an exit status of its own.
struct PlotCommandOptions {
    std::vector<std::string> files;
    std::string output;
    std::string script;
    std::string size;
};

PlotSize parseSize(const std::string &text)
{
    int width = 0;
    int height = 0;
    char end = 0;
    constexpr int kLargest = 20000;
    // The trailing %c catches leftover text: "1440x1360" converts two items and passes,
    // "1440x1360px" converts three and "1440" one, so both are refused.
    if (std::sscanf(text.c_str(), "%dx%d%c", &width, &height, &end) != 2 || width < 16 ||
        height < 16 || width > kLargest || height > kLargest) {
        throw UsageError("--size " + text +
                         ": expected WIDTHxHEIGHT in pixels, such as "
                         "1440x1360, each from 16 to 20000");
    }
    return {width, height};
}

int runPlot(const PlotCommandOptions &options)
{
    PlotOptions plot;
    plot.output = options.output;
    try {
        checkPlotOutput(plot.output);
    } catch (const std::invalid_argument &e) {
        throw UsageError(e.what());
    }
    // An empty string means the option was not given, so plot.script stays unset.
    if (!options.script.empty()) {
        plot.script = options.script;
    }
    const PlotSize size = options.size.empty() ? PlotSize{} : parseSize(options.size);
    std::vector<Survey> surveys;
    for (const std::string &file : options.files) {
        // One unreadable file ends the command before anything is drawn.
        try {
            surveys.push_back(readSurveyFile(file));
        } catch (const SurveyFileError &e) {
            throw UsageError(e.what());
        }
    }
    try {
        plotSurveys(surveys, plot, size);
    } catch (const GnuplotMissing &e) {
        std::fprintf(stderr, "rtsurvey: %s\n", e.what());
        return kExitNoGnuplot;
    }
    return kExitOk;
}

} // namespace

Command addPlotCommand(CLI::App &app)
{
    // The options are bound by reference and read after this function returns; the callable's copy
    // of the pointer keeps them alive.
    auto options = std::make_shared<PlotCommandOptions>();
    CLI::App *sub = app.add_subcommand(
        "plot", "Draws the distributions of survey files with gnuplot: one panel per program "
                "and metric, every survey overlaid in its own colour.");
    sub->add_option("files", options->files, "survey files (rtsurvey --json)")
        ->required()
        ->expected(1, -1);
    sub->add_option("-o,--output", options->output, "the picture: OUT.svg or OUT.png")->required();
    sub->add_option("--script", options->script,
                    "also write the gnuplot script to FILE, and its data to FILE.dat");
    sub->add_option("--size", options->size,
                    "the picture's size in pixels, WIDTHxHEIGHT (default: by the panels)");
    return {sub, [options]() { return runPlot(*options); }};
}

} // namespace rtsurvey
