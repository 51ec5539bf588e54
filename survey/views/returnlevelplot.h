// SPDX-License-Identifier: MIT
// The picture's return-level panel, the classic diagnostic of a fit of block maxima:
// for each survey whose cyclictest runs give a projection, the fitted distribution's
// return level against the return period (log scale) with its 95 % profile-likelihood
// band, and the measured maxima at their empirical return periods.
#ifndef RTC_SURVEY_RETURNLEVELPLOT_H
#define RTC_SURVEY_RETURNLEVELPLOT_H

#include "model.h"
#include "plotpart.h"

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace rtsurvey {

// A point of the fitted curve: the return period in seconds (the block over the
// probability per run), the level there and its interval, in µs.
struct ReturnLevelPoint {
    double periodS = 0;
    double levelUs = 0;
    double lowUs = 0;
    double highUs = 0;
};

// A measured maximum, in µs, at its empirical return period in seconds: the i-th of n
// in ascending order at block (n + 1)/(n + 1 - i).
struct MeasuredPoint {
    double periodS = 0;
    double maximumUs = 0;
};

struct ReturnLevelSeries {
    std::size_t survey = 0; // its index among the surveys drawn
    double blockS = 0;
    std::vector<ReturnLevelPoint> curve; // ascending period, through the projection's own
                                         // levels up to a year
    std::vector<MeasuredPoint> measured; // ascending
};

// The series of every survey whose latency program projects (its projection not
// refused), in the surveys' order; none where none does.
std::vector<ReturnLevelSeries> returnLevelSeries(const std::vector<Survey> &surveys);

// The panel: its data, two blocks a series (the curve, then the measured points)
// numbered from firstBlock, and its gnuplot text. colour gives a survey's colour by its
// index.
PlotPart returnLevelPanel(const std::vector<Survey> &surveys,
                          const std::vector<ReturnLevelSeries> &series, std::size_t firstBlock,
                          const std::function<std::string(std::size_t)> &colour);

} // namespace rtsurvey

#endif
