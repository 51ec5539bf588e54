// SPDX-License-Identifier: MIT
// Reads a survey file back. The files come from other machines, so every field is
// checked: a file that does not read gives one error naming the file and the field.
#ifndef RTC_SURVEY_SURVEYFILE_H
#define RTC_SURVEY_SURVEYFILE_H

#include "checkedjson.h"
#include "model.h"

#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace rtsurvey {

// One line: "a.json: programs[0].runs[3].status: expected one of ok, failed, ...".
class SurveyFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The limits a survey file must keep to; past them it is refused, not read.
inline constexpr std::size_t kMaxSurveyFileBytes = std::size_t{128} << 20U;
inline constexpr std::size_t kMaxSurveyDepth = 32;         // nesting of arrays and objects
inline constexpr std::size_t kMaxSurveyString = 1U << 20U; // bytes in one string
inline constexpr std::size_t kMaxSurveyRuns = 100000;      // runs of one program, as -n allows
inline constexpr std::size_t kMaxSurveyItems = 10000;      // elements of any other array or object
inline constexpr std::size_t kMaxHistogramBuckets = 1000000; // a latency histogram's, one a µs

// The survey in a parsed document; fileName is used in the error text only.
// Fields the reader does not know are ignored, and so are metrics it does not know
// for a program and programs it does not know (a later version may add them).
// Each program's summaries are those of its runs, recomputed as the survey makes
// them; a stored summary that differs from them beyond rounding is an error, so that
// every command reads one file the same way.
Survey surveyFromJson(const nlohmann::json &document, const std::string &fileName);

// One run of the program as its list in a survey file holds it, checked as the
// reader checks it; throws JsonFieldError at the run's place.
RunResult readSurveyRun(const CheckedJson &value, std::string_view program);

// Reads and checks one survey file; throws SurveyFileError.
Survey readSurveyFile(const std::filesystem::path &path);

// The text as JSON, refusing nesting deeper than kMaxSurveyDepth; throws
// SurveyFileError naming fileName.
nlohmann::json parseSurveyText(const std::string &text, const std::string &fileName);

} // namespace rtsurvey

#endif
