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

// Lines of "centre count" for the bins that hold a run (a log axis has no zero).
std::string histogram(const std::vector<double> &values, const Bins &bins)
{
    std::vector<std::size_t> counts(bins.count, 0);
    for (const double v : values) {
        const double at = std::floor((v - bins.low) / bins.width);
        const auto index = at <= 0 ? std::size_t{0} : static_cast<std::size_t>(at);
        ++counts[std::min(index, bins.count - 1)];
    }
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

constexpr std::array<const char *, 8> kColours{"#1f77b4", "#d62728", "#2ca02c", "#ff7f0e",
                                               "#9467bd", "#8c564b", "#e377c2", "#17becf"};

struct Drawing {
    std::string data;   // every histogram, one data block each
    std::string script; // refers to the data as the variable datafile
};

// The panel the field reads wake-up latency by: latency in µs across (logarithmic
// when the range is wide), samples on a logarithmic scale, one line per survey, its
// maximum marked. Each bucket of whole microseconds is drawn at its middle, so that
// the 0 µs bucket has a place on a logarithmic axis.
void addLatencyPanel(Drawing &d, const std::vector<Survey> &surveys,
                     const std::vector<LatencyLine> &lines, std::size_t block)
{
    double lowest = 0.5;
    double highest = 1.0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const LatencyLine &line = lines[i];
        const double first = static_cast<double>(line.histogram.countsUs.front().first) + 0.5;
        lowest = i == 0 ? first : std::min(lowest, first);
        highest =
            std::max({highest, static_cast<double>(line.histogram.countsUs.back().first) + 0.5,
                      *line.maxUs});
    }
    // Wide: the slow tail spans orders of magnitude more than the common case.
    constexpr double kWideRange = 20;
    const bool wide = highest / lowest > kWideRange;
    std::string &s = d.script;
    s += "\n# wake-up latency, every sample of every run\n";
    s += "set title 'wake-up latency: all samples, maximum marked'\n";
    s += "set xlabel 'latency (µs" + std::string(wide ? ", log scale" : "") + ")'\n";
    s += "set ylabel 'samples (log scale)'\nset logscale y 10\nset yrange [0.7:*]\n";
    s += "set format x '%g'\nset xtics autofreq\n";
    // Room above the lines for the key and the maxima's labels.
    s += "set offsets 0, 0, graph 1.2, 0\n";
    if (wide) {
        s += "set logscale x 10\nset xrange [" + number(lowest / 1.5) + ":" +
             number(highest * 1.5) + "]\n";
    } else {
        s += "unset logscale x\nset xrange [" + number(std::max(0.0, lowest - 1.5)) + ":" +
             number(highest + 1.5) + "]\n";
    }
    std::string plot = "plot";
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const LatencyLine &line = lines[i];
        const std::string colour = kColours[line.survey % kColours.size()];
        std::ostringstream data;
        data << "# wake-up latency, survey " << line.survey + 1 << "\n";
        for (const auto &[us, count] : line.histogram.countsUs) {
            data << number(static_cast<double>(us) + 0.5) << " " << count << "\n";
        }
        data << "\n\n";
        d.data += data.str();
        const std::string max = number(*line.maxUs);
        std::ostringstream marks;
        marks << "set arrow " << i + 1 << " from " << max << ", graph 0 to " << max
              << ", graph 1 nohead dashtype 2 linewidth 1.5 lc rgb '" << colour << "'\n";
        marks << "set label " << i + 1 << " " << gnuplotLabel("max " + max + " µs") << " at " << max
              << ", graph " << number(0.62 - 0.08 * static_cast<double>(i))
              << " right offset -0.5,0 textcolor rgb '" << colour << "'\n";
        s += marks.str();
        std::string title = legendOf(surveys[line.survey]);
        if (line.histogram.overflows > 0) {
            title += " (" + std::to_string(line.histogram.overflows) + " beyond " +
                     std::to_string(line.histogram.limitUs) + " µs)";
        }
        plot += std::string(i == 0 ? " " : ", \\\n     ") + "datafile index " +
                std::to_string(block + i) + " using 1:2 with steps linewidth 1.5 lc rgb '" +
                colour + "' title " + gnuplotLabel(title);
    }
    s += plot + "\nunset arrow\nunset label\nunset logscale x\nset offsets 0, 0, graph 0.25, 0\n";
}

Drawing drawing(const std::vector<Survey> &surveys, const std::vector<Panel> &panels,
                const std::vector<ReturnLevelSeries> &levels, bool svg, const PlotSize &size)
{
    Drawing d;
    const std::vector<LatencyLine> latency = latencyLinesOf(surveys);
    const std::size_t panelCount = panels.size() + (latency.empty() ? 0 : 1) +
                                   (hasLatencyOverTime(surveys) ? 1 : 0) + (levels.empty() ? 0 : 1);
    const std::size_t columns = std::min<std::size_t>(3, panelCount);
    const std::size_t rows = (panelCount + columns - 1) / columns;
    std::string &s = d.script;
    s += "# rtsurvey plot: the distribution of every metric of every survey, one panel each.\n"
         "# The data are in the file named by datafile, one block per survey and panel.\n";
    s += "set encoding utf8\n";
    s += std::string("set terminal ") + (svg ? "svg" : "pngcairo") + " size " +
         std::to_string(size.width) + "," + std::to_string(size.height) +
         " noenhanced font 'sans,10' background rgb 'white'\n";
    s += "set output outputfile\n";
    s += "set style fill transparent solid 0.35 border\n";
    s += "set key top right opaque box\n";
    s += "set offsets 0, 0, graph 0.25, 0 # room for the key above the bars\n";
    s += "set grid ytics\n";
    s += "set multiplot layout " + std::to_string(rows) + "," + std::to_string(columns) + "\n";
    std::size_t block = 0;
    for (const Panel &panel : panels) {
        const MetricInfo &info = *panel.metric;
        const Bins bins = binsOf(panel);
        s += "\n# " + panel.program + " " + std::string(info.name) + "\n";
        s += "set title " + gnuplotLabel(panel.program + ": " + std::string(info.name)) + "\n";
        s += "set xlabel " +
             gnuplotLabel(std::string(info.name) + " (" + std::string(info.displayUnit) + ")") +
             "\n";
        if (logCounts(info)) {
            s += "set ylabel 'runs (log scale)'\nset logscale y 10\nset yrange [0.7:*]\n";
        } else {
            s += "set ylabel 'runs'\nunset logscale y\nset yrange [0:*]\n";
        }
        s += "set xrange [" + number(bins.low - bins.width) + ":" +
             number(bins.low + (static_cast<double>(bins.count) + 1) * bins.width) + "]\n";
        s += "set boxwidth " + number(bins.width) + " absolute\n";
        const Ticks ticks = ticksOf(bins, info.unit == "count" || info.unit == "ticks");
        s += "set xtics " + number(ticks.step) + "\n";
        s += "set format x '%." + std::to_string(ticks.decimals) + "f'\n";
        s += "plot";
        for (std::size_t i = 0; i < panel.series.size(); ++i) {
            const Series &series = panel.series[i];
            d.data += "# " + panel.program + " " + std::string(info.name) + ", survey " +
                      std::to_string(series.survey + 1) + "\n";
            d.data += histogram(series.values, bins) + "\n\n";
            s += std::string(i == 0 ? " " : ", \\\n     ") + "datafile index " +
                 std::to_string(block++) + " using 1:2 with boxes lc rgb '" +
                 kColours[series.survey % kColours.size()] + "' title " +
                 gnuplotLabel(legendOf(surveys[series.survey]));
        }
        s += "\n";
    }
    if (!latency.empty()) {
        addLatencyPanel(d, surveys, latency, block);
    }
    const auto colour = [](std::size_t survey) { return kColours[survey % kColours.size()]; };
    const auto legend = [&surveys](std::size_t survey) { return legendOf(surveys[survey]); };
    std::size_t next = block + latency.size();
    if (const std::optional<PlotPart> overTime = latencyOverTime(surveys, next, colour, legend)) {
        d.data += overTime->data;
        s += overTime->script;
        next += overTime->blocks;
    }
    if (!levels.empty()) {
        const ReturnLevelPanel panel = returnLevelPanel(surveys, levels, next, colour);
        d.data += panel.data;
        s += panel.script;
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
    const std::size_t panelCount = panels.size() + (latencyLinesOf(surveys).empty() ? 0 : 1) +
                                   (hasLatencyOverTime(surveys) ? 1 : 0) + (levels.empty() ? 0 : 1);
    const std::size_t columns = std::min<std::size_t>(3, panelCount);
    const std::size_t rows = (panelCount + columns - 1) / columns;
    constexpr int kPanelWidth = 480;
    constexpr int kPanelHeight = 340;
    const bool given = size.width != 0 || size.height != 0;
    const PlotSize drawn = given ? size
                                 : PlotSize{kPanelWidth * static_cast<int>(columns),
                                            kPanelHeight * static_cast<int>(rows)};
    if (drawn.width <= 0 || drawn.height <= 0) {
        throw std::invalid_argument("the picture's size must be positive");
    }
    const Drawing d = drawing(surveys, panels, levels, svg, drawn);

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
