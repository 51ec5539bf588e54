// SPDX-License-Identifier: MIT
// Draws the distributions of one or more surveys with gnuplot, run as a child
// process; the data reach it through temporary files, never through the commands.
#ifndef RTC_SURVEY_PLOT_H
#define RTC_SURVEY_PLOT_H

#include "model.h"

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace rtsurvey {

// gnuplot is not on PATH; the text names the package that brings it.
class GnuplotMissing : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An output of the plot could not be written (the picture, or the script or its
// data): a failure of the disk, not of the drawing.
class PlotWriteError : public std::runtime_error {
public:
    enum class Output { Picture, Script };
    PlotWriteError(Output output, const std::string &what)
        : std::runtime_error(what), output_(output)
    {
    }
    Output output() const { return output_; }

private:
    Output output_;
};

// The picture's size in pixels.
struct PlotSize {
    int width = 0;
    int height = 0;
};

struct PlotOptions {
    std::filesystem::path output;                // .svg or .png
    std::optional<std::filesystem::path> script; // also write the gnuplot script here
    // A gnuplot still drawing after this many seconds is stopped: a hung one is an
    // error naming it and the limit, not a plot that never ends.
    double gnuplotSeconds = 60.0;
    // Also a line per CPU in the all-samples histogram, where each CPU's is known.
    bool perCpu = false;
};

// Throws std::invalid_argument unless the path ends in .svg or .png (any case), so
// that a command checks its picture's name before it measures or reads anything.
void checkPlotOutput(const std::filesystem::path &output);

// One panel per program and metric with completed runs in any survey; each survey a
// histogram in its own colour, named in the legend by its host and start time.
// Throws GnuplotMissing, std::invalid_argument for a bad output name, PlotWriteError
// for an output that cannot be written, or std::runtime_error naming what failed. The output
// appears whole or not at all. With a script, the data it draws are written beside it, as
// <script>.dat. The picture's size is chosen from the number of panels.
void plotSurveys(const std::vector<Survey> &surveys, const PlotOptions &options);
// The same, at the given size.
void plotSurveys(const std::vector<Survey> &surveys, const PlotOptions &options,
                 const PlotSize &size);

// Text as a gnuplot single-quoted string that can only ever be a label: quotes
// doubled, control characters and bytes that are not UTF-8 replaced, cut short.
// (Single-quoted strings take no back-quoted commands and no macros.)
std::string gnuplotLabel(std::string_view text);

// The first gnuplot on PATH; throws GnuplotMissing.
std::filesystem::path findGnuplot();

} // namespace rtsurvey

#endif
