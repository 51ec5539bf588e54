// SPDX-License-Identifier: MIT
// The statistics tests' expected values, read once from the fixture that
// fixtures/make_fixtures.py computed with SciPy and NumPy.
#ifndef RTC_TESTS_STATISTICS_FIXTURE_H
#define RTC_TESTS_STATISTICS_FIXTURE_H

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace rtsurvey {

// The fixture's section of the given name (a list of cases).
inline const nlohmann::json &fixtureCases(const std::string &section)
{
    static const nlohmann::json whole = [] {
        std::ifstream in(RTC_STATISTICS_FIXTURE);
        if (!in) {
            throw std::runtime_error("cannot read " + std::string(RTC_STATISTICS_FIXTURE));
        }
        return nlohmann::json::parse(in);
    }();
    const nlohmann::json &cases = whole.at(section);
    if (cases.empty()) {
        throw std::runtime_error("the fixture's " + section + " has no cases");
    }
    return cases;
}

// A fixture value that may be null.
template <typename T> std::optional<T> optionalOf(const nlohmann::json &value)
{
    if (value.is_null()) {
        return std::nullopt;
    }
    return value.get<T>();
}

} // namespace rtsurvey

#endif
