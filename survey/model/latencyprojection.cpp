// SPDX-License-Identifier: MIT
// The projection of a latency program's runs: its maxima and block from the runs and
// the recorded command line, handed to the extreme-value library.
#include "latencyprojection.h"

#include "kolmogorovsmirnov.h"
#include "tally.h"

#include <algorithm>
#include <cmath>
#include <string_view>

namespace rtsurvey {

namespace {
constexpr std::string_view kMaximum = "latency_max_s";
constexpr std::string_view kDurationWord = "--duration=";
// cyclictest counts a latency in whole microseconds.
constexpr double kLatencyResolutionS = 1e-6;
} // namespace

std::optional<double> latencyBlockS(const ProgramSurvey &program)
{
    for (const std::string &word : program.commandLine) {
        if (word.rfind(kDurationWord, 0) != 0) {
            continue;
        }
        const std::string digits = word.substr(kDurationWord.size());
        if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos ||
            digits.size() > 9) {
            return std::nullopt; // not the whole seconds the survey writes
        }
        const double seconds = std::stod(digits);
        return seconds > 0 ? std::optional(seconds) : std::nullopt;
    }
    return std::nullopt;
}

std::vector<double> latencyMaxima(const ProgramSurvey &program)
{
    std::optional<RunTally> made;
    const RunTally &tally = tallyOf(program, made);
    const auto found = tally.completed.find(std::string(kMaximum));
    return found != tally.completed.end() ? found->second : std::vector<double>{};
}

std::optional<Projection> latencyProjection(const ProgramSurvey &program)
{
    const std::optional<double> blockS = latencyBlockS(program);
    if (findMetric(program.name, kMaximum) == nullptr || !blockS) {
        return std::nullopt;
    }
    // Where every maximum is a whole number of microseconds, as cyclictest gives them,
    // the check of the fit takes them as rounded: otherwise the rounding alone would
    // refuse the projection of a large enough survey.
    const std::vector<double> maxima = latencyMaxima(program);
    const bool whole = std::all_of(maxima.begin(), maxima.end(),
                                   [](double x) { return isMultipleOf(x, kLatencyResolutionS); });
    return projectExtremes(maxima, *blockS, whole ? kLatencyResolutionS : 0.0);
}

const ProjectionLevel *periodLevel(const Projection &projection, double periodS)
{
    for (const ProjectionLevel &level : projection.levels) {
        if (level.periodS && *level.periodS == periodS) {
            return &level;
        }
    }
    return nullptr;
}

} // namespace rtsurvey
