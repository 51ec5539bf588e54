// SPDX-License-Identifier: MIT
// A survey's shown name: its label, else host and start time.
#include "surveyname.h"

#include "contextitems.h"

namespace rtsurvey {

std::string surveyName(const Survey &survey)
{
    if (survey.label && !survey.label->empty()) {
        return *survey.label;
    }
    const auto host = survey.context.find(std::string(item::kHost));
    const bool named = host != survey.context.end() && host->second.value.is_string();
    return (named ? host->second.value.get<std::string>() : std::string("unknown host")) + " " +
           survey.started;
}

} // namespace rtsurvey
