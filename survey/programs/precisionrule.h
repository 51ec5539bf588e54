// SPDX-License-Identifier: MIT
// --precision PCT: whether the survey has measured enough. After a repetition the rule
// holds when the median's 95 % interval of every metric measured in seconds or ticks,
// and cyclictest's all-samples p99.9 interval, lie within ±PCT % of the value (low >=
// value * (1 - PCT/100), high <= value * (1 + PCT/100)). A bound no further from the
// value than the measurement's resolution (1 µs, 1 tick) is within too: a value of a
// few microseconds could otherwise never be known to a few per cent, and the survey
// would never end. The runs are watched as they are made, each judged value kept
// sorted, so that a judgement stays cheap however many runs there are.
#ifndef RTC_SURVEY_PRECISIONRULE_H
#define RTC_SURVEY_PRECISIONRULE_H

#include "model.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace rtsurvey {

// One judged figure: its program, what it is ("cycles median", "p99.9 of all
// samples"), and its interval's farther bound from the value in per cent of the value
// (infinite for a value of 0 with a wider interval); null while it has no interval.
struct JudgedFigure {
    std::string program;
    std::string figure;
    std::optional<double> widthPct;
};

struct PrecisionVerdict {
    bool met = false;
    // The widest of the figures still too wide (one with no interval before any with
    // one); none when the rule holds.
    std::optional<JudgedFigure> widest;
};

class PrecisionWatch {
public:
    // The plan's programs in order, and PCT (above 0; std::invalid_argument otherwise).
    PrecisionWatch(const std::vector<std::string> &programs, double pct);

    double pct() const { return pct_; }

    // A run recorded of the program at that index (a run made before a resumption
    // too). A program whose last run was refused SCHED_FIFO is no longer judged: its
    // later runs are not made.
    void add(std::size_t program, const RunResult &run);

    // The rule over the runs so far. It never holds while no program is judged.
    PrecisionVerdict judge() const;

private:
    struct Watched {
        std::string name;
        bool latency = false; // its all-samples p99.9 is judged
        bool refused = false; // its last run was refused SCHED_FIFO
        // The judged metrics' names and their ok runs' values, each in ascending order.
        std::vector<std::string> metrics;
        std::vector<double> resolutions; // each metric's, in its unit
        std::vector<std::vector<double>> sorted;
        std::optional<LatencyHistogram> histogram;
        std::optional<double> latencyMaxS;
    };

    void judgeProgram(const Watched &program, PrecisionVerdict &verdict) const;
    void judgeFigure(JudgedFigure figure, double resolution, const std::optional<double> &value,
                     const std::optional<double> &low, const std::optional<double> &high,
                     PrecisionVerdict &verdict) const;

    double pct_;
    std::vector<Watched> programs_;
};

// The figure still too wide for the progress line: "widest: cycles median ±2.4 % of
// ±1 %", "widest: cyclictest p99.9 of all samples, no interval yet"; empty once met.
std::string precisionProgressText(const PrecisionVerdict &verdict, double pct);

} // namespace rtsurvey

#endif
