// SPDX-License-Identifier: MIT
// The projection as it stands in a survey file, read back, and compared with the one
// the runs give.
#ifndef RTC_SURVEY_PROJECTIONJSON_H
#define RTC_SURVEY_PROJECTIONJSON_H

#include "checkedjson.h"
#include "projection.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace rtsurvey {

// How far a stored number may lie from the recomputed one, relative to the larger
// of the two (of 1 for a shape, a statistic or a probability).
constexpr double kProjectionTolerance = 1e-6;

// {"n", "block_s", "gev": {"mu_s", "sigma_s", "xi"} | null, "loglik" | null,
//  "checks": {"ljung_box": {"lags", "q", "p"} | null, "mann_kendall": {"s", "z", "p"} |
//  null, "ks": {"d", "p", "resolution_s"} | null}, "levels": [{"per_run_p" | "period_s",
//  "latency_s", "ci95": [low, high]}...] | null (when refused), "refused": null | "the reason"}
nlohmann::json projectionToJson(const Projection &projection);

// The projection of projectionToJson's shape; JsonFieldError at the member that is
// missing or of the wrong type.
Projection projectionFromJson(const CheckedJson &record);

// Where the stored projection differs from the recomputed one beyond the tolerance: the
// first difference, named by its member ("levels[4].ci95[1]: 0.00071 stored, 0.00069
// from the runs"); none where they agree.
std::optional<std::string> projectionDifference(const Projection &stored,
                                                const Projection &recomputed,
                                                double tolerance = kProjectionTolerance);

} // namespace rtsurvey

#endif
