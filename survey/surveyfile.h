// SPDX-License-Identifier: MIT
// Reads a survey file back. The files come from other machines, so every field is
// checked: a file that does not read gives one error naming the file and the field.
#ifndef RTC_SURVEY_SURVEYFILE_H
#define RTC_SURVEY_SURVEYFILE_H

#include "model.h"

#include <filesystem>
#include <stdexcept>
#include <string>

namespace rtsurvey {

class SurveyFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The survey in a parsed document; fileName is used in the error text only.
Survey surveyFromJson(const nlohmann::json &document, const std::string &fileName);

// Reads and checks one survey file; throws SurveyFileError.
Survey readSurveyFile(const std::filesystem::path &path);

} // namespace rtsurvey

#endif
