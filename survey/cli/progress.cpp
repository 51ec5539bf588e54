// SPDX-License-Identifier: MIT
// The survey's progress display on standard error, and its reckoning of the time left.
#include "progress.h"

#include "interruption.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <utility>

namespace rtsurvey {

namespace {

// How often the line is redrawn during a run.
constexpr std::chrono::seconds kRedrawEvery{1};

// A program's run as long as its runs so far, else as it is known to be; none when
// neither is known.
std::optional<double> runLength(const ProgressPlan &plan, const ProgressPoint &point,
                                std::string_view program)
{
    if (const auto timed = point.timed.find(program);
        timed != point.timed.end() && timed->second.first > 0) {
        return timed->second.second / static_cast<double>(timed->second.first);
    }
    if (const auto known = plan.runSeconds.find(program); known != plan.runSeconds.end()) {
        return known->second;
    }
    return std::nullopt;
}

// The runs still to make after the running one, by program, in the order of a
// repetition (its programs run in turn, from the one after the running one on).
std::vector<std::size_t> runsAfter(const ProgressPlan &plan, const ProgressPoint &point)
{
    const std::size_t n = plan.programs.size();
    std::vector<std::size_t> after(n, 0);
    const auto at = std::find(plan.programs.begin(), plan.programs.end(), point.program);
    if (!point.total || n == 0 || at == plan.programs.end() || point.done >= *point.total) {
        return after;
    }
    const auto running = static_cast<std::size_t>(std::distance(plan.programs.begin(), at));
    const std::size_t rest = *point.total - point.done - 1;
    for (std::size_t k = 0; k < n; ++k) {
        // The k-th program after the running one comes every n runs from the k+1-th on.
        after[(running + k + 1) % n] = rest / n + (k < rest % n ? 1 : 0);
    }
    return after;
}

} // namespace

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

std::string timeLeftText(const ProgressPlan &plan, const ProgressPoint &point)
{
    std::optional<double> untilEnd;
    if (plan.durationSeconds) {
        untilEnd = std::max(0.0, *plan.durationSeconds - point.elapsedSeconds);
    }
    if (!point.total) {
        return untilEnd ? "about " + roughDuration(*untilEnd) + " left" : "time left unknown";
    }
    bool known = true;
    double left = 0.0;
    if (const std::optional<double> running = runLength(plan, point, point.program)) {
        left += std::max(0.0, *running - point.runElapsedSeconds);
    } else {
        known = false;
    }
    const std::vector<std::size_t> after = runsAfter(plan, point);
    for (std::size_t p = 0; p < after.size(); ++p) {
        if (after[p] == 0) {
            continue;
        }
        if (const std::optional<double> each = runLength(plan, point, plan.programs[p])) {
            left += *each * static_cast<double>(after[p]);
        } else {
            known = false;
        }
    }
    // The duration's end comes first: the time left is known to be no more than it.
    if (untilEnd && (*untilEnd <= left || !known)) {
        return (*untilEnd <= left ? "about " : "at most ") + roughDuration(*untilEnd) + " left";
    }
    if (known) {
        return "about " + roughDuration(left) + " left";
    }
    return left > 0.0 ? "at least " + roughDuration(left) + " left" : "time left unknown";
}

Progress::Progress(bool shown, ProgressPlan plan)
    : shown_(shown), plan_(std::move(plan)), started_(std::chrono::steady_clock::now())
{
    if (shown_) {
        // The thread starts with the stop signals blocked, so that the handler always
        // runs in the survey's own thread.
        const interruption::StopSignalsHeld held;
        ticker_ = std::thread([this]() { tick(); });
    }
}

Progress::~Progress()
{
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        ending_ = true;
    }
    wake_.notify_all();
    if (ticker_.joinable()) {
        ticker_.join();
    }
    clear();
}

void Progress::show(std::size_t done, std::optional<std::size_t> total, std::string_view program)
{
    if (!shown_) {
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    const std::lock_guard<std::mutex> lock(mutex_);
    // The run before this one ended now.
    if (running_) {
        auto &timed = point_.timed[point_.program];
        ++timed.first;
        timed.second += std::chrono::duration<double>(now - runStarted_).count();
    }
    point_.done = done;
    point_.total = total;
    point_.program = std::string(program);
    runStarted_ = now;
    running_ = true;
    draw(now);
}

void Progress::draw(std::chrono::steady_clock::time_point now)
{
    if (interruption::stopRequested()) {
        return; // the handler's line stands
    }
    point_.elapsedSeconds = std::chrono::duration<double>(now - started_).count();
    point_.runElapsedSeconds = std::chrono::duration<double>(now - runStarted_).count();
    std::string leftText = timeLeftText(plan_, point_);
    if (plan_.mayEndSooner) {
        // Reckoned to the limits, which the precision may cut short.
        const std::string about = "about ";
        if (leftText.rfind(about, 0) == 0) {
            leftText = "at most " + leftText.substr(about.size());
        } else if (leftText.rfind("at least ", 0) == 0) {
            leftText = "time left unknown";
        }
    }
    if (!note_.empty()) {
        leftText += ", " + note_;
    }
    const std::string doneText =
        point_.total ? std::to_string(point_.done) + "/" + std::to_string(*point_.total)
                     : std::to_string(point_.done);
    std::fprintf(stderr, "\r\033[Krtsurvey: %s runs done, running %s, %s", doneText.c_str(),
                 point_.program.c_str(), leftText.c_str());
    std::fflush(stderr);
    onScreen_ = true;
}

void Progress::tick()
{
    std::unique_lock<std::mutex> lock(mutex_);
    // Each second until the display goes.
    while (!wake_.wait_for(lock, kRedrawEvery, [this]() { return ending_; })) {
        if (running_ && onScreen_) {
            draw(std::chrono::steady_clock::now());
        }
    }
}

void Progress::note(std::string text)
{
    const std::lock_guard<std::mutex> lock(mutex_);
    note_ = std::move(text);
}

void Progress::clear()
{
    const std::lock_guard<std::mutex> lock(mutex_);
    if (onScreen_) {
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
        onScreen_ = false;
    }
}

} // namespace rtsurvey
