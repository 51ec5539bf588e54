// SPDX-License-Identifier: MIT
// cyclictest's per-run figures over the survey, as one panel of gnuplot.
#include "plottime.h"

#include "plot.h"
#include "tally.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string_view>
#include <utility>

namespace rtsurvey {

namespace {

// The figures drawn, each with the dash it is drawn with.
struct Figure {
    std::string_view metric;
    std::string_view shown;
    int dash;
};
constexpr std::array<Figure, 2> kFigures{
    {{"latency_max_s", "max", 1}, {"latency_p999_s", "p99.9", 2}}};

// One run's figure: when it started (where the file says), its number, its value.
struct Point {
    std::optional<double> startedS;
    double run = 0;
    double us = 0;
};

// One survey's figure, a point a run.
struct Line {
    std::size_t survey = 0;
    const Figure *figure = nullptr;
    std::vector<Point> points;
};

// A line from the runs (their repetition and start), else, where the file holds only
// the tally (the survey's own picture), from its completed values in order.
Line lineOf(const ProgramSurvey &program, std::size_t survey, const Figure &figure)
{
    Line line{survey, &figure, {}};
    for (const RunResult &run : program.runs) {
        const auto value = run.metrics.find(std::string(figure.metric));
        if (run.status != RunStatus::Ok || value == run.metrics.end() || !value->second ||
            !std::isfinite(*value->second)) {
            continue;
        }
        line.points.push_back(
            {run.startedSeconds, static_cast<double>(run.repetition), *value->second * 1e6});
    }
    if (!program.runs.empty()) {
        return line;
    }
    std::optional<RunTally> made;
    const RunTally &tally = tallyOf(program, made);
    if (const auto values = tally.completed.find(std::string(figure.metric));
        values != tally.completed.end()) {
        for (std::size_t i = 0; i < values->second.size(); ++i) {
            if (std::isfinite(values->second[i])) {
                line.points.push_back(
                    {std::nullopt, static_cast<double>(i + 1), values->second[i] * 1e6});
            }
        }
    }
    return line;
}

std::vector<Line> linesOf(const std::vector<Survey> &surveys)
{
    std::vector<Line> lines;
    for (std::size_t s = 0; s < surveys.size(); ++s) {
        // The latency program's runs alone have these figures.
        for (const ProgramSurvey &program : surveys[s].programs) {
            for (const Figure &figure : kFigures) {
                Line line = lineOf(program, s, figure);
                if (!line.points.empty()) {
                    lines.push_back(std::move(line));
                }
            }
        }
    }
    return lines;
}

std::string number(double value)
{
    std::array<char, 40> text{};
    std::snprintf(text.data(), text.size(), "%.10g", value);
    return text.data();
}

// The time axis's unit for the longest survey: seconds, minutes or hours.
struct TimeUnit {
    const char *name;
    double seconds;
};

TimeUnit timeUnitFor(double longestSeconds)
{
    constexpr double kMinutesFrom = 600;
    constexpr double kHoursFrom = 3 * 3600;
    if (longestSeconds >= kHoursFrom) {
        return {"h", 3600};
    }
    return longestSeconds >= kMinutesFrom ? TimeUnit{"min", 60} : TimeUnit{"s", 1};
}

} // namespace

bool hasLatencyOverTime(const std::vector<Survey> &surveys)
{
    return !linesOf(surveys).empty();
}

std::optional<PlotPart>
latencyOverTime(const std::vector<Survey> &surveys, std::size_t firstBlock,
                const std::function<std::string(std::size_t survey)> &colour,
                const std::function<std::string(std::size_t survey)> &legend)
{
    const std::vector<Line> lines = linesOf(surveys);
    if (lines.empty()) {
        return std::nullopt;
    }
    // Against the time since the start where every run drawn says when it started.
    bool time = true;
    double longest = 0;
    double lowest = lines.front().points.front().us;
    double highest = lowest;
    for (const Line &line : lines) {
        for (const Point &point : line.points) {
            time = time && point.startedS.has_value();
            longest = std::max(longest, point.startedS.value_or(0.0));
            lowest = std::min(lowest, point.us);
            highest = std::max(highest, point.us);
        }
    }
    const TimeUnit unit = time ? timeUnitFor(longest) : TimeUnit{"", 1};
    // Wide: a burst orders of magnitude above the common run.
    constexpr double kWideRange = 20;
    const bool wide = lowest > 0 && highest / lowest > kWideRange;
    PlotPart part;
    std::string &s = part.script;
    s += "\n# wake-up latency over the survey: each run's maximum and p99.9\n";
    s += "set title 'wake-up latency over the survey: each run''s maximum and p99.9'\n";
    s += time ? "set xlabel 'time since the start (" + std::string(unit.name) + ")'\n"
              : std::string("set xlabel 'run'\n");
    s += "set ylabel 'latency (µs" + std::string(wide ? ", log scale" : "") + ")'\n";
    s += wide ? "set logscale y 10\nset yrange [*:*]\n" : "unset logscale y\nset yrange [0:*]\n";
    s += "unset logscale x\nset xrange [*:*]\nset format x '%g'\nset xtics autofreq\n";
    std::string plot = "plot";
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const Line &line = lines[i];
        part.data += "# wake-up latency " + std::string(line.figure->shown) + " over the survey, " +
                     "survey " + std::to_string(line.survey + 1) + "\n";
        for (const Point &point : line.points) {
            const double x = time ? *point.startedS / unit.seconds : point.run;
            part.data += number(x) + " " + number(point.us) + "\n";
        }
        part.data += "\n\n";
        plot += std::string(i == 0 ? " " : ", \\\n     ") + "datafile index " +
                std::to_string(firstBlock + i) + " using 1:2 with linespoints pointtype 7 " +
                "pointsize 0.4 dashtype " + std::to_string(line.figure->dash) + " lc rgb '" +
                colour(line.survey) + "' title " +
                gnuplotLabel(legend(line.survey) + " " + std::string(line.figure->shown));
    }
    s += plot + "\nunset logscale y\n";
    part.blocks = lines.size();
    return part;
}

} // namespace rtsurvey
