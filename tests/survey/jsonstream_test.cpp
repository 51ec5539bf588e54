// SPDX-License-Identifier: MIT
// Tests of the survey file written a run at a time: exactly the text of the whole
// document, whatever the strings in it hold.
#include "jsonstream.h"

#include "output.h"
#include "writer.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace rtsurvey;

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
        Summary{2, 0.0025, 0.005, 0.007, 0.0075, 0.0075, 0.005, 0.0035};
    ProgramSurvey none; // a program with no run at all keeps its empty list
    none.name = "cyclemeter";
    none.argument = "200";
    ProgramSurvey one;
    one.name = "fifoprobe";
    one.runs = {run(1, RunStatus::NotPermitted, "refused")};
    survey.programs = {fifoprobe, none, one};

    EXPECT_EQ(streamed(survey), dumpJson(toJson(survey)));
}

TEST(JsonStream, NoProgramsAtAll)
{
    Survey survey;
    EXPECT_EQ(streamed(survey), dumpJson(toJson(survey)));
}

} // namespace
