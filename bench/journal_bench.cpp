// SPDX-License-Identifier: MIT
// What the journal costs: a run's line written and made durable (write + fdatasync)
// on the disk the survey writes to, beside a fifoprobe run's own time; and rtsurvey
// recover of a journal of 100,000 runs, its time and its peak memory.
// Usage: journal_bench [FOLDER] (default: the current folder, where surveys write);
// journal_bench --journal PATH only writes the recover journal there (to profile
// recover, or to compare its files across builds). Exits 1 when a target is missed.

#include "journal.h"
#include "process.h"

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using rtsurvey::RunResult;

constexpr int kLines = 500;
constexpr int kFifoprobeRuns = 20;
constexpr double kLineTargetSeconds = 0.001;
constexpr int kRecoverRuns = 100000;
constexpr double kRecoverTargetSeconds = 2.0;
constexpr double kRssTargetKilobytes = 20.0 * 1024.0;

const std::string kSurvey = RTSURVEY_PATH;
const std::string kFifoprobe = FIFOPROBE_PATH;
const std::string kPeakRss = PEAK_RSS_PATH;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double quantile(std::vector<double> values, double q)
{
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(q * static_cast<double>(values.size() - 1))];
}

rtsurvey::Survey fifoprobeSurvey()
{
    rtsurvey::Survey start;
    start.toolVersion = "bench";
    start.commandLine = {"rtsurvey", "--programs", "fifoprobe"};
    start.started = "2026-12-21T00:00:00Z";
    start.finished = start.started;
    rtsurvey::ProgramSurvey fifoprobe;
    fifoprobe.name = "fifoprobe";
    start.programs.push_back(fifoprobe);
    return start;
}

RunResult fifoprobeRun(int repetition)
{
    RunResult run;
    run.repetition = repetition;
    run.status = rtsurvey::RunStatus::Ok;
    run.exitCode = 0;
    run.wallSeconds = 0.0031 + 1e-7 * repetition;
    run.metrics = {{"threaded_s", 0.00251 + 1e-9 * repetition},
                   {"sequential_s", 1.2e-05},
                   {"overflow_warnings", 0.0}};
    // What the machine did during the run, as every run of a survey records it.
    rtsurvey::RunActivity activity;
    activity.contextSwitchesPerSecond = 17991.595240979168 + repetition;
    activity.interruptsPerSecond = 44730.48540574931 + repetition;
    activity.interrupts = 450;
    activity.nmis = 0;
    run.activity = activity;
    return run;
}

rtsurvey::RunTimes timesOf(int repetition)
{
    const double at = 0.004 * repetition;
    return {1797814800.0 + at, 1797814800.003 + at, at, at + 0.003};
}

bool check(bool met, const char *what)
{
    if (!met) {
        std::printf("MISSED: %s\n", what);
    }
    return met;
}

// Each line's write + fdatasync, beside fifoprobe's own runs.
bool lineCost(const std::string &folder)
{
    const std::string path = folder + "/journal_bench." + std::to_string(getpid()) + ".journal";
    std::vector<double> lines;
    {
        rtsurvey::Journal journal = rtsurvey::Journal::named(path);
        journal.append(rtsurvey::journalHeader(fifoprobeSurvey(), nlohmann::json::object()));
        for (int r = 1; r <= kLines; ++r) {
            const nlohmann::json line =
                rtsurvey::journalRunLine("fifoprobe", fifoprobeRun(r), timesOf(r));
            const Clock::time_point start = Clock::now();
            journal.append(line);
            lines.push_back(secondsSince(start));
        }
        journal.remove();
    }
    std::vector<double> runs;
    for (int r = 0; r < kFifoprobeRuns; ++r) {
        const Clock::time_point start = Clock::now();
        runProcess({kFifoprobe});
        runs.push_back(secondsSince(start));
    }
    const double median = quantile(lines, 0.5);
    std::printf("journal line (write + fdatasync) in %s: median %.3f ms, p99 %.3f ms, max %.3f "
                "ms over %d lines; a fifoprobe run: median %.3f ms (the line is %.1f %% of it)\n",
                folder.c_str(), median * 1e3, quantile(lines, 0.99) * 1e3,
                quantile(lines, 1.0) * 1e3, kLines, quantile(runs, 0.5) * 1e3,
                100.0 * median / quantile(runs, 0.5));
    return check(median < kLineTargetSeconds, "a journal line under 1 ms (median)");
}

// A journal of 100,000 runs written as a survey writes it (without the syncs).
void writeRecoverJournal(const std::string &path)
{
    std::ofstream out(path, std::ios::binary);
    out << rtsurvey::journalHeader(fifoprobeSurvey(), nlohmann::json::object()).dump() << '\n';
    for (int r = 1; r <= kRecoverRuns; ++r) {
        out << rtsurvey::journalRunLine("fifoprobe", fifoprobeRun(r), timesOf(r)).dump() << '\n';
    }
}

// That journal recovered through the launcher that tells its peak memory.
bool recoverCost(const std::string &folder)
{
    const std::string path = folder + "/journal_bench_recover." + std::to_string(getpid());
    writeRecoverJournal(path + ".journal");
    const Clock::time_point start = Clock::now();
    const ProcessResult r =
        runProcess({kPeakRss, kSurvey, "recover", path + ".journal", "--json", path + ".json"});
    const double seconds = secondsSince(start);
    constexpr std::string_view kPrefix = "peak_rss_kb ";
    const auto at = r.err.rfind(kPrefix);
    const long rss = at == std::string::npos
                         ? -1
                         : std::strtol(r.err.c_str() + at + kPrefix.size(), nullptr, 10);
    std::remove((path + ".journal").c_str());
    std::remove((path + ".json").c_str());
    std::printf("recover of %d runs: %.2f s (target %.1f s), peak RSS %.1f MB, exit status %d\n",
                kRecoverRuns, seconds, kRecoverTargetSeconds, static_cast<double>(rss) / 1024,
                r.exitStatus);
    bool met = check(r.exitStatus == 0, "recover ends with 0");
    met = check(seconds < kRecoverTargetSeconds, "recover of 100,000 runs under 2 s") && met;
    return check(rss > 0 && static_cast<double>(rss) < kRssTargetKilobytes,
                 "recover's peak RSS under 20 MB") &&
           met;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && std::string_view(argv[1]) == "--journal") {
        writeRecoverJournal(argv[2]);
        return 0;
    }
    const std::string folder = argc > 1 ? argv[1] : ".";
    bool met = lineCost(folder);
    met = recoverCost(folder) && met;
    return met ? 0 : 1;
}
