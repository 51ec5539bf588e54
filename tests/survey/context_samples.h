// SPDX-License-Identifier: MIT
// The machines' trees of context files the tests read, and a context as a table to
// compare in one go.
#ifndef RTC_TESTS_CONTEXT_SAMPLES_H
#define RTC_TESTS_CONTEXT_SAMPLES_H

#include "model.h"

#include <nlohmann/json.hpp>

#include <filesystem>

// The fixture trees: desktop, kvm and rt.
inline const std::filesystem::path kContextFixtures =
    std::filesystem::path(RTC_SURVEY_FIXTURES) / "context";

// The context as {item: [value, source]}.
inline nlohmann::json asTable(const rtsurvey::Context &context)
{
    nlohmann::json table = nlohmann::json::object();
    for (const auto &[name, entry] : context) {
        table[name] = nlohmann::json::array({entry.value, entry.source});
    }
    return table;
}

#endif
