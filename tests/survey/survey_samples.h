// SPDX-License-Identifier: MIT
// Surveys made in the tests from chosen samples, in memory and as files, for the
// tests of comparing and plotting.
#ifndef RTC_TESTS_SURVEY_SAMPLES_H
#define RTC_TESTS_SURVEY_SAMPLES_H

#include "model.h"
#include "outputforms.h"
#include "scratchfolder.h"
#include "stats.h"
#include "surveyoutput.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <stdlib.h>
#include <string>
#include <vector>

namespace samples {

// program -> metric -> the values of its runs with status ok (a null entry is a run
// with no value for that metric).
using Samples = std::map<std::string, std::map<std::string, std::vector<double>>>;

// A survey whose programs have those completed runs, with every other metric of
// the program null, and a small context.
inline rtsurvey::Survey makeSurvey(const Samples &samples, const std::string &host = "bench-7",
                                   const std::string &started = "2026-12-18T15:30:54Z")
{
    rtsurvey::Survey survey;
    survey.toolVersion = "0.2.0";
    survey.commandLine = {"rtsurvey", "--json", "x.json"};
    survey.started = started;
    survey.finished = started;
    survey.context["host"] = {host, "/proc/sys/kernel/hostname"};
    survey.context["pinned_cpu"] = {nullptr, "--cpu"};
    survey.context["preemption"] = {"PREEMPT_DYNAMIC", "/proc/sys/kernel/version"};
    for (const auto &[name, metrics] : samples) {
        rtsurvey::ProgramSurvey program;
        program.name = name;
        std::size_t runs = 0;
        for (const auto &[metric, values] : metrics) {
            runs = std::max(runs, values.size());
        }
        for (std::size_t i = 0; i < runs; ++i) {
            rtsurvey::RunResult run;
            run.repetition = static_cast<int>(i + 1);
            run.status = rtsurvey::RunStatus::Ok;
            run.exitCode = 0;
            run.wallSeconds = 0.5;
            for (const rtsurvey::MetricInfo &info : rtsurvey::metricsOf(name)) {
                run.metrics[std::string(info.name)] = std::nullopt;
            }
            for (const auto &[metric, values] : metrics) {
                if (i < values.size()) {
                    run.metrics[metric] = values[i];
                }
            }
            program.runs.push_back(run);
        }
        program.summary = rtsurvey::summariseRuns(name, program.runs);
        survey.programs.push_back(program);
    }
    return survey;
}

inline void writeSurvey(const std::filesystem::path &path, const rtsurvey::Survey &survey)
{
    rtsurvey::OutputFile file(path.string());
    file.write(rtsurvey::dumpJson(rtsurvey::toJson(survey)));
    file.commit();
}

// n values from base, each step apart.
inline std::vector<double> series(double base, double step, int n)
{
    std::vector<double> values;
    values.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        values.push_back(base + step * i);
    }
    return values;
}

using ScratchFolder = testsupport::ScratchFolder;

} // namespace samples

#endif
