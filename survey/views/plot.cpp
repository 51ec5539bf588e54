// SPDX-License-Identifier: MIT
// Draws the surveys' distributions with gnuplot: histograms on common bins, one panel
// per program and metric. The numbers go to gnuplot in a data file and the only text
// from the surveys in the script is labels, each a single-quoted string made safe by
// gnuplotLabel, so that a survey file from another machine can never run a command.
#include "plot.h"

#include "plottime.h"
#include "returnlevelplot.h"
#include "surveyname.h"

#include "contextitems.h"
#include "histogram.h"
#include "interruption.h"
#include "outputforms.h"
#include "pathsearch.h"
#include "process.h"
#include "syserror.h"
#include "tally.h"
#include "temporaryfile.h"
#include "wholefile.h"

#include <cstdio>
#include <cstdlib>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <iterator>
#include <sstream>
#include <utility>

namespace rtsurvey {

namespace {

namespace fs = std::filesystem;

// One survey's values of one metric, in the unit a person reads.
struct Series {
    std::size_t survey = 0;
    std::vector<double> values;
};

struct Panel {
    std::string program;
    const MetricInfo *metric = nullptr;
    std::vector<Series> series;
};

std::vector<Panel> panelsOf(const std::vector<Survey> &surveys)
{
    std::vector<Panel> panels;
    for (const std::string_view program : knownPrograms()) {
        for (const MetricInfo &info : metricsOf(program)) {
            if (info.unit == "count") {
                continue; // counts of wake-ups and warnings: the table has them
            }
            Panel panel{std::string(program), &info, {}};
            for (std::size_t s = 0; s < surveys.size(); ++s) {
                Series series{s, {}};
                for (const ProgramSurvey &surveyed : surveys[s].programs) {
                    if (surveyed.name != program) {
                        continue;
                    }
                    std::optional<RunTally> made;
                    const RunTally &tally = tallyOf(surveyed, made);
                    const auto values = tally.completed.find(std::string(info.name));
                    if (values == tally.completed.end()) {
                        continue;
                    }
                    for (const double value : values->second) {
                        if (std::isfinite(value * info.displayFactor)) {
                            series.values.push_back(value * info.displayFactor);
                        }
                    }
                }
                if (!series.values.empty()) {
                    panel.series.push_back(std::move(series));
                }
            }
            if (!panel.series.empty()) {
                panels.push_back(std::move(panel));
            }
        }
    }
    return panels;
}

// Common bins of one panel, so that the surveys' histograms line up.
struct Bins {
    double low = 0;
    double width = 1;
    std::size_t count = 1;
};

Bins binsOf(const Panel &panel)
{
    double low = panel.series.front().values.front();
    double high = low;
    std::size_t n = 0;
    for (const Series &series : panel.series) {
        for (const double v : series.values) {
            low = std::min(low, v);
            high = std::max(high, v);
        }
        n = std::max(n, series.values.size());
    }
    Bins bins;
    // Finer than the usual rules, as the shape of the tail is what matters here.
    constexpr double kFewest = 20;
    constexpr double kMost = 100;
    bins.count = static_cast<std::size_t>(
        std::clamp(std::ceil(2 * std::sqrt(static_cast<double>(n))), kFewest, kMost));
    bins.low = low;
    bins.width = (high - low) / static_cast<double>(bins.count);
    if (!(bins.width > 0) || !std::isfinite(bins.width)) {
        // Every value equal: one bin around it.
        bins.count = 1;
        bins.width = low != 0 ? std::fabs(low) * 0.01 : 1.0;
        bins.low = low - bins.width / 2;
    }
    return bins;
}

// A step of 1, 2 or 5 times a power of ten giving some five ticks across the bins,
// and the decimals that tell those ticks apart.
struct Ticks {
    double step = 1;
    int decimals = 0;
};

Ticks ticksOf(const Bins &bins, bool whole)
{
    constexpr double kTicks = 5;
    const double rough = bins.width * static_cast<double>(bins.count + 2) / kTicks;
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    Ticks ticks;
    ticks.step = power * (rough <= power       ? 1
                          : rough <= 2 * power ? 2
                          : rough <= 5 * power ? 5
                                               : 10);
    if (whole) {
        ticks.step = std::max(ticks.step, 1.0);
    }
    ticks.decimals = static_cast<int>(std::clamp(-std::floor(std::log10(ticks.step)), 0.0, 9.0));
    return ticks;
}

std::string number(double value)
{
    std::array<char, 40> text{};
    std::snprintf(text.data(), text.size(), "%.10g", value);
    return text.data();
}

// The runs in each bin.
std::vector<std::size_t> binCounts(const std::vector<double> &values, const Bins &bins)
{
    std::vector<std::size_t> counts(bins.count, 0);
    for (const double v : values) {
        const double at = std::floor((v - bins.low) / bins.width);
        const auto index = at <= 0 ? std::size_t{0} : static_cast<std::size_t>(at);
        ++counts[std::min(index, bins.count - 1)];
    }
    return counts;
}

// Lines of "centre count" for the bins that hold a run (a log axis has no zero).
std::string histogram(const std::vector<std::size_t> &counts, const Bins &bins)
{
    std::string text;
    for (std::size_t i = 0; i < counts.size(); ++i) {
        if (counts[i] > 0) {
            text += number(bins.low + (static_cast<double>(i) + 0.5) * bins.width) + " " +
                    std::to_string(counts[i]) + "\n";
        }
    }
    return text;
}

std::string legendOf(const Survey &survey)
{
    return surveyName(survey);
}

// The timed phases and the cycle counts: a log count axis keeps single outliers visible.
bool logCounts(const MetricInfo &info)
{
    return info.better == Better::Lower;
}

// One survey's wake-up latencies over all its runs: the histogram, and the true
// maximum (cyclictest's own, beyond the histogram when samples overflowed it).
struct LatencyLine {
    std::size_t survey = 0;
    LatencyHistogram histogram;
    std::optional<double> maxUs;
};

std::vector<LatencyLine> latencyLinesOf(const std::vector<Survey> &surveys)
{
    std::vector<LatencyLine> lines;
    for (std::size_t s = 0; s < surveys.size(); ++s) {
        for (const ProgramSurvey &program : surveys[s].programs) {
            std::optional<RunTally> made;
            const RunTally &tally = tallyOf(program, made);
            if (!tally.histogram || tally.histogram->countsUs.empty()) {
                continue;
            }
            LatencyLine line{s, *tally.histogram, std::nullopt};
            if (const auto max = tally.completed.find("latency_max_s");
                max != tally.completed.end()) {
                for (const double value : max->second) {
                    line.maxUs = std::max(line.maxUs.value_or(0.0), value * 1e6);
                }
            }
            if (!line.maxUs) {
                line.maxUs = static_cast<double>(line.histogram.countsUs.back().first);
            }
            lines.push_back(std::move(line));
        }
    }
    return lines;
}

// Each CPU's wake-up latencies over a survey's runs, where each of its CPUs' histograms
// is known; none for a survey whose runs kept only the histogram of all their CPUs.
struct CpuLine {
    std::size_t survey = 0;
    int cpu = 0;
    LatencyHistogram histogram;
};

std::vector<CpuLine> cpuLinesOf(const std::vector<Survey> &surveys)
{
    std::vector<CpuLine> lines;
    for (std::size_t s = 0; s < surveys.size(); ++s) {
        for (const ProgramSurvey &program : surveys[s].programs) {
            std::optional<RunTally> made;
            const RunTally &tally = tallyOf(program, made);
            for (const auto &[cpu, figures] : tally.cpus) {
                if (figures.histogram && !figures.histogram->countsUs.empty()) {
                    lines.push_back({s, cpu, *figures.histogram});
                }
            }
        }
    }
    return lines;
}

constexpr std::array<const char *, 8> kColours{"#1f77b4", "#d62728", "#2ca02c", "#ff7f0e",
                                               "#9467bd", "#8c564b", "#e377c2", "#17becf"};

struct Drawing {
    std::string data;   // every histogram, one data block each
    std::string script; // refers to the data as the variable datafile
};

// Lines of "latency samples" of a histogram, each bucket at its middle, so that the
// 0 µs bucket has a place on a logarithmic axis; a blank line (a break in the line)
// between buckets that are not next to each other, so that no line is drawn through
// latencies that no sample had.
std::string bucketLines(const LatencyHistogram &histogram)
{
    std::string text;
    std::optional<std::int64_t> previous;
    for (const auto &[us, count] : histogram.countsUs) {
        if (previous && us != *previous + 1) {
            text += "\n";
        }
        text += number(static_cast<double>(us) + 0.5) + " " + std::to_string(count) + "\n";
        previous = us;
    }
    return text;
}

// Lines of "latency share" of the exceedance curve: the share of all samples at or
// above each bucket's latency (from 1 µs: the axis is logarithmic), then the share of
// the overflows at the histogram's limit. Drawn as forward steps, the share holds from
// one latency up to the next that has samples, as it does.
std::string exceedanceLines(const LatencyHistogram &histogram)
{
    std::uint64_t total = histogram.overflows;
    for (const auto &[us, count] : histogram.countsUs) {
        total += count;
    }
    std::string text;
    std::uint64_t atOrAbove = total;
    const auto share = [&total](std::uint64_t samples) {
        return number(static_cast<double>(samples) / static_cast<double>(total));
    };
    for (const auto &[us, count] : histogram.countsUs) {
        if (us >= 1) {
            text += std::to_string(us) + " " + share(atOrAbove) + "\n";
        }
        atOrAbove -= count;
    }
    if (histogram.overflows > 0) {
        text += std::to_string(histogram.limitUs) + " " + share(histogram.overflows) + "\n";
    }
    return text;
}

// The x range of the latency pictures: from the lowest bucket's middle to the largest
// maximum's, and whether it is wide enough for a logarithmic axis.
struct LatencyRange {
    double lowest = 0.5;
    double highest = 1.0;
    bool wide = false;
};

LatencyRange latencyRangeOf(const std::vector<LatencyLine> &lines)
{
    LatencyRange range;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const LatencyLine &line = lines[i];
        const double first = static_cast<double>(line.histogram.countsUs.front().first) + 0.5;
        range.lowest = i == 0 ? first : std::min(range.lowest, first);
        range.highest = std::max({range.highest,
                                  static_cast<double>(line.histogram.countsUs.back().first) + 0.5,
                                  *line.maxUs + 0.5});
    }
    // Wide: the slow tail spans orders of magnitude more than the common case.
    constexpr double kWideRange = 20;
    range.wide = range.highest / range.lowest > kWideRange;
    return range;
}

std::string xAxis(const LatencyRange &range)
{
    std::string s = "set xlabel 'wake-up latency (µs" +
                    std::string(range.wide ? ", log scale" : "") +
                    ")'\nset format x '%g'\nset xtics autofreq\n";
    if (range.wide) {
        return s + "set logscale x 10\nset xrange [" + number(range.lowest / 1.5) + ":" +
               number(range.highest * 1.5) + "]\n";
    }
    return s + "unset logscale x\nset xrange [" + number(std::max(0.0, range.lowest - 1.5)) + ":" +
           number(range.highest + 1.5) + "]\n";
}

// The key under the picture, one survey a line, so that no legend, however long or
// many, covers the data or the axes' labels.
constexpr std::string_view kKeyBelow =
    "set key outside below left Left reverse maxcols 1 noopaque nobox samplen 2\n";

// Latencies in µs are shown to a tenth, as the tables show them.
constexpr int kLatencyDecimals = 1;

// A survey's p99, p99.9, p99.99 and maximum, marked on the histogram at their buckets'
// middles and labelled with their values.
std::string latencyMarks(const LatencyLine &line, std::size_t &tag)
{
    const std::string colour = kColours[line.survey % kColours.size()];
    std::vector<std::pair<std::string, std::optional<double>>> marks;
    for (const auto &[name, fraction] :
         {std::pair{"p99", 0.99}, {"p99.9", 0.999}, {"p99.99", 0.9999}}) {
        marks.emplace_back(name, histogramPercentileUs(line.histogram, fraction, line.maxUs));
    }
    marks.emplace_back("max", line.maxUs);
    std::ostringstream s;
    for (const auto &[name, us] : marks) {
        if (!us) {
            continue; // among the overflows: not known
        }
        ++tag;
        const std::string at = number(*us + 0.5);
        const bool max = std::string(name) == "max";
        s << "set arrow " << tag << " from " << at << ", graph 0 to " << at
          << ", graph 1 nohead dashtype " << (max ? 2 : 3) << " linewidth " << (max ? 1.5 : 1)
          << " lc rgb '" << colour << "'\n";
        s << "set label " << tag << " "
          << gnuplotLabel(name + " " + formatNumber(*us, kLatencyDecimals) + " µs") << " at " << at
          << ", graph 0.98 right rotate by 90 offset -0.3,0 textcolor rgb '" << colour << "'\n";
    }
    return s.str();
}

// The picture the field reads wake-up latency by: every sample of every run, samples on
// a logarithmic scale fitted to the data, one line per survey (its buckets as points,
// its line broken where buckets are missing), p99, p99.9, p99.99 and the maximum marked.
// With per-CPU lines, each CPU's line is thinner, dashed and unmarked, in the next
// colours after the surveys'; a survey whose CPUs' histograms are not known says so.
void addLatencyHistogram(Drawing &d, const std::vector<Survey> &surveys,
                         const std::vector<LatencyLine> &lines, bool perCpu,
                         const std::vector<CpuLine> &cpuLines, std::size_t &block)
{
    std::uint64_t peak = 1;
    for (const LatencyLine &line : lines) {
        for (const auto &[us, count] : line.histogram.countsUs) {
            peak = std::max(peak, count);
        }
    }
    std::string &s = d.script;
    s += "\n# wake-up latency, every sample of every run\n";
    s += "set title 'wake-up latency: all samples, p99, p99.9, p99.99 and maximum marked'\n";
    s += xAxis(latencyRangeOf(lines));
    s += "set ylabel 'samples (log scale)'\nset logscale y 10\nset format y '%g'\n";
    // Room above the peak for the marks' labels, on the count axis's own scale.
    s += "set yrange [0.7:" + number(static_cast<double>(peak) * 8) + "]\nset offsets 0, 0, 0, 0\n";
    s += kKeyBelow;
    std::string plot = "plot";
    std::size_t tag = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const LatencyLine &line = lines[i];
        const std::string colour = kColours[line.survey % kColours.size()];
        d.data += "# wake-up latency, survey " + std::to_string(line.survey + 1) + "\n" +
                  bucketLines(line.histogram) + "\n\n";
        s += latencyMarks(line, tag);
        std::string title = legendOf(surveys[line.survey]);
        if (line.histogram.overflows > 0) {
            title += " (" + std::to_string(line.histogram.overflows) + " beyond " +
                     std::to_string(line.histogram.limitUs) + " µs)";
        }
        if (perCpu && std::none_of(cpuLines.begin(), cpuLines.end(),
                                   [&line](const CpuLine &c) { return c.survey == line.survey; })) {
            title += " (each CPU's not known: its runs kept one histogram of all their CPUs)";
        }
        plot += std::string(i == 0 ? " " : ", \\\n     ") + "datafile index " +
                std::to_string(block++) +
                " using 1:2 with linespoints pointtype 7 pointsize 0.5 linewidth 1.5 lc rgb '" +
                colour + "' title " + gnuplotLabel(title);
    }
    for (std::size_t i = 0; i < cpuLines.size(); ++i) {
        const CpuLine &line = cpuLines[i];
        d.data += "# wake-up latency, survey " + std::to_string(line.survey + 1) + ", CPU " +
                  std::to_string(line.cpu) + "\n" + bucketLines(line.histogram) + "\n\n";
        std::string title = legendOf(surveys[line.survey]) + ", CPU " + std::to_string(line.cpu);
        if (line.histogram.overflows > 0) {
            title += " (" + std::to_string(line.histogram.overflows) + " beyond)";
        }
        plot += ", \\\n     datafile index " + std::to_string(block++) +
                " using 1:2 with linespoints pointtype 6 pointsize 0.4 linewidth 1 dashtype 2 "
                "lc rgb '" +
                kColours[(surveys.size() + i) % kColours.size()] + "' title " + gnuplotLabel(title);
    }
    s += plot + "\nunset arrow\nunset label\n";
}

// The exceedance curve: the share of the samples at or above each latency, on
// logarithmic axes, from which any percentile is read (p99.9 where it crosses 10^-3).
void addExceedance(Drawing &d, const std::vector<Survey> &surveys,
                   const std::vector<LatencyLine> &lines, std::size_t &block)
{
    double smallest = 1.0;
    for (const LatencyLine &line : lines) {
        std::uint64_t total = line.histogram.overflows;
        for (const auto &[us, count] : line.histogram.countsUs) {
            total += count;
        }
        smallest = std::min(smallest, 1.0 / static_cast<double>(std::max<std::uint64_t>(total, 1)));
    }
    LatencyRange range = latencyRangeOf(lines);
    range.lowest = std::max(range.lowest, 1.0);
    range.wide = true; // a share of 10^-6 is read on a logarithmic axis, and so is its latency
    std::string &s = d.script;
    s += "\n# wake-up latency, the share of samples at or above each latency\n";
    s += "set title 'wake-up latency: share of samples at or above each latency'\n";
    s += xAxis(range);
    s += "set ylabel 'share of samples (log scale)'\nset logscale y 10\nset format y '%g'\n";
    s += "set yrange [" + number(smallest / 2) + ":1.5]\nset offsets 0, 0, 0, 0\n";
    s += kKeyBelow;
    std::string plot = "plot";
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const LatencyLine &line = lines[i];
        d.data += "# wake-up latency at or above, survey " + std::to_string(line.survey + 1) +
                  "\n" + exceedanceLines(line.histogram) + "\n\n";
        plot += std::string(i == 0 ? " " : ", \\\n     ") + "datafile index " +
                std::to_string(block++) + " using 1:2 with fsteps linewidth 1.5 lc rgb '" +
                kColours[line.survey % kColours.size()] + "' title " +
                gnuplotLabel(legendOf(surveys[line.survey]));
    }
    s += plot + "\nunset logscale x\n";
}

// Where the panels go: the latency pictures first, each across the whole width (the
// histogram the tallest), then the metrics' panels in a grid of up to three columns.
// Sizes are in panel heights, so that the picture grows with what it holds.
struct Layout {
    std::size_t columns = 1;
    std::size_t metricRows = 0;
    bool latency = false;
    bool exceedance = false;
    bool overTime = false;
    bool returnLevels = false;
    static constexpr double kHistogramRows = 1.6;
    double rows() const
    {
        return static_cast<double>(metricRows) + (latency ? kHistogramRows : 0.0) +
               (exceedance ? 1.0 : 0.0) + (overTime ? 1.0 : 0.0) + (returnLevels ? 1.0 : 0.0);
    }
};

Layout layoutOf(const std::vector<Survey> &surveys, const std::vector<Panel> &panels,
                const std::vector<LatencyLine> &latency,
                const std::vector<ReturnLevelSeries> &levels)
{
    Layout layout;
    layout.overTime = hasLatencyOverTime(surveys);
    layout.returnLevels = !levels.empty();
    layout.latency = !latency.empty();
    layout.exceedance = std::any_of(latency.begin(), latency.end(), [](const LatencyLine &line) {
        return !exceedanceLines(line.histogram).empty();
    });
    // The latency pictures are drawn three panels wide.
    layout.columns =
        layout.latency ? 3 : std::max<std::size_t>(1, std::min<std::size_t>(3, panels.size()));
    layout.metricRows = (panels.size() + layout.columns - 1) / layout.columns;
    return layout;
}

// A panel's place: from the top, after "above" panel heights, "height" high, in the
// given column of "of" (of 1: the whole width).
std::string place(const Layout &layout, double above, double height, std::size_t column,
                  std::size_t of)
{
    const double total = layout.rows();
    return "set origin " + number(static_cast<double>(column) / static_cast<double>(of)) + "," +
           number(1.0 - (above + height) / total) + "\nset size " +
           number(1.0 / static_cast<double>(of)) + "," + number(height / total) + "\n";
}

// A metric's title and axis: its words and unit from the registry.
std::string metricTitle(const Panel &panel)
{
    const MetricInfo &info = *panel.metric;
    const std::string words = info.words.empty() ? std::string(info.name) : std::string(info.words);
    return "set title " + gnuplotLabel(panel.program + ": " + words) + "\nset xlabel " +
           gnuplotLabel(words + " (" + std::string(info.displayUnit) + ")") + "\n";
}

// The metric's histogram panel. A log count axis is fitted to the tallest bar (room
// above it for the key), as offsets on a log axis are not; a quantity that cannot be
// negative gets no axis below 0.
void addMetricPanel(Drawing &d, const std::vector<Survey> &surveys, const Panel &panel,
                    std::size_t &block)
{
    const MetricInfo &info = *panel.metric;
    const Bins bins = binsOf(panel);
    std::string &s = d.script;
    s += "\n# " + panel.program + " " + std::string(info.name) + "\n" + metricTitle(panel);
    std::size_t tallest = 1;
    bool negative = false;
    std::string plot = "plot";
    for (std::size_t i = 0; i < panel.series.size(); ++i) {
        const Series &series = panel.series[i];
        const std::vector<std::size_t> counts = binCounts(series.values, bins);
        tallest = std::max(tallest, *std::max_element(counts.begin(), counts.end()));
        const std::string bars = histogram(counts, bins);
        negative = negative || std::any_of(series.values.begin(), series.values.end(),
                                           [](double v) { return v < 0; });
        d.data += "# " + panel.program + " " + std::string(info.name) + ", survey " +
                  std::to_string(series.survey + 1) + "\n" + bars + "\n\n";
        plot += std::string(i == 0 ? " " : ", \\\n     ") + "datafile index " +
                std::to_string(block++) + " using 1:2 with boxes lc rgb '" +
                kColours[series.survey % kColours.size()] + "' title " +
                gnuplotLabel(legendOf(surveys[series.survey]));
    }
    if (logCounts(info)) {
        s += "set ylabel 'runs (log scale)'\nset logscale y 10\nset yrange [0.7:" +
             number(static_cast<double>(tallest) * 6) + "]\nset offsets 0, 0, 0, 0\n";
    } else {
        s += "set ylabel 'runs'\nunset logscale y\nset yrange [0:*]\n"
             "set offsets 0, 0, graph 0.25, 0 # room for the key above the bars\n";
    }
    const double low = bins.low - bins.width;
    s += "set xrange [" + number(negative ? low : std::max(0.0, low)) + ":" +
         number(bins.low + (static_cast<double>(bins.count) + 1) * bins.width) + "]\n";
    s += "set boxwidth " + number(bins.width) + " absolute\n";
    const Ticks ticks = ticksOf(bins, info.unit == "count" || info.unit == "ticks");
    s += "set xtics " + number(ticks.step) + "\n";
    s += "set format x '%." + std::to_string(ticks.decimals) + "f'\nset format y '%g'\n";
    s += plot + "\n";
}

Drawing drawing(const std::vector<Survey> &surveys, const std::vector<Panel> &panels,
                const std::vector<ReturnLevelSeries> &levels, bool svg, const PlotSize &size,
                bool perCpu)
{
    Drawing d;
    const std::vector<LatencyLine> latency = latencyLinesOf(surveys);
    const std::vector<CpuLine> cpuLines = perCpu ? cpuLinesOf(surveys) : std::vector<CpuLine>{};
    const Layout layout = layoutOf(surveys, panels, latency, levels);
    std::string &s = d.script;
    s += "# rtsurvey plot: the wake-up latency of every sample, then the distribution of\n"
         "# every metric of every survey, one panel each.\n"
         "# The data are in the file named by datafile, one block per survey and panel.\n";
    s += "set encoding utf8\n";
    s += std::string("set terminal ") + (svg ? "svg" : "pngcairo") + " size " +
         std::to_string(size.width) + "," + std::to_string(size.height) +
         " noenhanced font 'sans,10' background rgb 'white'\n";
    s += "set output outputfile\n";
    s += "set grid ytics\n";
    s += "set multiplot\n";
    std::size_t block = 0;
    double above = 0;
    if (layout.latency) {
        s += place(layout, above, Layout::kHistogramRows, 0, 1);
        addLatencyHistogram(d, surveys, latency, perCpu, cpuLines, block);
        above += Layout::kHistogramRows;
    }
    if (layout.exceedance) {
        s += place(layout, above, 1.0, 0, 1);
        addExceedance(d, surveys, latency, block);
        above += 1.0;
    }
    const auto colour = [](std::size_t survey) { return kColours[survey % kColours.size()]; };
    if (layout.overTime) {
        s += place(layout, above, 1.0, 0, 1);
        const auto legend = [&surveys](std::size_t survey) { return legendOf(surveys[survey]); };
        if (const std::optional<PlotPart> part = latencyOverTime(surveys, block, colour, legend)) {
            d.data += part->data;
            s += part->script;
            block += part->blocks;
        }
        above += 1.0;
    }
    if (layout.returnLevels) {
        s += place(layout, above, 1.0, 0, 1);
        const PlotPart panel = returnLevelPanel(surveys, levels, block, colour);
        d.data += panel.data;
        s += panel.script;
        block += panel.blocks;
        above += 1.0;
    }
    s += "\n# the metrics' panels\n";
    s += "set style fill transparent solid 0.35 border\n";
    s += "set key default\nset key top right opaque box\n";
    for (std::size_t i = 0; i < panels.size(); ++i) {
        const std::size_t row = i / layout.columns; // whole rows above it
        s += place(layout, above + static_cast<double>(row), 1.0, i % layout.columns,
                   layout.columns);
        addMetricPanel(d, surveys, panels[i], block);
    }
    s += "\nunset multiplot\nset output\n";
    return d;
}

void writeWhole(const fs::path &path, const std::string &text)
{
    OutputFile file(path.string());
    file.write(text);
    file.commit();
}

// Does the writing of an output, a failure told as that output's.
template <typename Write> void writing(PlotWriteError::Output output, const Write &write)
{
    try {
        write();
    } catch (const PlotWriteError &) {
        throw;
    } catch (const std::runtime_error &e) {
        throw PlotWriteError(output, e.what());
    }
}

bool endsWith(std::string text, std::string_view suffix)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

} // namespace

namespace {

// Whether the two bytes after E2 make one of U+2028 to U+202E (line and paragraph
// separators, bidirectional embeddings and overrides) or U+2066 to U+2069 (isolates).
bool reorders(unsigned second, char third)
{
    const auto last = static_cast<unsigned char>(third);
    return (second == 0x80U && last >= 0xA8U && last <= 0xAEU) ||
           (second == 0x81U && last >= 0xA6U && last <= 0xA9U);
}

// Text as a gnuplot single-quoted string of at most longest characters.
std::string gnuplotString(std::string_view text, std::size_t longest)
{
    // Through the JSON library, bytes that are not UTF-8 become U+FFFD.
    const std::string valid =
        nlohmann::json::parse(nlohmann::json(std::string(text))
                                  .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace))
            .get<std::string>();
    std::string label = "'";
    std::size_t characters = 0;
    for (std::size_t i = 0; i < valid.size(); ++i) {
        const auto byte = static_cast<unsigned char>(valid[i]);
        if ((byte & 0xC0U) != 0x80U && ++characters > longest) {
            label += "...";
            break;
        }
        const auto next = i + 1 < valid.size() ? static_cast<unsigned char>(valid[i + 1]) : 0U;
        if (byte < 0x20U || byte == 0x7FU) {
            label += ' '; // a newline would end the command
        } else if (byte == 0xC2U && next >= 0x80U && next <= 0x9FU) {
            label += ' '; // C1 control characters
            ++i;
        } else if (byte == 0xE2U && i + 2 < valid.size() && reorders(next, valid[i + 2])) {
            label += ' '; // it would reorder or break the legend's line
            i += 2;
        } else if (byte == 0xEFU && next == 0xBFU && i + 2 < valid.size() &&
                   (static_cast<unsigned char>(valid[i + 2]) & 0xFEU) == 0xBEU) {
            label += '?'; // U+FFFE and U+FFFF, which XML does not allow
            i += 2;
        } else if (byte == '\'') {
            label += "''";
        } else {
            label += valid[i];
        }
    }
    return label + "'";
}

std::string gnuplotPath(const fs::path &path)
{
    return gnuplotString(path.string(), std::string::npos);
}

} // namespace

std::string gnuplotLabel(std::string_view text)
{
    constexpr std::size_t kLongest = 100; // characters, so that a legend stays a legend
    return gnuplotString(text, kLongest);
}

fs::path findGnuplot()
{
    if (auto found = searchPath("gnuplot")) {
        return *found;
    }
    throw GnuplotMissing("gnuplot is not on PATH: install the package gnuplot-nox "
                         "(apt-get install gnuplot-nox) to draw pictures");
}

void checkPlotOutput(const fs::path &output)
{
    if (!endsWith(output.filename().string(), ".svg") &&
        !endsWith(output.filename().string(), ".png")) {
        throw std::invalid_argument("picture \"" + output.string() +
                                    "\": the name must end in .svg or .png");
    }
}

void plotSurveys(const std::vector<Survey> &surveys, const PlotOptions &options)
{
    plotSurveys(surveys, options, PlotSize{});
}

void plotSurveys(const std::vector<Survey> &surveys, const PlotOptions &options,
                 const PlotSize &size)
{
    checkPlotOutput(options.output);
    const bool svg = endsWith(options.output.filename().string(), ".svg");
    const fs::path gnuplot = findGnuplot();
    const std::vector<Panel> panels = panelsOf(surveys);
    if (panels.empty()) {
        throw std::runtime_error("nothing to draw: no survey has a completed run");
    }
    const std::vector<ReturnLevelSeries> levels = returnLevelSeries(surveys);
    const Layout layout = layoutOf(surveys, panels, latencyLinesOf(surveys), levels);
    constexpr int kPanelWidth = 480;
    constexpr double kPanelHeight = 340;
    const bool given = size.width != 0 || size.height != 0;
    const PlotSize drawn =
        given ? size
              : PlotSize{kPanelWidth * static_cast<int>(layout.columns),
                         static_cast<int>(std::lround(kPanelHeight * layout.rows()))};
    if (drawn.width <= 0 || drawn.height <= 0) {
        throw std::invalid_argument("the picture's size must be positive");
    }
    const Drawing d = drawing(surveys, panels, levels, svg, drawn, options.perCpu);

    // Opened first, so that an unwritable path is found before gnuplot runs.
    std::optional<OutputFile> picture;
    writing(PlotWriteError::Output::Picture, [&]() { picture.emplace(options.output.string()); });
    TemporaryFolder work(temporaryFolder(), "rtsurvey-plot.");
    const fs::path data = work / "plot.dat";
    const fs::path script = work / "plot.gp";
    const fs::path made = work / (svg ? "plot.svg" : "plot.png");
    writeWhole(data, d.data);
    writeWhole(script, "datafile = " + gnuplotPath(data) + "\noutputfile = " + gnuplotPath(made) +
                           "\n" + d.script);
    ProcessOptions limit;
    limit.timeoutSeconds = options.gnuplotSeconds;
    const ProcessResult result = runProcess({gnuplot.string(), script.string()}, limit);
    if (result.timedOut) {
        std::ostringstream seconds;
        seconds << options.gnuplotSeconds;
        throw std::runtime_error("gnuplot " + script.string() + " was still drawing after " +
                                 seconds.str() + " s, so it was stopped");
    }
    if (result.exitStatus != 0) {
        const std::vector<std::string> lines = splitLines(result.err);
        std::string why = "no message";
        for (const std::string &line : lines) {
            if (line.find_first_not_of(" ^") != std::string::npos) {
                why = line; // gnuplot's last words say what went wrong
            }
        }
        throw std::runtime_error("gnuplot " + script.string() + " failed (status " +
                                 std::to_string(result.exitStatus) + "): " + why);
    }
    const std::string madeText = readWholeFile(made.string());
    writing(PlotWriteError::Output::Picture, [&]() { picture->write(madeText); });
    if (options.script) {
        writing(PlotWriteError::Output::Script, [&]() {
            const fs::path keptData = options.script->string() + ".dat";
            writeWhole(keptData, d.data);
            writeWhole(*options.script,
                       "datafile = " + gnuplotPath(fs::absolute(keptData)) + "\noutputfile = " +
                           gnuplotPath(fs::absolute(options.output)) + "\n" + d.script);
        });
    }
    writing(PlotWriteError::Output::Picture, [&]() { picture->commit(); });
}

} // namespace rtsurvey
