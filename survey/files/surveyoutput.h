// SPDX-License-Identifier: MIT
// The survey as JSON, CSV and a text table.
#ifndef RTC_SURVEY_SURVEYOUTPUT_H
#define RTC_SURVEY_SURVEYOUTPUT_H

#include "model.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace rtsurvey {

// The survey file's document, as docs/survey-json.md describes it. Unknown values
// and numbers that are not finite are null; write it with dumpJson, which also
// replaces bytes that are not UTF-8.
nlohmann::json toJson(const Survey &survey);
// The same document with every program's "runs" empty, and one run's object as it
// stands in that list: the pieces the file is written from a run at a time.
nlohmann::json toJsonWithoutRuns(const Survey &survey);
nlohmann::json runToJson(std::string_view program, const RunResult &run);

// Every sample: the header "program,repetition,status,metric,value,unit", then one
// record per run and metric (the program's metrics in registry order), the value
// empty where null, numbers in the shortest text that reads back to the same double.
std::string toCsv(const Survey &survey);
// The CSV's header record, and one run's records: the pieces it is written from a run
// at a time.
std::string csvHeader();
std::string csvRecordsOf(std::string_view program, const RunResult &run);

// For a person: a short context header (host, kernel, preemption, CPU, pinned CPU),
// then one aligned table per program of each metric's summary in display units.
std::string formatTable(const Survey &survey);
// The table's line of a latency program's projected worst case: "worst case, projected
// from 60 maxima of 10 s: 1 in 1000 runs ≥ 412 µs [380, 470]; once a day ≥ 690 µs
// [560, 910]; measured max 398 µs", or "worst case: no projection (the reason)"; empty
// for a program with no projection (one that measures no latency).
std::string projectionLine(const ProgramSurvey &program);

// The load's context value as a person reads it, "stress-ng --cpu 2 ... on CPUs 0-1"
// (", ended early" where it did); any other value as its JSON, made safe to show.
std::string loadCommandText(const nlohmann::json &load);

// A number in the shortest text that reads back to the same double ("2445748123",
// "0.003686", "1e+20"); empty for null or a value that is not finite.
std::string formatExact(const std::optional<double> &value);

} // namespace rtsurvey

#endif
