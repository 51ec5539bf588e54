// SPDX-License-Identifier: MIT
// The survey file written a run at a time: the document's structure is written here,
// key by key in the document's own order, and each program's runs go into that
// program's list as it is written; every value is the library's text of it.
#include "surveystream.h"

#include "outputforms.h"
#include "surveyoutput.h"

#include <stdexcept>
#include <string>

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
    indented.reserve(text.size());
    for (const char c : text) {
        indented += c;
        if (c == '\n') {
            indented += margin;
        }
    }
    return indented;
}

// Writes an object's members at depth, as dumpJson lays them out, with member(key,
// value) writing each value's text.
template <typename Member>
void writeObject(const json &object, std::size_t depth,
                 const std::function<void(std::string_view)> &write, Member member)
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

// Writes an array at depth whose elements element(i) writes.
template <typename Element>
void writeArray(std::size_t size, std::size_t depth,
                const std::function<void(std::string_view)> &write, Element element)
{
    if (size == 0) {
        write("[]");
        return;
    }
    const std::string margin((depth + 1) * kIndent, ' ');
    write("[\n");
    for (std::size_t i = 0; i < size; ++i) {
        write(margin);
        element(i);
        write(i + 1 < size ? ",\n" : "\n");
    }
    write(std::string(depth * kIndent, ' '));
    write("]");
}

} // namespace

void streamSurveyJson(const Survey &survey, const std::function<void(std::string_view)> &write)
{
    // Depths: the document 0, its members 1, each program 2, its members 3, each run 4.
    const json outline = toJsonWithoutRuns(survey);
    const auto writeProgram = [&](std::size_t p) {
        const ProgramSurvey &program = survey.programs.at(p);
        writeObject(outline.at("programs").at(p), 2, write,
                    [&](const std::string &key, const json &value) {
                        if (key != "runs") {
                            write(nested(value, 3));
                            return;
                        }
                        writeArray(program.runs.size(), 3, write, [&](std::size_t r) {
                            write(nested(runToJson(program.name, program.runs[r]), 4));
                        });
                    });
    };
    writeObject(outline, 0, write, [&](const std::string &key, const json &value) {
        if (key != "programs") {
            write(nested(value, 1));
            return;
        }
        writeArray(survey.programs.size(), 1, write, writeProgram);
    });
    write("\n");
}

} // namespace rtsurvey
