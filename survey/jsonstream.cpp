// SPDX-License-Identifier: MIT
// The survey file written a run at a time.
#include "jsonstream.h"

#include "output.h"
#include "writer.h"

#include <stdexcept>
#include <string>

namespace rtsurvey {

namespace {

// A program's empty run list in the outline's text. Within a JSON string every quote
// is escaped, so this text can only be the key itself, once per program, in order.
constexpr std::string_view kEmptyRuns = "\"runs\": []";
// The depth of a run object in the document: document, programs, program, runs.
constexpr std::size_t kRunIndent = 8;

// One run as the whole document would show it, indented to its place there.
std::string runText(const std::string &programName, const RunResult &run)
{
    Survey single;
    ProgramSurvey program;
    program.name = programName;
    program.runs.push_back(run);
    single.programs.push_back(std::move(program));
    std::string text = dumpJson(toJson(single).at("programs").at(0).at("runs").at(0));
    text.pop_back(); // dumpJson's closing newline
    std::string indented(kRunIndent, ' ');
    for (const char c : text) {
        indented += c;
        if (c == '\n') {
            indented.append(kRunIndent, ' ');
        }
    }
    return indented;
}

} // namespace

void streamSurveyJson(const Survey &survey, const std::function<void(std::string_view)> &write)
{
    Survey outline;
    outline.toolVersion = survey.toolVersion;
    outline.commandLine = survey.commandLine;
    outline.started = survey.started;
    outline.finished = survey.finished;
    outline.context = survey.context;
    outline.warnings = survey.warnings;
    for (const ProgramSurvey &program : survey.programs) {
        ProgramSurvey &shell = outline.programs.emplace_back(program);
        shell.runs.clear();
    }
    const std::string text = dumpJson(toJson(outline));

    std::size_t done = 0;
    for (const ProgramSurvey &program : survey.programs) {
        const std::size_t at = text.find(kEmptyRuns, done);
        if (at == std::string::npos) {
            throw std::logic_error("the survey document has no run list for " + program.name);
        }
        const std::size_t open = at + kEmptyRuns.size() - 1; // the ']'
        write(std::string_view(text).substr(done, open - done));
        done = open;
        if (program.runs.empty()) {
            continue;
        }
        write("\n");
        for (std::size_t r = 0; r < program.runs.size(); ++r) {
            write(runText(program.name, program.runs[r]));
            write(r + 1 < program.runs.size() ? ",\n" : "\n");
        }
        write(std::string(kRunIndent - 2, ' '));
    }
    write(std::string_view(text).substr(done));
}

} // namespace rtsurvey
