// SPDX-License-Identifier: MIT
// Wake-up latency histograms: percentiles read from them, runs added together, and
// the figures over all the samples of a program that the field quotes. A percentile
// is exact to the histogram's whole microseconds; where it falls among the overflows
// (the samples beyond the histogram) it is unknown, never guessed.
#ifndef RTC_SURVEY_HISTOGRAM_H
#define RTC_SURVEY_HISTOGRAM_H

#include "histogramquantiles.h"
#include "model.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace rtsurvey {

// The samples counted in buckets, and with the overflows.
std::uint64_t bucketSamples(const LatencyHistogram &histogram);
std::uint64_t allSamples(const LatencyHistogram &histogram);

// The fraction-th quantile (0 to 1) in µs, defined as stats' percentile defines it for
// the samples themselves (linear between the closest ranks); null when there are no
// samples or a rank it needs is among the overflows, but for the top rank, whose
// value is the largest sample's (maxUs) where that is known.
std::optional<double> histogramPercentileUs(const LatencyHistogram &histogram, double fraction,
                                            std::optional<double> maxUs = std::nullopt);

// A latency in microseconds in seconds, as written: 1556 µs is 0.001556 s and a mean
// of 59.09 µs is 5.909e-05 s (a product by 1e-6 or a division by 1e6 gives
// 0.0015559999999999999 and 5.9090000000000005e-05).
inline constexpr double kUsPerSecond = 1e6;
double secondsOfUs(double us);
// The same quantile in seconds.
std::optional<double> histogramPercentileS(const LatencyHistogram &histogram, double fraction,
                                           std::optional<double> maxUs = std::nullopt);

// The quantile's 95 % interval (orderstatistics.h, n the samples) in seconds: null with
// too few samples; a bound null where its rank is among the overflows.
std::optional<PartialInterval> histogramIntervalS(const LatencyHistogram &histogram,
                                                  double fraction,
                                                  std::optional<double> maxUs = std::nullopt);

// The largest sample in whole µs, as the ranks take it, from the seconds it is kept in.
std::optional<double> maxUsOfSeconds(std::optional<double> maxS);

// Adds more into total; both must count up to the same limit (std::invalid_argument
// otherwise).
void addHistogram(LatencyHistogram &total, const LatencyHistogram &more);

// Adds the run's histogram into total when the run is ok and has one (total made
// then, at the run's limit, if it is null).
void addRunHistogram(std::optional<LatencyHistogram> &total, const RunResult &run);

// The histogram of the run's index-th thread: its own, or the run's where it is the
// run's one thread; nullptr where it is not known (a file written before each thread's
// was kept).
const LatencyHistogram *cpuHistogram(const RunLatency &latency, std::size_t index);

// The histogram of all the ok runs that have one together; null when none has.
std::optional<LatencyHistogram> histogramOfRuns(const std::vector<RunResult> &runs);

} // namespace rtsurvey

#endif
