// SPDX-License-Identifier: MIT
// A process's line in /proc/PID/stat, read for the tests: its state, parent, group
// and policy. The command name may hold spaces and parentheses, so the fields are
// counted from the last ')'.
#ifndef RTC_TESTS_PROCSTAT_H
#define RTC_TESTS_PROCSTAT_H

#include "readfile.h"

#include <sys/types.h>

#include <cstdlib>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace testsupport {

struct ProcStat {
    pid_t pid = 0;
    std::string comm;
    char state = '?'; // 'R', 'S', 'T', 'Z', ...
    pid_t parent = 0;
    pid_t group = 0;
    int policy = -1; // field 41
};

// Null when the process is gone (or went while it was read).
inline std::optional<ProcStat> readProcStat(pid_t pid)
{
    const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    const auto open = stat.find('(');
    const auto close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 2 > stat.size()) {
        return std::nullopt;
    }
    std::istringstream rest(stat.substr(close + 2));
    const std::vector<std::string> fields{std::istream_iterator<std::string>(rest),
                                          std::istream_iterator<std::string>()};
    if (fields.size() < 39) {
        return std::nullopt;
    }
    ProcStat seen;
    seen.pid = pid;
    seen.comm = stat.substr(open + 1, close - open - 1);
    seen.state = fields[0].front();
    seen.parent = static_cast<pid_t>(std::atol(fields[1].c_str()));
    seen.group = static_cast<pid_t>(std::atol(fields[2].c_str()));
    seen.policy = std::atoi(fields[38].c_str());
    return seen;
}

// True when the process is gone or only a zombie waiting to be reaped.
inline bool processEnded(pid_t pid)
{
    const std::optional<ProcStat> seen = readProcStat(pid);
    return !seen || seen->state == 'Z';
}

} // namespace testsupport

#endif
