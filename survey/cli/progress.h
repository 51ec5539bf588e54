// SPDX-License-Identifier: MIT
// The survey's progress display: one line on a terminal, rewritten in place before
// each run and once a second during it, saying the runs done, the program running
// and the time left, which counts down as the run goes, and, with --precision, the
// interval still too wide.
#ifndef RTC_SURVEY_PROGRESS_H
#define RTC_SURVEY_PROGRESS_H

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace rtsurvey {

// A time left for a person: "42 s", "3 min 5 s", "2 h 10 min".
std::string roughDuration(double seconds);

// What the time left is reckoned from.
struct ProgressPlan {
    std::vector<std::string> programs; // in the order each repetition runs them
    // What is left of --duration from the display's start; none without it.
    std::optional<double> durationSeconds;
    // The length of a program's run where it is known beforehand (cyclictest's
    // --latency-duration), until a run of it has been timed.
    std::map<std::string, double, std::less<>> runSeconds;
    // --precision may end the survey before its limits: the time left is at most.
    bool mayEndSooner = false;
};

// Where the survey stands, for the time left.
struct ProgressPoint {
    std::size_t done = 0;             // runs finished
    std::optional<std::size_t> total; // runs in all; none when only the duration bounds it
    std::string program;              // the one running
    double elapsedSeconds = 0.0;      // since the display's start
    double runElapsedSeconds = 0.0;   // since the running one started
    // Each program's runs timed so far: their count and their seconds together.
    std::map<std::string, std::pair<std::size_t, double>, std::less<>> timed;
};

// "about 1 min 35 s left", "at least 20 s left" (a program still to run has no
// known length yet), or "time left unknown": the running run's rest and every run
// after it, each as long as its program's runs so far (else as long as it is known
// to be), bounded by the end of the duration.
std::string timeLeftText(const ProgressPlan &plan, const ProgressPoint &point);

// Writes to standard error, and nothing at all when it is not shown; cleared when it
// goes away, so that the lines after it start on a clean line. Shown, it redraws the
// line once a second from a thread of its own, which takes no stop signal, and
// stops redrawing once a stop signal has come (the line it leaves is the handler's).
class Progress {
public:
    Progress(bool shown, ProgressPlan plan);
    ~Progress();
    Progress(const Progress &) = delete;
    Progress &operator=(const Progress &) = delete;
    Progress(Progress &&) = delete;
    Progress &operator=(Progress &&) = delete;

    // Before a run: the runs done, of how many (none when only the duration bounds
    // the survey), and the program about to run.
    void show(std::size_t done, std::optional<std::size_t> total, std::string_view program);
    // Said at the line's end from its next drawing on (empty: nothing): with
    // --precision, the interval still too wide.
    void note(std::string text);
    // Takes the line off the screen, so that a message can be written in its place.
    void clear();

private:
    void draw(std::chrono::steady_clock::time_point now);
    void tick();

    bool shown_;
    ProgressPlan plan_;
    std::chrono::steady_clock::time_point started_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool ending_ = false;
    bool onScreen_ = false;
    bool running_ = false; // show has been called: a run is under way
    ProgressPoint point_;
    std::string note_;
    std::chrono::steady_clock::time_point runStarted_;
    std::thread ticker_;
};

} // namespace rtsurvey

#endif
