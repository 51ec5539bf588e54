// SPDX-License-Identifier: MIT
// What the survey says when a program may not select SCHED_FIFO: that its later runs
// are not made, and the three ways to give it the privilege.
#ifndef RTC_SURVEY_PRIVILEGE_H
#define RTC_SURVEY_PRIVILEGE_H

#include <optional>
#include <string>
#include <string_view>

namespace rtsurvey {

// Two lines, each ending in a newline: the refusal (error: the run's, none when it
// gave none) and the remedies, naming the executable for setcap.
std::string schedFifoRefusalText(std::string_view program, const std::optional<std::string> &error,
                                 std::string_view executable);

} // namespace rtsurvey

#endif
