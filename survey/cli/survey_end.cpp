// SPDX-License-Identifier: MIT
// A survey's end: summaries from the tallies, the files from the journal, the table,
// the picture.
#include "survey_end.h"

#include "contextitems.h"
#include "cyclictest.h"
#include "outputstep.h"
#include "precisionwarning.h"
#include "surveyoutput.h"
#include "surveystream.h"
#include "tally.h"
#include "temporaryfile.h"

#include <map>
#include <stdexcept>
#include <string>
#include <utility>

namespace rtsurvey {

namespace {

std::string warningLines(const Survey &survey)
{
    std::string lines;
    for (const Warning &warning : survey.warnings) {
        lines += "warning: " + warning.message + "\n";
    }
    return lines;
}

// How fast cyclictest sampled, from the context items the survey records before its
// journal's first line: one per interval on each thread. None where cyclictest was
// not surveyed, or the journal was written before the items were.
std::optional<LatencySampling> latencySampling(const Context &context)
{
    const auto interval = context.find(std::string(item::kLatencyIntervalUs));
    const auto threads = context.find(std::string(item::kLatencyThreads));
    if (interval == context.end() || threads == context.end() ||
        !interval->second.value.is_number_integer() || !threads->second.value.is_number_integer()) {
        return std::nullopt;
    }
    return LatencySampling{interval->second.value.get<int>(), threads->second.value.get<int>()};
}

} // namespace

bool summarisePrograms(Survey &survey, std::vector<ProgramSurvey> programs, RunStore &store)
{
    bool allOk = true;
    for (std::size_t p = 0; p < programs.size(); ++p) {
        ProgramSurvey &program = programs[p];
        program.tally = store.takeTally(p);
        program.summary = summariseTally(program.name, *program.tally);
        if (program.name == kCyclictest) {
            program.histogram = program.tally->histogram;
        }
        const std::map<RunStatus, std::size_t> &byStatus = program.tally->byStatus;
        allOk = allOk && byStatus.size() == byStatus.count(RunStatus::Ok);
    }
    survey.programs = std::move(programs);
    if (std::optional<Warning> tooFew =
            tooFewSamplesWarning(survey.programs, latencySampling(survey.context))) {
        survey.warnings.push_back(std::move(*tooFew));
    }
    return allOk;
}

int writeSurveyOutputs(const Survey &survey, OutputFile *json, OutputFile *csv, RunStore &store)
{
    // The journal read back once for both files, however many programs.
    store.keepTexts(json != nullptr, csv != nullptr, temporaryFolder());
    CommandOutputs outputs;
    outputs.files.push_back(
        {"--json", json, [&survey, &store](OutputFile &file) {
             const TextSink write = [&file](std::string_view text) { file.write(text); };
             streamSurveyJson(survey, write, [&store](std::size_t p, const TextSink &sink) {
                 store.writeJsonRuns(p, sink);
             });
         }});
    outputs.files.push_back({"--csv", csv, [&survey, &store](OutputFile &file) {
                                 file.write(csvHeader());
                                 for (std::size_t p = 0; p < survey.programs.size(); ++p) {
                                     store.writeCsvRecords(
                                         p, [&file](std::string_view text) { file.write(text); });
                                 }
                             }});
    outputs.table = [&survey]() { return formatTable(survey); };
    outputs.notesWithTable = warningLines(survey);
    return writeOutputs(outputs);
}

int drawSurveyPicture(Survey &&survey, const OutputPath &picture)
{
    if (!picture) {
        return kExitOk;
    }
    std::vector<Survey> surveys;
    surveys.push_back(std::move(survey));
    return drawPicture(surveys, PlotOptions{*picture, std::nullopt}, PlotSize{}, "--plot", "");
}

} // namespace rtsurvey
