// SPDX-License-Identifier: MIT
// Reads a measurement program's report (its standard output) into the run's
// metrics, or says which line does not read as that program's report.
#ifndef RTC_SURVEY_REPORT_H
#define RTC_SURVEY_REPORT_H

#include "model.h"

#include <optional>
#include <string>
#include <string_view>

namespace rtsurvey {

struct ReportReading {
    MetricValues metrics; // every metric of the program; all null when the report does not read
    // Set when the report does not read: names the first offending line (quoted, with
    // its number) or says where the report ends too early.
    std::optional<std::string> error;
};

// kernelTscHz is the kernel's counter rate, for calibration_ppm (null where unknown).
ReportReading readReport(std::string_view program, std::string_view standardOutput,
                         std::optional<double> kernelTscHz);

} // namespace rtsurvey

#endif
