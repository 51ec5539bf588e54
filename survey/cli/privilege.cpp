// SPDX-License-Identifier: MIT
// The notice of a refused SCHED_FIFO, with its remedies.
#include "privilege.h"

namespace rtsurvey {

// Joins the notice's two lines and returns them without printing, putting "refused" in the
// parentheses when the run gave no error of its own.
std::string schedFifoRefusalText(std::string_view program, const std::optional<std::string> &error,
                                 std::string_view executable)
{
    std::string text = "rtsurvey: ";
    text += program;
    text += " may not select SCHED_FIFO (" + error.value_or("refused") +
            "); its later runs are recorded as not-permitted and not made.\n"
            "rtsurvey: to give it the privilege, run the survey as root, or give the user an "
            "rtprio limit in /etc/security/limits.conf (\"USER - rtprio 99\", then log in "
            "again), or give the program the capability: sudo setcap cap_sys_nice+ep ";
    // The text before it ends in a space, so the path completes the setcap command.
    text += executable;
    text += "\n";
    return text;
}

} // namespace rtsurvey
