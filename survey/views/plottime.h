// SPDX-License-Identifier: MIT
// The soak over time: cyclictest's per-run maximum and p99.9 against the time since
// the survey's start (or, where a file does not say when its runs started, against
// the run's number), one line per survey and figure, so that a drift or a burst at
// hour five shows. A panel of the plot's picture.
#ifndef RTC_SURVEY_PLOTTIME_H
#define RTC_SURVEY_PLOTTIME_H

#include "model.h"
#include "plotpart.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace rtsurvey {

// Whether any survey has a cyclictest run with a maximum or p99.9 to draw.
bool hasLatencyOverTime(const std::vector<Survey> &surveys);

// The panel, its data blocks numbered from firstBlock; colour gives each survey's
// colour, legend its name. None when there is nothing to draw.
std::optional<PlotPart>
latencyOverTime(const std::vector<Survey> &surveys, std::size_t firstBlock,
                const std::function<std::string(std::size_t survey)> &colour,
                const std::function<std::string(std::size_t survey)> &legend);

} // namespace rtsurvey

#endif
