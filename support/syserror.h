// SPDX-License-Identifier: MIT
// One form for every failed system call the survey reports: the call, the value it
// was given and the system's text for the error number.
#ifndef RTC_SUPPORT_SYSERROR_H
#define RTC_SUPPORT_SYSERROR_H

#include <string>
#include <string_view>

// "open(\"out.json\"): Permission denied"; with no value, "fork(): Resource temporarily
// unavailable".
std::string describeSystemError(std::string_view call, std::string_view value, int err);

// Throws std::runtime_error with that text.
[[noreturn]] void throwSystemError(std::string_view call, std::string_view value, int err);

#endif
