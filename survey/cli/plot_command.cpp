// SPDX-License-Identifier: MIT
// The plot command: reads survey files and draws their distributions with gnuplot.
#include "commands.h"
#include "plot.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace rtsurvey {

namespace {

struct PlotCommandOptions {
    std::vector<std::string> files;
    std::string output;
    OutputPath script;
    std::optional<std::pair<int, int>> size; // none: chosen by the panels
};

int runPlot(const PlotCommandOptions &options)
{
    checkPicture(options.output, "--output");
    std::vector<Survey> surveys;
    for (NamedSurvey &named : readSurveys(options.files)) {
        surveys.push_back(std::move(named.survey));
    }
    const PlotSize size =
        options.size ? PlotSize{options.size->first, options.size->second} : PlotSize{};
    PlotOptions plot{options.output, std::nullopt};
    if (options.script) {
        plot.script = *options.script;
    }
    return drawPicture(surveys, plot, size, "--output");
}

} // namespace

Command addPlotCommand(CLI::App &app)
{
    constexpr int kSmallest = 16;
    constexpr int kLargest = 20000;
    auto options = std::make_shared<PlotCommandOptions>();
    CLI::App *sub = app.add_subcommand(
        std::string(kPlotCommand),
        "Draws the distributions of survey files with gnuplot: one panel per program "
        "and metric, every survey overlaid in its own colour.");
    addSurveyFiles(*sub, options->files, "survey files (rtsurvey --json)", 1);
    sub->add_option("-o,--output", options->output, "the picture: OUT.svg or OUT.png")->required();
    addOutputOption(*sub, "--script", options->script,
                    "also write the gnuplot script to FILE, and its data to FILE.dat");
    sub->add_option("--size", options->size,
                    "the picture's size in pixels, WIDTHxHEIGHT (default: by the panels)")
        ->delimiter('x')
        ->type_name("WIDTHxHEIGHT")
        ->check(
            numberIn(kSmallest, kLargest, "a number of pixels from 16 to 20000").description(""));
    return {sub, [options]() { return runPlot(*options); }};
}

} // namespace rtsurvey
