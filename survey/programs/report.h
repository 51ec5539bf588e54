// SPDX-License-Identifier: MIT
// Reads the project's measurement programs' reports (their standard output) into
// the run's metrics, or says which line does not read as that program's report.
#ifndef RTC_SURVEY_REPORT_H
#define RTC_SURVEY_REPORT_H

#include "model.h"

#include <optional>
#include <string>
#include <string_view>

namespace rtsurvey {

// What a run's report gave: its metrics, and for a latency program its histogram and
// per-CPU figures and the version it gives of itself.
struct ReportReading {
    MetricValues metrics; // the program's metrics; none when the report does not read
    // Set when the report does not read: names the first offending line (quoted, with
    // its number) or says where the report ends too early.
    std::optional<std::string> error;
    std::optional<RunLatency> latency;  // a latency program's, when it reads
    std::optional<std::string> version; // where the report says
};

// cyclemeter's and cyclemeter32's report. kernelTscHz is the kernel's counter rate,
// for calibration_ppm (null where unknown).
ReportReading readProfilerReport(std::string_view standardOutput,
                                 std::optional<double> kernelTscHz);

// fifoprobe's report.
ReportReading readThreadTestReport(std::string_view standardOutput);

} // namespace rtsurvey

#endif
