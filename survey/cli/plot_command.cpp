// SPDX-License-Identifier: MIT
// The plot command: reads survey files and draws their distributions with gnuplot.
#include "commands.h"
#include "distinctfiles.h"
#include "plot.h"

#include <CLI/CLI.hpp>

#include <charconv>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace rtsurvey {

namespace {

// Draws the distributions of several surveys into one picture, optionally keeping the gnuplot
// script and its data. Parsing checks and stores the size; the run then checks the output paths,
// reads the surveys and hands them to drawPicture, whose result is the exit status. These two
// bounds hold for width and height alike, and the option's help and error texts repeat them as
// plain numbers, so a change here must be made there too.
constexpr int kSmallest = 16;
constexpr int kLargest = 20000;

struct PlotCommandOptions {
    std::vector<std::string> files;
    std::string output;
    OutputPath script;
    std::optional<PlotSize> size; // none: chosen by the panels
    bool perCpu = false;
};

// WIDTHxHEIGHT, each a whole number of pixels in range; none otherwise.
std::optional<PlotSize> parseSize(const std::string &text)
{
    // Splits at the first x only: "800x600x2" leaves "600x2" as the height, which is refused
    // because the number stops before its end.
    const std::string::size_type x = text.find('x');
    if (x == std::string::npos) {
        return std::nullopt;
    }
    const auto pixels = [](std::string_view part) -> std::optional<int> {
        int value = 0;
        const char *end = part.data() + part.size();
        const auto [stop, error] = std::from_chars(part.data(), end, value, 10);
        // from_chars takes no leading space or plus sign and reports overflow as an error. It does
        // accept a minus sign, but the lower bound refuses the result.
        if (part.empty() || error != std::errc() || stop != end || value < kSmallest ||
            value > kLargest) {
            return std::nullopt;
        }
        return value;
    };
    const std::string_view whole = text;
    const std::optional<int> width = pixels(whole.substr(0, x));
    const std::optional<int> height = pixels(whole.substr(x + 1));
    if (!width || !height) {
        return std::nullopt;
    }
    return PlotSize{*width, *height};
}

int runPlot(const PlotCommandOptions &options)
{
    // The data file is never named on the command line, so its path is derived here: "--script
    // a.gp" also claims a.gp.dat, which must not be an input or the picture.
    checkDistinctFiles(
        {{"--output", options.output},
         {"--script", options.script},
         {"--script's data", options.script ? OutputPath(*options.script + ".dat") : std::nullopt}},
        namedInputs(options.files));
    checkPicture(options.output, "--output");
    // Its data go beside it, into the same folder.
    checkOutput(options.script, "--script");
    std::vector<Survey> surveys;
    // The loop keeps the returned vector alive, so each survey can be moved out of it rather than
    // copied; the file name beside it is dropped.
    for (NamedSurvey &named : readSurveys(options.files)) {
        surveys.push_back(std::move(named.survey));
    }
    PlotOptions plot{options.output, std::nullopt};
    plot.perCpu = options.perCpu;
    if (options.script) {
        plot.script = *options.script;
    }
    // Without --size a default PlotSize is passed on. The option names go along as text.
    return drawPicture(surveys, plot, options.size.value_or(PlotSize{}), "--output", "--script");
}

} // namespace

Command addPlotCommand(CLI::App &app)
{
    auto options = std::make_shared<PlotCommandOptions>();
    CLI::App *sub = app.add_subcommand(
        std::string(kPlotCommand),
        "Draws the distributions of survey files with gnuplot: one panel per program "
        "and metric, every survey overlaid in its own colour.");
    addSurveyFiles(*sub, options->files, "survey files (rtsurvey --json)", 1);
    sub->add_option("-o,--output", options->output, "the picture: OUT.svg or OUT.png")
        ->type_name("FILE")
        ->required();
    addOutputOption(*sub, "--script", options->script,
                    "also write the gnuplot script to FILE, and its data to FILE.dat");
    sub->add_flag("--per-cpu", options->perCpu,
                  "also draw a line per CPU in the all-samples latency histogram");
    // The check below runs before this callback, so a size that does not parse ends as a usage
    // error and never reaches options->size as an empty value, which would read as not given.
    sub->add_option_function<std::string>(
           "--size", [options](const std::string &text) { options->size = parseSize(text); },
           "the picture's size in pixels, each from 16 to 20000 (default: by the panels)")
        ->type_name("WIDTHxHEIGHT")
        ->check(CLI::Validator(
            [](const std::string &text) -> std::string {
                // An empty string tells CLI11 that the text is accepted; any other is the error
                // shown.
                return parseSize(text) ? std::string()
                                       : "\"" + text +
                                             "\" is not a size such as 800x600 (WIDTHxHEIGHT, "
                                             "each a whole number of pixels from 16 to 20000)";
            },
            ""));
    return {sub, [options]() { return runPlot(*options); }};
}

} // namespace rtsurvey
