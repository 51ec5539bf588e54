// SPDX-License-Identifier: MIT
// The return-level panel: each projecting survey's curve and band from its fit
// (rtc_extremes' return levels and profile intervals, on a grid of periods that holds
// the projection's own), its measured maxima as points, gnuplot text over a data file.
#include "returnlevelplot.h"

#include "gevlikelihood.h"
#include "latencyprojection.h"
#include "plot.h"
#include "profileinterval.h"
#include "surveyname.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <optional>
#include <sstream>
#include <stdexcept>

namespace rtsurvey {

namespace {

// 365 days of 86400 s. It is the shortest end a curve is given, and the right end of the axis for
// a series without curve points.
constexpr double kYearS = 31536000.0;
constexpr double kMicro = 1e6;
// Points of the curve between the first measured period and the last drawn.
constexpr int kGridPoints = 24;
// The periods the axis names.
constexpr std::pair<const char *, double> kPeriodTics[] = {
    {"1 min", 60.0}, {"1 h", 3600.0}, {"1 day", 86400.0}, {"1 week", 604800.0}, {"1 year", kYearS},
};

// Ten significant digits keep long periods whole: at the stream's default of six, 31536000 would
// be written as 3.1536e+07.
std::string numberText(double value)
{
    std::ostringstream text;
    text << std::setprecision(10) << value;
    return text.str();
}

// The periods of the curve: log-spaced from the first measured one to a year (or ten
// times the last measured, if longer), with the projection's own levels among them.
std::vector<double> curvePeriods(const Projection &projection, double firstS, double lastS)
{
    std::vector<double> periods;
    // kGridPoints counts both ends, so there are 23 equal steps in the logarithm between 24
    // points.
    const double ratio = std::log(lastS / firstS) / (kGridPoints - 1);
    for (int i = 0; i + 1 < kGridPoints; ++i) {
        periods.push_back(firstS * std::exp(ratio * i));
    }
    // Added as given rather than through exp, whose rounding could miss it, so that the curve ends
    // exactly at lastS and a level at that same period is merged with it below.
    periods.push_back(lastS);
    for (const ProjectionLevel &level : projection.levels) {
        // A level without a period of its own gets one from its chance per run: with blocks of 60
        // s and a chance of 0.001, 60000 s.
        const double period = level.periodS.value_or(projection.blockS / level.perRunP);
        if (period > firstS && period <= lastS) {
            periods.push_back(period);
        }
    }
    std::sort(periods.begin(), periods.end());
    // Removes exact repeats only, which the sort has made neighbours; two periods that differ by
    // rounding both stay.
    periods.erase(std::unique(periods.begin(), periods.end()), periods.end());
    return periods;
}

// The levels come from the projection's own fit, the band from a profile of the same maxima fitted
// again here. Maxima are in seconds until they are stored in the series, which holds microseconds.
// None when the projection is absent, refused or without a fit.
std::optional<ReturnLevelSeries> seriesOf(const ProgramSurvey &program, std::size_t survey)
{
    const std::optional<Projection> projection = latencyProjection(program);
    if (!projection || projection->refused || !projection->gev) {
        return std::nullopt;
    }
    ReturnLevelSeries series;
    series.survey = survey;
    series.blockS = projection->blockS;
    std::vector<double> maxima = latencyMaxima(program);
    // Ascending order gives each maximum its rank, and lets front() and back() below, and the
    // panel's search for the least maximum, take the ends.
    std::sort(maxima.begin(), maxima.end());
    const auto n = static_cast<double>(maxima.size());
    for (std::size_t i = 0; i < maxima.size(); ++i) {
        const double rank = static_cast<double>(i + 1);
        // The maximum of rank r among n is placed at blockS * (n + 1) / (n + 1 - r). With nine
        // blocks of 60 s the smallest stands at 66.7 s and the largest at 600 s; the added one
        // keeps the divisor above zero for the largest.
        series.measured.push_back({series.blockS * (n + 1) / (n + 1 - rank), maxima[i] * kMicro});
    }
    const ScaledMaxima scaled = scaleMaxima(maxima);
    const ProfileBasis basis = profileBasis(scaled, fitScaled(scaled));
    const double firstS = series.measured.front().periodS;
    const double lastS = std::max(kYearS, 10 * series.measured.back().periodS);
    for (const double period : curvePeriods(*projection, firstS, lastS)) {
        // The chance that one block exceeds the level. The grid starts at blockS * (n + 1) / n,
        // later than one block, so p stays below 1: with nine blocks it starts at 0.9 and falls as
        // the period grows.
        const double p = series.blockS / period;
        try {
            const ConfidenceInterval ci = profileInterval(basis, p);
            series.curve.push_back({period, gevReturnLevel(projection->gev->parameters, p) * kMicro,
                                    ci.low * kMicro, ci.high * kMicro});
        } catch (const std::runtime_error &) {
            // An interval the optimiser could not end: the curve goes on without the point.
        }
    }
    return series;
}

} // namespace

// One series per program that projects, in the order of the surveys; the survey's index goes with
// each, since surveys without a projection leave gaps.
std::vector<ReturnLevelSeries> returnLevelSeries(const std::vector<Survey> &surveys)
{
    std::vector<ReturnLevelSeries> all;
    for (std::size_t s = 0; s < surveys.size(); ++s) {
        for (const ProgramSurvey &program : surveys[s].programs) {
            if (std::optional<ReturnLevelSeries> series = seriesOf(program, s)) {
                all.push_back(std::move(*series));
            }
        }
    }
    return all;
}

// Needs at least one series, each with a measured maximum, and the same surveys the series were
// made from, because their indices are used to look up the names.
PlotPart returnLevelPanel(const std::vector<Survey> &surveys,
                          const std::vector<ReturnLevelSeries> &series, std::size_t firstBlock,
                          const std::function<std::string(std::size_t)> &colour)
{
    PlotPart panel;
    panel.blocks = 2 * series.size(); // the curve and the measured maxima of each
    double lowest = 0;
    double highest = 0;
    double firstS = 0;
    double lastS = 0;
    std::string plot = "plot";
    std::size_t block = firstBlock;
    for (std::size_t i = 0; i < series.size(); ++i) {
        const ReturnLevelSeries &line = series[i];
        std::ostringstream data;
        data << "# return levels, survey " << line.survey + 1
             << ": period (s), level, 95 % low, high (µs)\n";
        for (const ReturnLevelPoint &point : line.curve) {
            data << numberText(point.periodS) << " " << numberText(point.levelUs) << " "
                 << numberText(point.lowUs) << " " << numberText(point.highUs) << "\n";
            highest = std::max(highest, point.highUs);
        }
        data << "\n\n# measured maxima, survey " << line.survey + 1 << ": period (s), µs\n";
        for (const MeasuredPoint &point : line.measured) {
            data << numberText(point.periodS) << " " << numberText(point.maximumUs) << "\n";
            highest = std::max(highest, point.maximumUs);
        }
        data << "\n\n";
        panel.data += data.str();
        // The maxima are sorted, so the first is the least. The band's lower edge has no part in
        // choosing the scale.
        const double least = line.measured.front().maximumUs;
        lowest = i == 0 ? least : std::min(lowest, least);
        // The axis starts from the shortest block, not the first point, which lies a little later:
        // 60 s against 66.7 s for nine blocks.
        firstS = i == 0 ? line.blockS : std::min(firstS, line.blockS);
        lastS = std::max(lastS, line.curve.empty() ? kYearS : line.curve.back().periodS);
        const std::string rgb = colour(line.survey);
        std::ostringstream drawn;
        // The band is drawn first so that the line and points lie over it. Only the line carries a
        // title, which gives each series a single legend entry.
        drawn << (i == 0 ? " " : ", \\\n     ") << "datafile index " << block
              << " using 1:3:4 with filledcurves fillcolor rgb '" << rgb
              << "' fillstyle transparent solid 0.2 noborder notitle, \\\n     datafile index "
              << block << " using 1:2 with lines linewidth 1.5 lc rgb '" << rgb << "' title "
              << gnuplotLabel(surveyName(surveys[line.survey])) << ", \\\n     datafile index "
              << block + 1 << " using 1:2 with points pointtype 7 pointsize 0.6 lc rgb '" << rgb
              << "' notitle";
        plot += drawn.str();
        // Two blocks a series, in the order written above: the curve, then the maxima. The indices
        // in the plot command hold only while this order and the pairs of blank lines between
        // blocks are kept.
        block += 2;
    }
    // Logarithmic where the band reaches far above the measured maxima.
    constexpr double kWideRange = 20;
    // With a least maximum of 40 µs, a band reaching 900 µs gives 22.5 and a logarithmic axis. The
    // test for a positive least value comes first, as it is the divisor and a logarithmic axis has
    // no place for zero.
    const bool wide = lowest > 0 && highest / lowest > kWideRange;
    std::string &s = panel.script;
    s += "\n# return levels: the fitted level by return period, its 95 % band, the maxima\n";
    s += "set title 'cyclictest: return levels, 95 % band, maxima as points'\n";
    s += "set xlabel 'return period (log scale)'\n";
    s += "set ylabel 'latency (µs" + std::string(wide ? ", log scale" : "") + ")'\n";
    // A little room on each side, so that the ends' names are drawn.
    constexpr double kMargin = 1.25;
    s += "set logscale x 10\nset xrange [" + numberText(firstS / kMargin) + ":" +
         numberText(lastS * kMargin) + "]\n";
    s += "set xtics (" + gnuplotLabel(numberText(firstS) + " s") + " " + numberText(firstS);
    for (const auto &[name, periodS] : kPeriodTics) {
        // The first tic already names firstS, so only later periods follow: with blocks of 60 s
        // the axis reads "60 s", then "1 h", without "1 min".
        if (periodS > firstS) {
            s += ", " + gnuplotLabel(name) + " " + numberText(periodS);
        }
    }
    s += ")\n";
    s += wide ? "set logscale y 10\n" : "unset logscale y\n";
    s += "set yrange [*:*]\nset format y '%g'\nset key top left opaque box\n";
    // gnuplot keeps its settings from one plot to the next, so the logarithmic axes, the named
    // tics and the key's place are put back for whatever is drawn after this panel.
    s += plot + "\nunset logscale x\nunset logscale y\nset xtics autofreq\n"
                "set key top right opaque box\n";
    return panel;
}

} // namespace rtsurvey
