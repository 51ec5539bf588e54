// SPDX-License-Identifier: MIT
// The kernel's counter rate as its log states it, and the reading of the log.
#ifndef RTC_SURVEY_KERNELLOG_H
#define RTC_SURVEY_KERNELLOG_H

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace rtsurvey {

// "2445.406" (MHz, at most three decimals, as the kernel prints them) in Hz,
// 2445406000, computed in integers so that no rounding creeps in; nullopt for
// anything else.
std::optional<std::int64_t> parseMhzAsHz(std::string_view text);

// The rate from the log's "tsc: Refined TSC clocksource calibration: X MHz" line,
// else its "tsc: Detected X MHz processor" line (the last of each counts), else
// nullopt. The lines may be /dev/kmsg records ("6,12,69,-;tsc: ...") or the
// syslog buffer's ("<6>[    0.000069] tsc: ...").
std::optional<std::int64_t> tscHzFromKernelLog(std::string_view log);

// Which line of the log settles the rate, so that its reading can stop there. The
// kernel refines its rate at most once, a second or so into the boot, and only where
// it does not know the rate (no "tsc_known_freq" CPU flag) or is told to
// (tsc=recalibrate); else the rate it detected is the one it keeps.
enum class SettledBy {
    Refined,
    DetectedOrRefined,
};

// The records of a /dev/kmsg-like file, one a line, read without blocking up to the
// first that settles the rate, else until none is left: most of a log comes after
// its boot lines (a record a read). nullopt when it cannot be opened or read.
std::optional<std::string> readKmsg(const std::filesystem::path &path, SettledBy settled);

// The kernel's log buffer whole, through klogctl(SYSLOG_ACTION_READ_ALL); nullopt when
// refused (it may need CAP_SYSLOG).
std::optional<std::string> readKernelLogBuffer();

} // namespace rtsurvey

#endif
