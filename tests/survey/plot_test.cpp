// SPDX-License-Identifier: MIT
// Tests of drawing surveys with the real gnuplot: the SVG is XML with a title per
// panel and a legend entry per survey, the PNG has the size asked for, text from a
// survey file can only ever be a label, and a missing gnuplot is one clear line.
#include "child_limit.h"
#include "plot.h"
#include "process.h"
#include "survey_samples.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <sys/types.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using samples::makeSurvey;
using samples::series;

// Every text element of the SVG, one a line, or the parser's complaint.
ProcessResult svgTexts(const fs::path &svg)
{
    return runChild({"python3", "-c",
                     "import sys, xml.etree.ElementTree as E\n"
                     "for e in E.parse(sys.argv[1]).iter('{http://www.w3.org/2000/svg}text'):\n"
                     "    print(''.join(e.itertext()).strip())\n",
                     svg.string()});
}

std::size_t countOf(const std::vector<std::string> &lines, const std::string &text)
{
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), text));
}

std::string readWhole(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<rtsurvey::Survey> twoSurveys()
{
    return {
        makeSurvey({{"cyclemeter",
                     {{"calibration_hz", series(2.0e9, 1000, 20)},
                      {"cycles", series(51000, 13, 20)},
                      {"cpi", series(1.05, 0.001, 20)}}},
                    {"fifoprobe",
                     {{"threaded_s", series(0.004, 2e-5, 20)},
                      {"sequential_s", series(1.2e-4, 1e-6, 20)},
                      {"overflow_warnings", std::vector<double>(20, 0)}}}},
                   "alpha", "2026-12-18T15:00:00Z"),
        // The second survey has no cpi: its legend is missing from that panel only.
        makeSurvey(
            {{"cyclemeter",
              {{"calibration_hz", series(2.0e9, 800, 15)}, {"cycles", series(51500, 20, 15)}}},
             {"fifoprobe",
              {{"threaded_s", series(0.0045, 3e-5, 15)},
               {"sequential_s", series(1.1e-4, 2e-6, 15)},
               {"overflow_warnings", std::vector<double>(15, 1)}}}},
            "beta", "2026-12-18T16:00:00Z"),
    };
}

TEST(Plot, SvgHoldsATitlePerPanelAndALegendEntryPerSurvey)
{
    const samples::ScratchFolder folder;
    const fs::path svg = folder / "two.svg";
    rtsurvey::plotSurveys(twoSurveys(), {svg, std::nullopt});
    const ProcessResult texts = svgTexts(svg);
    ASSERT_EQ(texts.exitStatus, 0) << texts.err;
    const std::vector<std::string> lines = splitLines(texts.out);
    // Titles in words, from the metrics' registry.
    for (const char *title : {"cyclemeter: TSC rate calibrated per run",
                              "cyclemeter: Fibonacci workload, TSC cycles per run",
                              "cyclemeter: Fibonacci workload, cycles per instruction",
                              "fifoprobe: 32 real-time threads created, released and joined",
                              "fifoprobe: 32 posts and waits on one thread"}) {
        EXPECT_EQ(countOf(lines, title), 1U) << title << "\n" << texts.out;
    }
    // No panel for what no survey has, nor for a count, which a histogram says nothing of.
    EXPECT_EQ(countOf(lines, "cyclemeter: TSC calibration against the kernel's rate"), 0U);
    EXPECT_EQ(countOf(lines, "fifoprobe: overflow warnings per run"), 0U);
    EXPECT_EQ(countOf(lines, "alpha 2026-12-18T15:00:00Z"), 5U) << texts.out;
    EXPECT_EQ(countOf(lines, "beta 2026-12-18T16:00:00Z"), 4U);
    // Axes in words with units.
    EXPECT_EQ(countOf(lines, "32 real-time threads created, released and joined (µs)"), 1U);
    EXPECT_EQ(countOf(lines, "TSC rate calibrated per run (MHz)"), 1U);
    EXPECT_EQ(countOf(lines, "runs (log scale)"), 4U);
    EXPECT_EQ(countOf(lines, "runs"), 1U);
}

TEST(Plot, PngHasTheSignatureAndTheSizeAskedFor)
{
    const samples::ScratchFolder folder;
    const fs::path png = folder / "two.PNG";
    rtsurvey::plotSurveys(twoSurveys(), {png, std::nullopt}, rtsurvey::PlotSize{900, 700});
    const std::string bytes = readWhole(png);
    ASSERT_GT(bytes.size(), 24U);
    EXPECT_EQ(bytes.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(bytes.substr(12, 4), "IHDR");
    const auto be32 = [&bytes](std::size_t at) {
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            value = (value << 8U) | static_cast<unsigned char>(bytes[at + i]);
        }
        return value;
    };
    EXPECT_EQ(be32(16), 900U);
    EXPECT_EQ(be32(20), 700U);
}

TEST(Plot, TimedPhasesAndCycleCountsGetALogCountAxis)
{
    const samples::ScratchFolder folder;
    const fs::path script = folder / "restyle.gp";
    rtsurvey::plotSurveys(twoSurveys(), {folder / "p.svg", script});
    const std::vector<std::string> lines = splitLines(readWhole(script));
    std::string panel;
    std::vector<std::string> logged;
    for (const std::string &line : lines) {
        if (line.rfind("set title '", 0) == 0) {
            panel = line.substr(11, line.size() - 12);
        } else if (line.rfind("set logscale y", 0) == 0) {
            logged.push_back(panel);
        }
    }
    EXPECT_EQ(logged, (std::vector<std::string>{
                          "cyclemeter: Fibonacci workload, TSC cycles per run",
                          "cyclemeter: Fibonacci workload, cycles per instruction",
                          "fifoprobe: 32 real-time threads created, released and joined",
                          "fifoprobe: 32 posts and waits on one thread"}));
    // The script and its data, run again as a user would after restyling it.
    ASSERT_TRUE(fs::exists(script.string() + ".dat"));
    fs::remove(folder / "p.svg");
    const ProcessResult again = runChild({"gnuplot", script.string()});
    EXPECT_EQ(again.exitStatus, 0) << again.err;
    EXPECT_TRUE(fs::exists(folder / "p.svg"));
}

struct Label {
    std::string text;
    std::string quoted; // gnuplotLabel's result
};

TEST(Plot, LabelsAreSingleQuotedWithNothingThatCanEndThem)
{
    const std::vector<Label> table = {
        {"bench-7", "'bench-7'"},
        {"it's", "'it''s'"},
        {"''", "''''''"},
        {"a\nsystem 'x'", "'a system ''x'''"},
        {"cr\r\ttab\x1b[2J", "'cr  tab [2J'"},
        {"`touch x`", "'`touch x`'"},
        {"@macro", "'@macro'"},
        {"bad \xff byte", "'bad \xef\xbf\xbd byte'"},
        {"c1 \xc2\x85 next line", "'c1   next line'"},
        {"not xml \xef\xbf\xbe", "'not xml ?'"},
        {"bidi \xe2\x80\xae"
         "evil\xe2\x81\xa9 \xe2\x80\xa8 \xe2\x80\x94",
         "'bidi  evil    \xe2\x80\x94'"},
        {"µs", "'µs'"},
        {std::string(120, 'h'), "'" + std::string(100, 'h') + "...'"},
        {"ends in \\", "'ends in \\'"},
    };
    for (const Label &label : table) {
        EXPECT_EQ(rtsurvey::gnuplotLabel(label.text), label.quoted) << label.text;
    }
}

struct Attack {
    std::string host;
    std::string shown; // the legend as drawn
};

// Host names that would run a command if they reached gnuplot as anything but a
// label: each is drawn as text, and the marker file never appears.
TEST(Plot, HostilePlaceNamesAreDrawnAsTextAndRunNothing)
{
    const samples::ScratchFolder folder;
    const std::string marker = (folder / "marker").string();
    const std::vector<Attack> attacks = {
        {"a\"; system \"touch " + marker + "\"; \"", "a\"; system \"touch " + marker + "\"; \""},
        {"a'; system 'touch " + marker + "'; '", "a'; system 'touch " + marker + "'; '"},
        {"`touch " + marker + "`", "`touch " + marker + "`"},
        {"x\nsystem \"touch " + marker + "\"\n", "x system \"touch " + marker + "\" "},
        {"x'\nsystem 'touch " + marker + "'\n#", "x' system 'touch " + marker + "' #"},
        {"@marker ^{sup} _{sub} &{amp} <tag> &amp;", "@marker ^{sup} _{sub} &{amp} <tag> &amp;"},
        {"trailing \\", "trailing \\"},
    };
    for (const Attack &attack : attacks) {
        const fs::path svg = folder / "attack.svg";
        rtsurvey::Survey survey =
            makeSurvey({{"fifoprobe", {{"threaded_s", series(0.004, 1e-5, 10)}}}}, attack.host);
        rtsurvey::plotSurveys({survey}, {svg, std::nullopt});
        EXPECT_FALSE(fs::exists(marker)) << attack.host << " ran a command";
        const ProcessResult texts = svgTexts(svg);
        ASSERT_EQ(texts.exitStatus, 0) << attack.host << ": " << texts.err;
        EXPECT_EQ(countOf(splitLines(texts.out), attack.shown + " 2026-12-18T15:30:54Z"), 1U)
            << attack.host << " drawn as:\n"
            << texts.out;
    }
    // The start time is text from the file as well.
    rtsurvey::Survey survey = makeSurvey({{"cyclemeter", {{"cycles", series(1, 1, 10)}}}});
    survey.started = "`touch " + marker + "`'\nsystem 'touch " + marker + "'";
    rtsurvey::plotSurveys({survey}, {folder / "started.svg", std::nullopt});
    EXPECT_FALSE(fs::exists(marker));
}

TEST(Plot, RefusesANameThatIsNeitherSvgNorPng)
{
    EXPECT_THROW(rtsurvey::checkPlotOutput("out.pdf"), std::invalid_argument);
    EXPECT_THROW(rtsurvey::checkPlotOutput("svg"), std::invalid_argument);
    EXPECT_NO_THROW(rtsurvey::checkPlotOutput("a/b.Svg"));
    EXPECT_NO_THROW(rtsurvey::checkPlotOutput("b.png"));
}

// rtsurvey plot as a process, with its temporary files in a folder of the test's.
class PlotProcess : public ::testing::Test {
protected:
    samples::ScratchFolder folder;
    fs::path temporary = folder / "tmp";
    std::string first = (folder / "alpha.json").string();
    std::string second = (folder / "beta.json").string();
    void SetUp() override
    {
        fs::create_directory(temporary);
        const std::vector<rtsurvey::Survey> surveys = twoSurveys();
        samples::writeSurvey(first, surveys[0]);
        samples::writeSurvey(second, surveys[1]);
    }
    static std::string defaultPath()
    {
        const char *path = std::getenv("PATH");
        return path != nullptr ? std::string(path) : std::string();
    }
    ProcessResult plot(const std::string &path, std::vector<std::string> arguments)
    {
        std::vector<std::string> argv{"env", "TMPDIR=" + temporary.string(), "PATH=" + path,
                                      RTSURVEY_PATH, "plot"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return runChild(argv);
    }
    bool temporaryIsEmpty() const { return fs::is_empty(temporary); }
};

TEST_F(PlotProcess, DrawsAndLeavesNoTemporaryFile)
{
    const std::string out = (folder / "two.svg").string();
    const ProcessResult result = plot(defaultPath(), {first, second, "-o", out});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(fs::file_size(out) > 0);
    EXPECT_TRUE(temporaryIsEmpty());
    // --per-cpu on surveys with no latency draws the same panels.
    const ProcessResult perCpu = plot(defaultPath(), {first, second, "-o", out, "--per-cpu"});
    EXPECT_EQ(perCpu.exitStatus, 0) << perCpu.err;
    EXPECT_EQ(perCpu.out, "");
    EXPECT_TRUE(temporaryIsEmpty());
}

TEST_F(PlotProcess, WithoutGnuplotSaysWhichPackageAndExitsThree)
{
    const std::string out = (folder / "two.svg").string();
    const ProcessResult result = plot(folder.path().string(), {first, second, "-o", out});
    EXPECT_EQ(result.exitStatus, 3);
    EXPECT_EQ(result.err, "rtsurvey: gnuplot is not on PATH: install the package gnuplot-nox "
                          "(apt-get install gnuplot-nox) to draw pictures\n");
    EXPECT_FALSE(fs::exists(out));
    EXPECT_TRUE(temporaryIsEmpty());
}

TEST_F(PlotProcess, AFailingGnuplotIsReportedAndLeavesNothing)
{
    const fs::path fake = folder / "bin";
    fs::create_directory(fake);
    std::ofstream(fake / "gnuplot") << "#!/bin/sh\necho 'line 3: unexpected trouble' >&2\nexit 1\n";
    fs::permissions(fake / "gnuplot", fs::perms::owner_all);
    const std::string out = (folder / "two.png").string();
    const ProcessResult result = plot(fake.string() + ":/usr/bin:/bin", {first, "-o", out});
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_NE(result.err.find("failed (status 1): line 3: unexpected trouble\n"), std::string::npos)
        << result.err;
    EXPECT_FALSE(fs::exists(out));
    EXPECT_TRUE(temporaryIsEmpty());
}

// Set for the test's life, as the plot looks for gnuplot and its folder there.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char *name, const std::string &value) : name_(name)
    {
        if (const char *old = std::getenv(name)) {
            old_ = old;
        }
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnvironment()
    {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    ScopedEnvironment(const ScopedEnvironment &) = delete;
    ScopedEnvironment &operator=(const ScopedEnvironment &) = delete;

private:
    const char *name_;
    std::optional<std::string> old_;
};

TEST_F(PlotProcess, AHungGnuplotIsStoppedAtItsLimitAndNamed)
{
    const fs::path fake = folder / "bin";
    fs::create_directory(fake);
    const fs::path pidFile = folder / "gnuplot.pid";
    std::ofstream(fake / "gnuplot")
        << "#!/bin/sh\necho $$ >" << pidFile.string() << "\nexec sleep 300\n";
    fs::permissions(fake / "gnuplot", fs::perms::owner_all);
    const ScopedEnvironment path("PATH", fake.string() + ":/usr/bin:/bin");
    const ScopedEnvironment tmp("TMPDIR", temporary.string());
    const fs::path out = folder / "two.svg";
    rtsurvey::PlotOptions options{out, std::nullopt};
    options.gnuplotSeconds = 0.5;
    try {
        rtsurvey::plotSurveys(twoSurveys(), options);
        ADD_FAILURE() << "a hung gnuplot was not stopped";
    } catch (const std::runtime_error &e) {
        const std::string text = e.what();
        EXPECT_EQ(text.rfind("gnuplot ", 0), 0U) << text;
        EXPECT_NE(text.find(" was still drawing after 0.5 s, so it was stopped"), std::string::npos)
            << text;
    }
    EXPECT_FALSE(fs::exists(out));
    EXPECT_TRUE(temporaryIsEmpty());
    // The fake gnuplot is gone, not left behind.
    std::ifstream pidIn(pidFile);
    pid_t pid = 0;
    ASSERT_TRUE(pidIn >> pid);
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

TEST_F(PlotProcess, RefusesBadNamesFilesAndSizesWithExitTwo)
{
    const std::string broken = (folder / "broken.json").string();
    std::ofstream(broken) << R"({"format": "rtsurvey", "format_version": 7})";
    const std::string out = (folder / "out.svg").string();
    struct Bad {
        std::vector<std::string> arguments;
        std::string error;
    };
    const std::vector<Bad> cases = {
        {{first, "-o", (folder / "out.pdf").string()},
         "rtsurvey: --output: picture \"" + (folder / "out.pdf").string() +
             "\": the name must end in .svg or .png\n"},
        {{first, broken, "-o", out},
         "rtsurvey: " + broken +
             ": format_version: expected 1, got 7 (a version this rtsurvey cannot read)\n"},
        {{first, "-o", out, "--size", "100"},
         "rtsurvey: --size: \"100\" is not a size such as 800x600 (WIDTHxHEIGHT, each a whole "
         "number of pixels from 16 to 20000) (see rtsurvey --help)\n"},
        {{first, "-o", out, "--size", " 100x 100"},
         "rtsurvey: --size: \" 100x 100\" is not a size such as 800x600 (WIDTHxHEIGHT, each a "
         "whole number of pixels from 16 to 20000) (see rtsurvey --help)\n"},
        {{first, "-o", out, "--size", "100x20001"},
         "rtsurvey: --size: \"100x20001\" is not a size such as 800x600 (WIDTHxHEIGHT, each a "
         "whole number of pixels from 16 to 20000) (see rtsurvey --help)\n"},
        {{first, "-o", out, "--size", "4294967396x100"},
         "rtsurvey: --size: \"4294967396x100\" is not a size such as 800x600 (WIDTHxHEIGHT, "
         "each a whole number of pixels from 16 to 20000) (see rtsurvey --help)\n"},
        {{first, "-o", out, "--script", ""},
         "rtsurvey: --script: the file name is empty (see rtsurvey --help)\n"},
        {{first}, "rtsurvey: --output is required (see rtsurvey --help)\n"},
    };
    for (const Bad &bad : cases) {
        const ProcessResult result = plot(defaultPath(), bad.arguments);
        EXPECT_EQ(result.exitStatus, 2) << bad.error;
        EXPECT_EQ(result.err, bad.error);
        EXPECT_FALSE(fs::exists(out));
    }
    EXPECT_TRUE(temporaryIsEmpty());
}

// A survey's cyclictest runs, each with its histogram and its true maximum.
rtsurvey::Survey withLatency(rtsurvey::Survey survey,
                             const std::vector<rtsurvey::LatencyHistogram::Bucket> &counts,
                             std::uint64_t overflows, double maxUs)
{
    rtsurvey::ProgramSurvey program;
    program.name = "cyclictest";
    for (int r = 1; r <= 2; ++r) {
        rtsurvey::RunResult run;
        run.repetition = r;
        run.status = rtsurvey::RunStatus::Ok;
        // The first run holds the maximum, so that the mark is the largest of the runs.
        run.metrics["latency_max_s"] = (r == 1 ? maxUs : maxUs / 2) * 1e-6;
        rtsurvey::RunLatency latency;
        latency.histogram.limitUs = 1000;
        latency.histogram.countsUs = counts;
        latency.histogram.overflows = overflows;
        run.latency = latency;
        program.runs.push_back(run);
    }
    survey.programs.push_back(program);
    return survey;
}

// The script's lines of the latency histogram, up to the exceedance curve.
std::vector<std::string> latencyPanel(const fs::path &script)
{
    const std::vector<std::string> lines = splitLines(readWhole(script));
    const auto from =
        std::find(lines.begin(), lines.end(), "# wake-up latency, every sample of every run");
    return {from, std::find(from, lines.end(),
                            "# wake-up latency, the share of samples at or above each latency")};
}

TEST(Plot, LatencyPanelHasALinePerSurveyOnLogAxesWithItsMaximumMarked)
{
    const samples::ScratchFolder folder;
    const fs::path script = folder / "latency.gp";
    const auto base = makeSurvey({{"cyclemeter", {{"cycles", series(51000, 13, 5)}}}}, "idle",
                                 "2026-12-18T15:00:00Z");
    const auto loaded = makeSurvey({{"cyclemeter", {{"cycles", series(51000, 13, 5)}}}}, "loaded",
                                   "2026-12-18T16:00:00Z");
    rtsurvey::plotSurveys({withLatency(base, {{0, 10}, {3, 5000}, {12, 2}}, 0, 12),
                           withLatency(loaded, {{2, 4000}, {40, 30}, {900, 1}}, 3, 2345)},
                          {folder / "p.svg", script});
    const std::vector<std::string> panel = latencyPanel(script);
    ASSERT_FALSE(panel.empty());
    const auto has = [&panel](const std::string &line) {
        return std::find(panel.begin(), panel.end(), line) != panel.end();
    };
    // 0.5 µs to 2345 µs is wide: both axes logarithmic.
    EXPECT_TRUE(has("set logscale x 10"));
    EXPECT_TRUE(has("set logscale y 10"));
    EXPECT_TRUE(has("set xlabel 'wake-up latency (µs, log scale)'"));
    // The count axis fitted to the tallest bucket, 10000, with no offset (which on a
    // log axis would push the data into the lower half); the key below the picture,
    // where no legend can cover the data or the axes' labels.
    EXPECT_TRUE(has("set yrange [0.7:80000]"));
    EXPECT_TRUE(has("set offsets 0, 0, 0, 0"));
    EXPECT_EQ(std::count_if(panel.begin(), panel.end(),
                            [](const std::string &line) {
                                return line.rfind("set offsets 0, 0, graph", 0) == 0 ||
                                       (line.rfind("set key", 0) == 0 &&
                                        line.find("outside below") == std::string::npos);
                            }),
              0)
        << "the latency pictures keep the key below and the data in full height";
    // Each survey's true maximum, beyond its histogram where samples overflowed it, at its
    // bucket's middle, and its percentiles.
    const auto marked = [&panel](const std::string &at, const std::string &rest) {
        return std::count_if(panel.begin(), panel.end(), [&](const std::string &line) {
            return line.rfind("set arrow ", 0) == 0 &&
                   line.find(" from " + at + ", graph 0 to " + at + ", graph 1 nohead " + rest) !=
                       std::string::npos;
        });
    };
    EXPECT_EQ(marked("12.5", "dashtype 2 linewidth 1.5 lc rgb '#1f77b4'"), 1);
    EXPECT_EQ(marked("2345.5", "dashtype 2 linewidth 1.5 lc rgb '#d62728'"), 1);
    // 10024 samples, 20 of 0 µs, 10000 of 3 and 4 of 12: p99 and p99.9 (between the 0-based
    // ranks 9922 and 9923, 10012 and 10013) are 3 µs, p99.99 (10021 and 10022) is 12 µs.
    EXPECT_EQ(marked("3.5", "dashtype 3 linewidth 1 lc rgb '#1f77b4'"), 2);
    EXPECT_EQ(marked("12.5", "dashtype 3 linewidth 1 lc rgb '#1f77b4'"), 1);
    EXPECT_NE(std::find_if(panel.begin(), panel.end(),
                           [](const std::string &line) {
                               return line.find("'loaded 2026-12-18T16:00:00Z (6 beyond 1000 "
                                                "µs)'") != std::string::npos;
                           }),
              panel.end());
    // The two runs of a survey together, each bucket at its middle, the line broken
    // (a blank line) between buckets that are not neighbours: no line is drawn through
    // latencies no sample had, and its points show each bucket.
    const std::string data = readWhole(script.string() + ".dat");
    EXPECT_NE(data.find("# wake-up latency, survey 1\n0.5 20\n\n3.5 10000\n\n12.5 4\n\n\n"),
              std::string::npos)
        << data;
    EXPECT_NE(std::find_if(panel.begin(), panel.end(),
                           [](const std::string &line) {
                               return line.find("with linespoints pointtype 7") !=
                                      std::string::npos;
                           }),
              panel.end());
    // The share of the samples at or above each latency, from 1 µs, then the overflows'
    // at the histogram's limit: 8068 samples, 68 of 40 µs or more, 8 of 900 or more, 6
    // overflows.
    EXPECT_NE(data.find("# wake-up latency at or above, survey 1\n3 0.9980047885\n12 "
                        "0.0003990422985\n\n\n"),
              std::string::npos)
        << data;
    EXPECT_NE(data.find("# wake-up latency at or above, survey 2\n2 1\n40 0.008428358949\n900 "
                        "0.0009915716411\n1000 0.0007436787308\n\n\n"),
              std::string::npos)
        << data;
    const ProcessResult texts = svgTexts(folder / "p.svg");
    ASSERT_EQ(texts.exitStatus, 0) << texts.err;
    const std::vector<std::string> shown = splitLines(texts.out);
    EXPECT_EQ(countOf(shown, "wake-up latency: all samples, p99, p99.9, p99.99 and maximum marked"),
              1U);
    EXPECT_EQ(countOf(shown, "wake-up latency: share of samples at or above each latency"), 1U);
    EXPECT_EQ(countOf(shown, "max 2345.0 µs"), 1U);
    EXPECT_EQ(countOf(shown, "p99 3.0 µs"), 1U);
}

// On request, a line per CPU beside each survey's: each CPU's buckets over the runs,
// where its runs kept each CPU's histogram; a survey whose runs kept one histogram of
// all their CPUs says so in its legend.
TEST(Plot, PerCpuLinesWhereEachCpusHistogramIsKnown)
{
    const samples::ScratchFolder folder;
    const fs::path script = folder / "cpus.gp";
    auto each = withLatency(makeSurvey({}, "two-cpus", "2026-12-18T15:00:00Z"),
                            {{1, 10}, {3, 5}, {40, 1}}, 0, 40);
    for (rtsurvey::RunResult &run : each.programs.back().runs) {
        run.latency->cpus = {
            {2, 11, 0, 1e-6, 1.5e-6, 40e-6,
             rtsurvey::LatencyHistogram{1000, {{1, 6}, {3, 4}, {40, 1}}, 0}},
            {5, 5, 0, 1e-6, 2e-6, 3e-6, rtsurvey::LatencyHistogram{1000, {{1, 4}, {3, 1}}, 0}}};
    }
    auto one = withLatency(makeSurvey({}, "older", "2026-12-18T16:00:00Z"), {{2, 7}}, 0, 2);
    for (rtsurvey::RunResult &run : one.programs.back().runs) {
        run.latency->cpus = {{2, 4, 0, 2e-6, 2e-6, 2e-6, {}}, {3, 3, 0, 2e-6, 2e-6, 2e-6, {}}};
    }
    rtsurvey::PlotOptions options{folder / "p.svg", script};
    options.perCpu = true;
    rtsurvey::plotSurveys({each, one}, options);
    // Both runs of each CPU added up.
    const std::string data = readWhole(script.string() + ".dat");
    EXPECT_NE(data.find("# wake-up latency, survey 1, CPU 2\n1.5 12\n\n3.5 8\n\n40.5 2\n\n\n"),
              std::string::npos)
        << data;
    EXPECT_NE(data.find("# wake-up latency, survey 1, CPU 5\n1.5 8\n\n3.5 2\n\n\n"),
              std::string::npos)
        << data;
    EXPECT_EQ(data.find("survey 2, CPU"), std::string::npos) << data;
    const ProcessResult texts = svgTexts(folder / "p.svg");
    ASSERT_EQ(texts.exitStatus, 0) << texts.err;
    const std::vector<std::string> shown = splitLines(texts.out);
    EXPECT_EQ(countOf(shown, "two-cpus 2026-12-18T15:00:00Z, CPU 2"), 1U);
    EXPECT_EQ(countOf(shown, "two-cpus 2026-12-18T15:00:00Z, CPU 5"), 1U);
    EXPECT_EQ(countOf(shown, "older 2026-12-18T16:00:00Z (each CPU's not known: its runs kept one "
                             "histogram of all their CPUs)"),
              1U);
    // Not asked: a line per survey only.
    rtsurvey::plotSurveys({each, one}, {folder / "q.svg", script});
    EXPECT_EQ(readWhole(script.string() + ".dat").find(", CPU "), std::string::npos);
}

TEST(Plot, NarrowLatencyRangeKeepsALinearLatencyAxis)
{
    const samples::ScratchFolder folder;
    const fs::path script = folder / "latency.gp";
    const auto survey = makeSurvey({{"cyclemeter", {{"cycles", series(51000, 13, 5)}}}});
    rtsurvey::plotSurveys({withLatency(survey, {{4, 10}, {9, 5}}, 0, 9)},
                          {folder / "p.svg", script});
    const std::vector<std::string> panel = latencyPanel(script);
    ASSERT_FALSE(panel.empty());
    EXPECT_EQ(std::find(panel.begin(), panel.end(), "set logscale x 10"), panel.end());
    EXPECT_NE(std::find(panel.begin(), panel.end(), "set xlabel 'wake-up latency (µs)'"),
              panel.end());
    EXPECT_NE(std::find(panel.begin(), panel.end(), "set logscale y 10"), panel.end());
}

// A time that cannot be negative gets no axis below 0, even where its values are all
// 0 µs or close to it; a quantity that can (the calibration's error) keeps its own.
TEST(Plot, ATimeGetsNoAxisBelowZero)
{
    const samples::ScratchFolder folder;
    const fs::path script = folder / "zero.gp";
    rtsurvey::plotSurveys(
        {makeSurvey(
            {{"cyclemeter", {{"calibration_ppm", {-3.0, 2.0, 5.0}}}},
             {"fifoprobe", {{"sequential_s", {0.0, 0.0, 1e-6}}, {"threaded_s", {0, 0, 0}}}}})},
        {folder / "p.svg", script});
    const std::vector<std::string> lines = splitLines(readWhole(script));
    std::map<std::string, std::string> ranges; // panel: its x range's low end
    std::string panel;
    for (const std::string &line : lines) {
        if (line.rfind("set title '", 0) == 0) {
            panel = line.substr(11, line.size() - 12);
            for (auto quote = panel.find("''"); quote != std::string::npos;
                 quote = panel.find("''", quote + 1)) {
                panel.erase(quote, 1); // as gnuplot reads a single-quoted string
            }
        } else if (line.rfind("set xrange [", 0) == 0) {
            ranges[panel] = line.substr(12, line.find(':') - 12);
        }
    }
    ASSERT_EQ(ranges.size(), 3U);
    EXPECT_EQ(ranges["fifoprobe: 32 posts and waits on one thread"], "0");
    EXPECT_EQ(ranges["fifoprobe: 32 real-time threads created, released and joined"], "0");
    EXPECT_LT(std::stod(ranges["cyclemeter: TSC calibration against the kernel's rate"]), -3.0);
}

} // namespace
