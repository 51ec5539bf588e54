// SPDX-License-Identifier: MIT
// A panel of the plot's picture as its own unit makes it: gnuplot's data blocks and
// the script that draws them.
#ifndef RTC_SURVEY_PLOTPART_H
#define RTC_SURVEY_PLOTPART_H

#include <cstddef>
#include <string>

namespace rtsurvey {

// The script refers to the data file as the variable datafile, and to the part's
// blocks by their index among all the picture's blocks.
struct PlotPart {
    std::string data;
    std::string script;
    std::size_t blocks = 0; // the data blocks it adds
};

} // namespace rtsurvey

#endif
