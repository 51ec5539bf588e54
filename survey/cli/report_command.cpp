// SPDX-License-Identifier: MIT
// The report command: reads survey files, draws their pictures with gnuplot as SVG and
// writes the one HTML page of them (htmlreport) through the output step.
#include "commands.h"
#include "distinctfiles.h"
#include "htmlreport.h"
#include "outputstep.h"
#include "surveyname.h"
#include "tally.h"
#include "temporaryfile.h"
#include "wholefile.h"

#include <CLI/CLI.hpp>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace rtsurvey {

namespace {

struct ReportOptions {
    std::vector<std::string> files;
    OutputPath output;
    bool perCpu = false;
};

// The surveys drawn as SVG in a temporary folder and read back; a picture that could
// not be drawn is empty, and its description says why (the page is still written).
// cppcheck-suppress constParameter ; its operator/ registers the file, so is not const
ReportPicture drawn(const std::vector<Survey> &surveys, TemporaryFolder &folder,
                    const std::string &name, std::string title, bool perCpu)
{
    ReportPicture picture;
    picture.title = std::move(title);
    picture.description =
        "the histogram of every wake-up latency sample with its p99, p99.9, p99.99 and maximum "
        "marked, the share of samples at or above each latency, then the distribution of each "
        "program's figures, one panel a metric; each survey in its own colour";
    try {
        const std::string path = folder / (name + ".svg");
        PlotOptions plot{path, std::nullopt};
        plot.perCpu = perCpu;
        plotSurveys(surveys, plot);
        picture.svg = readWholeFile(path);
    } catch (const GnuplotMissing &e) {
        picture.description = e.what();
    } catch (const std::runtime_error &e) {
        picture.description = std::string("the picture could not be drawn: ") + e.what();
    }
    return picture;
}

// Each survey is moved into the drawing's list and back, not copied: a day's soak
// holds a hundred MB of runs.
ReportPictures drawPictures(std::vector<NamedSurvey> &surveys, bool perCpu)
{
    TemporaryFolder folder(temporaryFolder(), "rtsurvey-report-");
    ReportPictures pictures;
    std::vector<Survey> drawing(1);
    for (std::size_t i = 0; i < surveys.size(); ++i) {
        drawing.front() = std::move(surveys[i].survey);
        const std::string title = "The distributions of " + surveyName(drawing.front());
        pictures.bySurvey.push_back(
            drawn(drawing, folder, "survey" + std::to_string(i), title, perCpu));
        surveys[i].survey = std::move(drawing.front());
    }
    if (surveys.size() > 1) {
        drawing.clear();
        for (NamedSurvey &named : surveys) {
            drawing.push_back(std::move(named.survey));
        }
        pictures.overlaid = drawn(drawing, folder, "overlaid", "The surveys overlaid", perCpu);
        for (std::size_t i = 0; i < surveys.size(); ++i) {
            surveys[i].survey = std::move(drawing[i]);
        }
    }
    return pictures;
}

int runReport(const ReportOptions &options)
{
    checkDistinctFiles({{"--output", options.output}}, namedInputs(options.files));
    checkOutput(options.output, "--output");
    std::vector<NamedSurvey> surveys = readSurveys(options.files);
    // Made once: the page and its pictures take each program's runs together many times.
    for (NamedSurvey &named : surveys) {
        for (ProgramSurvey &program : named.survey.programs) {
            program.tally = tallyRuns(program.runs);
        }
    }
    const ReportPictures pictures = drawPictures(surveys, options.perCpu);
    std::optional<OutputFile> out = openOutput(options.output, "--output");
    CommandOutputs outputs;
    outputs.files.push_back(
        {"--output", out ? &*out : nullptr,
         [&surveys, &pictures](OutputFile &file) { file.write(htmlReport(surveys, pictures)); }});
    outputs.table = []() { return std::string(); };
    return writeOutputs(outputs);
}

} // namespace

Command addReportCommand(CLI::App &app)
{
    auto options = std::make_shared<ReportOptions>();
    CLI::App *sub = app.add_subcommand(
        std::string(kReportCommand),
        "Writes one self-contained HTML page of survey files: the machine, its warnings, "
        "each program's figures and pictures, and the others against the first.");
    addSurveyFiles(*sub, options->files, "survey files (rtsurvey --json)", 1);
    addOutputOption(*sub, "-o,--output", options->output,
                    "the page, an .html file; - for standard output")
        ->required();
    sub->add_flag("--per-cpu", options->perCpu,
                  "also draw a line per CPU in the all-samples latency histogram");
    return {sub, [options]() { return runReport(*options); }};
}

} // namespace rtsurvey
