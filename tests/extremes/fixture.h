// SPDX-License-Identifier: MIT
// The independently computed values the extremes tests compare with, read from
// fixtures/extremes.json (written by fixtures/make_fixtures.py).
#ifndef RTC_TESTS_EXTREMES_FIXTURE_H
#define RTC_TESTS_EXTREMES_FIXTURE_H

#include <nlohmann/json.hpp>

#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace extremesfixture {

inline const nlohmann::json &fixture()
{
    static const nlohmann::json json = [] {
        std::ifstream in(RTC_EXTREMES_FIXTURE);
        if (!in) {
            throw std::runtime_error("cannot read " + std::string(RTC_EXTREMES_FIXTURE));
        }
        return nlohmann::json::parse(in);
    }();
    return json;
}

// The sample of that name.
inline const nlohmann::json &sample(const std::string &name)
{
    for (const nlohmann::json &c : fixture().at("cases")) {
        if (c.at("name") == name) {
            return c;
        }
    }
    throw std::runtime_error("no sample " + name + " in the fixture");
}

inline std::vector<double> maxima(const std::string &name)
{
    return sample(name).at("maxima").get<std::vector<double>>();
}

// The unit the sample's maxima are rounded to, as its KS check takes them; 0 for exact.
inline double resolution(const std::string &name)
{
    return sample(name).at("checks").at("ks").value("resolution_s", 0.0);
}

// The names of the samples the checks were computed for: every one.
inline std::vector<std::string> sampleNames()
{
    std::vector<std::string> names;
    for (const nlohmann::json &c : fixture().at("cases")) {
        names.push_back(c.at("name").get<std::string>());
    }
    return names;
}

} // namespace extremesfixture

#endif
