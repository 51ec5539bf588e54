// SPDX-License-Identifier: MIT
// The survey file written a run at a time: the document's structure is written here,
// key by key in the document's own order, and each program's runs go into that
// program's list as it is written; every value is the library's text of it.
#include "surveystream.h"

#include "jsonlayout.h"
#include "outputforms.h"
#include "surveyoutput.h"

#include <stdexcept>
#include <string>
#include <string_view>

namespace rtsurvey {

namespace {

using nlohmann::json;

// The indentation dumpJson gives each level.
constexpr std::size_t kIndent = 2;

// The value's text as it stands at that depth of the whole document: dumpJson's,
// with every line after the first indented to the depth. (A string's own line
// breaks are escaped, so every '\n' here is one of the layout's.)
std::string nested(const json &value, std::size_t depth)
{
    std::string text = dumpJson(value);
    text.pop_back(); // dumpJson's closing newline
    const std::string margin(depth * kIndent, ' ');
    std::string indented;
    indented.reserve(text.size() + text.size() / 4);
    // Line by line, not byte by byte: a survey file of 100,000 runs is 3 million lines.
    std::string_view rest = text;
    for (std::size_t newline = rest.find('\n'); newline != std::string_view::npos;
         newline = rest.find('\n')) {
        indented.append(rest.substr(0, newline + 1));
        indented += margin;
        rest.remove_prefix(newline + 1);
    }
    indented.append(rest);
    return indented;
}

// Writes an object's members at depth, as dumpJson lays them out, with member(key,
// value) writing each value's text.
template <typename Member>
void writeObject(const json &object, std::size_t depth, const TextSink &write, Member member)
{
    if (object.empty()) {
        write("{}");
        return;
    }
    const std::string margin((depth + 1) * kIndent, ' ');
    write("{\n");
    std::size_t i = 0;
    for (const auto &[key, value] : object.items()) {
        write(margin);
        write(nested(json(key), 0));
        write(": ");
        member(key, value);
        write(++i < object.size() ? ",\n" : "\n");
    }
    write(std::string(depth * kIndent, ' '));
    write("}");
}

// Depths: the document 0, its members 1, each program 2, its members 3, each run 4.
constexpr std::size_t kRunDepth = 4;

// Writes an array of size elements at depth whose elements, each preceded by its
// separator and margin, elements() writes.
template <typename Elements>
void writeArray(std::size_t size, std::size_t depth, const TextSink &write, Elements elements)
{
    if (size == 0) {
        write("[]");
        return;
    }
    write("[\n");
    elements();
    write("\n");
    write(std::string(depth * kIndent, ' '));
    write("]");
}

// An element's separator from the one before it (none for the first) and its margin.
std::string elementLead(std::size_t depth, bool first)
{
    return (first ? "" : ",\n") + std::string(depth * kIndent, ' ');
}

} // namespace

std::string runText(std::string_view program, const RunResult &run, bool first)
{
    return elementLead(kRunDepth, first) + nested(runToJson(program, run), kRunDepth);
}

std::string runTextOf(std::string_view runJson, bool first)
{
    return elementLead(kRunDepth, first) + laidOut(runJson, kRunDepth);
}

void streamSurveyJson(const Survey &survey, const TextSink &write, const RunsWriter &runs)
{
    const json outline = toJsonWithoutRuns(survey);
    const auto writeProgram = [&](std::size_t p) {
        const ProgramSurvey &program = survey.programs.at(p);
        writeObject(outline.at("programs").at(p), 2, write,
                    [&](const std::string &key, const json &value) {
                        if (key != "runs") {
                            write(nested(value, 3));
                            return;
                        }
                        if (runs) {
                            const std::size_t count = program.tally ? program.tally->runs : 0;
                            writeArray(count, 3, write, [&]() { runs(p, write); });
                            return;
                        }
                        writeArray(program.runs.size(), 3, write, [&]() {
                            for (std::size_t r = 0; r < program.runs.size(); ++r) {
                                write(runText(program.name, program.runs[r], r == 0));
                            }
                        });
                    });
    };
    writeObject(outline, 0, write, [&](const std::string &key, const json &value) {
        if (key != "programs") {
            write(nested(value, 1));
            return;
        }
        writeArray(survey.programs.size(), 1, write, [&]() {
            for (std::size_t p = 0; p < survey.programs.size(); ++p) {
                write(elementLead(2, p == 0));
                writeProgram(p);
            }
        });
    });
    write("\n");
}

} // namespace rtsurvey
