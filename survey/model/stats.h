// SPDX-License-Identifier: MIT
// Order statistics and moments of a metric over the completed runs.
#ifndef RTC_SURVEY_STATS_H
#define RTC_SURVEY_STATS_H

#include "model.h"
#include "percentile.h"

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace rtsurvey {

// The metric's finite values over the runs with status ok, in ascending order: the
// sample that every summary, comparison and test of the metric is made from.
std::vector<double> completedValues(const std::vector<RunResult> &runs, std::string_view metric);

// n, min, median, p90, p99, max, mean and sample standard deviation of the values;
// values that are not finite are left out (and not counted in n).
Summary summarise(std::vector<double> values);

// The summary of every metric of the program over its runs with status ok and a
// value for that metric.
std::map<std::string, Summary> summariseRuns(std::string_view program,
                                             const std::vector<RunResult> &runs);

} // namespace rtsurvey

#endif
