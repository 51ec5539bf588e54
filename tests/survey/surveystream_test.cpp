// SPDX-License-Identifier: MIT
// Tests of the survey file written a run at a time: exactly the text of the whole
// document, whatever the strings in it hold.
#include "surveystream.h"

#include "outputforms.h"
#include "surveyoutput.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace rtsurvey;
using nlohmann::json;

RunResult run(int repetition, RunStatus status, std::optional<std::string> error)
{
    RunResult r;
    r.repetition = repetition;
    r.status = status;
    r.exitCode = status == RunStatus::Ok ? std::optional<int>(0) : std::nullopt;
    r.wallSeconds = 0.25 * repetition;
    r.metrics = {{"threaded_s", 0.0025 * repetition},
                 {"sequential_s", std::nullopt},
                 {"overflow_warnings", 1.0}};
    r.error = std::move(error);
    return r;
}

std::string streamed(const Survey &survey)
{
    std::string text;
    streamSurveyJson(survey, [&text](std::string_view piece) { text += piece; });
    return text;
}

TEST(JsonStream, IsTheWholeDocumentsText)
{
    Survey survey;
    survey.toolVersion = "0.2.0";
    // Strings that hold the run list's own key must not be taken for it.
    survey.commandLine = {"rtsurvey", "\"runs\": []", "a\\b", "line\nbreak", "\x01\xff"};
    survey.started = "2026-12-18T15:30:54Z";
    survey.finished = "2026-12-18T15:31:54Z";
    survey.context["host"] = ContextItem{"\"runs\": [] host", "/proc/sys/kernel/hostname"};
    survey.warnings.push_back(Warning{"hypervisor", "\"runs\": []", "/proc/cpuinfo", true});
    ProgramSurvey fifoprobe;
    fifoprobe.name = "fifoprobe";
    fifoprobe.runs = {run(1, RunStatus::Ok, std::nullopt),
                      run(2, RunStatus::Failed, "\"runs\": [] \"quoted\"\n"),
                      run(3, RunStatus::Ok, std::nullopt)};
    fifoprobe.summary["threaded_s"] =
        Summary{2, 0.0025, 0.005, 0.007, 0.0075, 0.0075, 0.005, 0.0035, {}};
    ProgramSurvey none; // a program with no run at all keeps its empty list
    none.name = "cyclemeter";
    none.argument = "200";
    ProgramSurvey one;
    one.name = "fifoprobe";
    one.runs = {run(1, RunStatus::NotPermitted, "refused")};
    survey.programs = {fifoprobe, none, one};

    EXPECT_EQ(streamed(survey), dumpJson(toJson(survey)));
}

// Context values and evidence are JSON of any shape: one that holds the very text
// of an empty run list, or a key named like the document's own, stays where it is,
// and every program's runs stay in its own list.
TEST(JsonStream, LookAlikeStructureInValuesStaysInPlace)
{
    Survey survey;
    survey.context["runs"] = ContextItem{json::parse(R"({"runs": [], "programs": []})"), "x"};
    survey.context["programs"] =
        ContextItem{json::array({json::object({{"runs", json::array()}})}), "\"runs\": []"};
    survey.warnings.push_back(
        Warning{"runs", "runs", "runs", json::parse(R"({"runs": [], "summary": {}})")});
    survey.durationSeconds = 5400.0;
    survey.interrupted = "SIGINT";
    ProgramSurvey first;
    first.name = "fifoprobe";
    first.runs = {run(1, RunStatus::Ok, std::nullopt), run(2, RunStatus::Killed, "stopped")};
    ProgramSurvey second;
    second.name = "cyclemeter";
    second.runs = {run(1, RunStatus::Failed, "\"runs\": []")};
    survey.programs = {first, second};

    const std::string text = streamed(survey);
    EXPECT_EQ(text, dumpJson(toJson(survey)));
    const json document = json::parse(text);
    EXPECT_EQ(document.at("context").at("runs").at("value"),
              json::parse(R"({"runs": [], "programs": []})"));
    EXPECT_EQ(document.at("programs").at(0).at("runs").size(), 2U);
    EXPECT_EQ(document.at("programs").at(1).at("runs").size(), 1U);
    EXPECT_EQ(document.at("programs").at(1).at("runs").at(0).at("status"), "failed");
    EXPECT_EQ(document.at("interrupted"), "SIGINT");
    EXPECT_EQ(document.at("duration_s"), 5400.0);
}

TEST(JsonStream, NoProgramsAtAll)
{
    Survey survey;
    EXPECT_EQ(streamed(survey), dumpJson(toJson(survey)));
}

} // namespace
