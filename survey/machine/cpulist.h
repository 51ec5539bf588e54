// SPDX-License-Identifier: MIT
// The kernel's CPU-list syntax ("0-3,8,10-11"), as sysfs writes it, and the CPUs
// this process may run on (its affinity).
#ifndef RTC_SURVEY_CPULIST_H
#define RTC_SURVEY_CPULIST_H

#include <sched.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rtsurvey {

// The CPUs of a list in ascending order, each once. Blank text (an empty file, a
// lone newline) is the empty list; anything that is not the syntax (a range that
// runs backwards, a stray character, an empty element) is nullopt.
std::optional<std::vector<int>> parseCpuList(std::string_view text);

// The list of CPUs in that syntax, ranges joined: {0, 1, 2, 5} gives "0-2,5". The
// CPUs must be ascending, each once (as parseCpuList gives them).
std::string formatCpuList(const std::vector<int> &cpus);

// CPUs one by one, for a message: {2, 3, 5} gives "2,3,5"; none gives "none".
std::string cpusText(const std::vector<int> &cpus);

// The CPUs of a set in ascending order, and as a list ("0-3,8").
std::vector<int> cpusOf(const cpu_set_t &set);
std::string cpuSetText(const cpu_set_t &set);

// The set of CPUs this process may run on (sched_getaffinity); throws
// std::runtime_error naming the call when it cannot be read.
cpu_set_t allowedCpuSet();
// The same as a list of CPUs, ascending.
std::vector<int> allowedCpus();

} // namespace rtsurvey

#endif
