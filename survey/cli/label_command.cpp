// SPDX-License-Identifier: MIT
// The label command: gives a survey file its label in place, or takes it away. The file
// is checked as a survey first and written beside itself, then renamed over, so that it
// is whole before and after; every field it holds is kept as it is.
#include "commands.h"
#include "surveyfile.h"
#include "wholefile.h"

#include <CLI/CLI.hpp>

#include <memory>
#include <stdexcept>
#include <string>

namespace rtsurvey {

namespace {

struct LabelOptions {
    std::string file;
    std::string label; // empty: the label is taken away
};

int runLabel(const LabelOptions &options)
{
    nlohmann::json document;
    try {
        const std::string text = readWholeFile(options.file, kMaxSurveyFileBytes);
        document = parseSurveyText(text, options.file);
        surveyFromJson(document, options.file);
    } catch (const SurveyFileError &e) {
        throw UsageError(e.what());
    } catch (const std::runtime_error &e) {
        throw UsageError(options.file + ": " + e.what());
    }
    document["label"] = options.label.empty() ? nlohmann::json() : nlohmann::json(options.label);
    std::optional<OutputFile> out = openOutput(options.file, "FILE");
    try {
        out->write(dumpJson(document));
        out->commit();
    } catch (const std::runtime_error &e) {
        std::fprintf(stderr, "rtsurvey: \"%s\" not written: %s\n", options.file.c_str(), e.what());
        return kExitOutputFailed;
    }
    return kExitOk;
}

} // namespace

Command addLabelCommand(CLI::App &app)
{
    auto options = std::make_shared<LabelOptions>();
    CLI::App *sub = app.add_subcommand(
        std::string(kLabelCommand),
        "Sets the label a survey file is shown by (in legends, headings and reports), in "
        "place; an empty TEXT takes it away.");
    sub->add_option("file", options->file, "the survey file (rtsurvey --json)")
        ->type_name("FILE")
        ->required();
    sub->add_option("label", options->label, "the label")->type_name("TEXT")->required();
    return {sub, [options]() { return runLabel(*options); }};
}

} // namespace rtsurvey
