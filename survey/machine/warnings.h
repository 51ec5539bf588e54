// SPDX-License-Identifier: MIT
// The judges of a machine context: the warnings its set-up gives rise to, each with
// its stable id, its one-line message and its evidence.
#ifndef RTC_SURVEY_WARNINGS_H
#define RTC_SURVEY_WARNINGS_H

#include "model.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace rtsurvey {

// What the judges know of the surveyed programs beyond the context, by program name
// (empty where the caller does not say).
struct SurveyedPrograms {
    // Every program surveyed, in order.
    std::vector<std::string> surveyed;
    // The programs that pin each of their threads to a CPU themselves, so that an
    // unpinned survey does not leave them free to move.
    std::vector<std::string> pinningOwnThreads;
    // The programs refused SCHED_FIFO in their runs.
    std::vector<std::string> refusedSchedFifo;
};

// The warnings of a context, in a fixed order. pinned_cpu and sched_fifo_permitted
// are read from the context where present.
std::vector<Warning> assessContext(const Context &context, const SurveyedPrograms &programs = {});

// A load's CPUs less busy than this over a run, on average: the run was not under the
// load asked for.
inline constexpr double kLoadBusyEnough = 0.9;
// A latency run that missed more than this share of its wake-ups.
inline constexpr double kMissedTooMany = 0.001;
// cyclictest starts its threads one after another, and the first to have run its
// duration ends them all: a thread started later takes fewer samples for that alone.
// So many seconds of each thread's wake-ups are not taken as missed by the warning:
// the threads' starts were measured 7 to 16 ms apart for 13 threads on a loaded
// machine here, and up to 45 ms before.
inline constexpr double kLatencyStartAllowanceS = 0.05;

// What the survey saw of its runs as they were made, for the warnings over them (the
// runs themselves are not kept in memory).
struct RunObservations {
    std::size_t underLoad = 0; // runs whose load CPUs' busy share is known
    std::size_t loadLight = 0; // of those, the ones below kLoadBusyEnough
    std::optional<double> leastBusy;
    std::size_t latencyRuns = 0;      // latency runs whose missed wake-ups are known
    std::size_t missedMany = 0;       // of those, the ones above kMissedTooMany
    std::optional<double> mostMissed; // the largest share missed
    std::size_t withSmis = 0;         // runs that saw SMIs
    std::uint64_t smis = 0;           // their SMIs together
    // cyclictest's interval, for the wake-ups its threads' start-up may cost; without
    // it none are allowed.
    std::optional<int> latencyIntervalUs;
    void add(const RunResult &run);
};

// The warnings over the runs: load-light, latency-missed, smi-seen.
std::vector<Warning> assessRuns(const RunObservations &runs);

} // namespace rtsurvey

#endif
