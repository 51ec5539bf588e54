// SPDX-License-Identifier: MIT
// The survey's progress display: one line on a terminal, rewritten in place before
// each run, saying the runs done, the program running and the time left.
#ifndef RTC_SURVEY_PROGRESS_H
#define RTC_SURVEY_PROGRESS_H

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace rtsurvey {

// A time left for a person: "42 s", "3 min 5 s", "2 h 10 min".
std::string roughDuration(double seconds);

// Writes to standard error, and nothing at all when it is not shown; cleared when it
// goes away, so that the lines after it start on a clean line.
class Progress {
public:
    // durationSeconds: the survey's --duration, which bounds the time left.
    Progress(bool shown, std::optional<double> durationSeconds);
    ~Progress();
    Progress(const Progress &) = delete;
    Progress &operator=(const Progress &) = delete;
    Progress(Progress &&) = delete;
    Progress &operator=(Progress &&) = delete;

    // Before a run: the runs done, of how many (none when only the duration bounds
    // the survey), and the program about to run.
    void show(std::size_t done, std::optional<std::size_t> total, std::string_view program);
    // Takes the line off the screen, so that a message can be written in its place.
    void clear();

private:
    bool shown_;
    std::optional<double> durationSeconds_;
    bool onScreen_ = false;
    std::chrono::steady_clock::time_point started_;
};

} // namespace rtsurvey

#endif
