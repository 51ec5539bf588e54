// SPDX-License-Identifier: MIT
// Draws the distributions of one or more surveys with gnuplot, run as a child
// process; the data reach it through temporary files, never through the commands.
#ifndef RTC_SURVEY_PLOT_H
#define RTC_SURVEY_PLOT_H

#include "model.h"

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <vector>

namespace rtsurvey {

// gnuplot is not on PATH; the text names the package that brings it.
class GnuplotMissing : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct PlotOptions {
    std::filesystem::path output;                // .svg or .png
    std::optional<std::filesystem::path> script; // also write the gnuplot script here
};

// Throws GnuplotMissing, or std::runtime_error naming what failed.
void plotSurveys(const std::vector<Survey> &surveys, const PlotOptions &options);

} // namespace rtsurvey

#endif
