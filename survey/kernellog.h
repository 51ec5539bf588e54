// SPDX-License-Identifier: MIT
// The kernel's counter rate as its log states it, and the two ways to read the log.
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

// Every record of a /dev/kmsg-like file, read without blocking until none is left,
// one a line; nullopt when it cannot be opened or read.
std::optional<std::string> readKmsg(const std::filesystem::path &path);

// The kernel's log buffer through klogctl(SYSLOG_ACTION_READ_ALL); nullopt when
// refused (it may need CAP_SYSLOG).
std::optional<std::string> readKernelLogBuffer();

} // namespace rtsurvey

#endif
