// SPDX-License-Identifier: MIT
// The survey's progress display on standard error.
#include "progress.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace rtsurvey {

std::string roughDuration(double seconds)
{
    const long total = std::lround(seconds);
    if (total >= 3600) {
        return std::to_string(total / 3600) + " h " + std::to_string(total % 3600 / 60) + " min";
    }
    if (total >= 60) {
        return std::to_string(total / 60) + " min " + std::to_string(total % 60) + " s";
    }
    return std::to_string(total) + " s";
}

Progress::Progress(bool shown, std::optional<double> durationSeconds)
    : shown_(shown), durationSeconds_(durationSeconds), started_(std::chrono::steady_clock::now())
{
}

Progress::~Progress()
{
    clear();
}

void Progress::show(std::size_t done, std::optional<std::size_t> total, std::string_view program)
{
    if (!shown_) {
        return;
    }
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    // The sooner of the runs' estimate and the duration's end.
    std::optional<double> left;
    if (total && done > 0) {
        left = elapsed / static_cast<double>(done) * static_cast<double>(*total - done);
    }
    if (durationSeconds_) {
        const double untilEnd = std::max(0.0, *durationSeconds_ - elapsed);
        left = left ? std::min(*left, untilEnd) : untilEnd;
    }
    const std::string leftText =
        left ? "about " + roughDuration(*left) + " left" : "time left unknown";
    const std::string doneText =
        total ? std::to_string(done) + "/" + std::to_string(*total) : std::to_string(done);
    std::fprintf(stderr, "\r\033[Krtsurvey: %s runs done, running %.*s, %s", doneText.c_str(),
                 static_cast<int>(program.size()), program.data(), leftText.c_str());
    std::fflush(stderr);
    onScreen_ = true;
}

void Progress::clear()
{
    if (onScreen_) {
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
        onScreen_ = false;
    }
}

} // namespace rtsurvey
