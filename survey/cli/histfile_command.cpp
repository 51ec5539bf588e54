// SPDX-License-Identifier: MIT
// The histfile command: a survey file's (or journal's) latency histogram written in the
// text form of cyclictest's --histfile, through the output step.
#include "commands.h"
#include "histfile.h"
#include "outputstep.h"

#include <CLI/CLI.hpp>

#include <memory>
#include <string>
#include <vector>

namespace rtsurvey {

namespace {

// Takes the latency histogram out of one survey and writes it as text to the file given. The
// output path is checked before the survey is read, but opened only once there is a histogram to
// write. The shared output step then writes and commits it.
struct HistfileOptions {
    std::vector<std::string> files; // exactly one
    OutputPath output;
};

int runHistfile(const HistfileOptions &options)
{
    checkOutput(options.output, "--output");
    const std::vector<NamedSurvey> surveys = readSurveys(options.files);
    // front() needs a survey to be there; the option's expected(1) sees to it that one file is
    // named.
    const NamedSurvey &named = surveys.front();
    std::optional<std::string> text;
    // The first program that yields a histogram wins, and later ones are not asked.
    for (const ProgramSurvey &program : named.survey.programs) {
        if (!text) {
            text = histfileText(program);
        }
    }
    if (!text) {
        throw UsageError(named.file + ": no latency histogram (the survey ran no cyclictest, "
                                      "or none of its runs was ok)");
    }
    std::optional<OutputFile> out = openOutput(options.output, "--output");
    CommandOutputs outputs;
    outputs.files.push_back(
        {"--output", out ? &*out : nullptr, [&text](OutputFile &file) { file.write(*text); }});
    // The output step calls this whenever the histogram goes to a named file, so it must be set;
    // the empty text leaves standard output bare.
    outputs.table = []() { return std::string(); };
    return writeOutputs(outputs);
}

} // namespace

Command addHistfileCommand(CLI::App &app)
{
    auto options = std::make_shared<HistfileOptions>();
    CLI::App *sub = app.add_subcommand(
        std::string(kHistfileCommand),
        "Writes a survey file's latency histogram, all its ok runs together, in the text form "
        "of cyclictest's --histfile, for the plot scripts that read it.");
    addSurveyFiles(*sub, options->files, "a survey file or journal (rtsurvey --json)", 1)
        ->expected(1);
    addOutputOption(*sub, "-o,--output", options->output,
                    "the histogram's file; - for standard "
                    "output")
        ->required();
    return {sub, [options]() { return runHistfile(*options); }};
}

} // namespace rtsurvey
