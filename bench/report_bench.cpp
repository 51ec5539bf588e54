// SPDX-License-Identifier: MIT
// What the report of a 24-hour soak costs: a journal of 8,640 runs of each program (a
// run of each every 10 s for a day, cyclictest's with four CPUs, the run's histogram and
// each CPU's) made
// into the HTML page by rtsurvey report, gnuplot included; its wall time, the peak memory
// of the largest of rtsurvey and gnuplot, and the page's size.
// Usage: report_bench [FOLDER] (default: the current folder). Exits 1 when a target is
// missed: 2 s, 200 MB, and a page of a few MB (under 8 MB).

#include "benchmain.h"
#include "histogram.h"
#include "journal.h"
#include "process.h"

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using rtsurvey::RunResult;

constexpr int kRuns = 8640; // of each program: one every 10 s for 24 hours
constexpr double kTargetSeconds = 2.0;
constexpr double kRssTargetKilobytes = 200.0 * 1024.0;
constexpr double kPageTargetBytes = 8.0 * 1024.0 * 1024.0;

const std::string kSurvey = RTSURVEY_PATH;
const std::string kPeakRss = PEAK_RSS_PATH;

rtsurvey::Survey soakStart()
{
    rtsurvey::Survey start;
    start.toolVersion = "bench";
    start.commandLine = {"rtsurvey", "--duration", "24h", "--label", "a day's soak"};
    start.started = "2026-12-20T00:00:00Z";
    start.finished = start.started;
    start.label = "a day's soak";
    start.context["host"] = {"bench-host", "/proc/sys/kernel/hostname"};
    for (const char *name : {"cyclemeter", "fifoprobe", "cyclictest"}) {
        rtsurvey::ProgramSurvey program;
        program.name = name;
        if (program.name == "cyclictest") {
            program.commandLine = {"cyclictest", "--duration=10", "--histogram=1000", "-t", "4"};
        }
        start.programs.push_back(program);
    }
    return start;
}

// A run of each program; the numbers vary with the repetition, as a soak's do.
RunResult runOf(std::string_view program, int r)
{
    RunResult run;
    run.repetition = r;
    run.status = rtsurvey::RunStatus::Ok;
    run.exitCode = 0;
    run.wallSeconds = 1.0;
    const double wobble = static_cast<double>((r * 7919) % 1000) / 1000.0;
    if (program == "cyclemeter") {
        run.metrics = {{"calibration_hz", 2.4e9 + 1000 * wobble},
                       {"calibration_ppm", 20 * wobble - 10},
                       {"cycles", 51000 + 100 * wobble},
                       {"cpi", 1.0 + 0.01 * wobble}};
    } else if (program == "fifoprobe") {
        run.metrics = {{"threaded_s", 0.0025 + 1e-4 * wobble},
                       {"sequential_s", 1.2e-05},
                       {"overflow_warnings", 0.0}};
    } else {
        // Each of the four CPUs' histogram apart, as the runs keep them: a bucket's
        // samples shared out among them, the slowest sample on CPU 0.
        rtsurvey::RunLatency latency;
        latency.histogram.limitUs = 1000;
        const auto maxUs = static_cast<std::int64_t>(60 + 500 * wobble * wobble);
        for (int cpu = 0; cpu < 4; ++cpu) {
            rtsurvey::LatencyHistogram own{1000, {}, 0};
            std::uint64_t samples = 0;
            for (std::int64_t us = 2; us < 60; ++us) {
                const auto count = static_cast<std::uint64_t>((1 + 600 / us + cpu) / 4);
                if (count > 0) {
                    own.countsUs.emplace_back(us, count);
                    samples += count;
                }
            }
            if (cpu == 0) {
                own.countsUs.emplace_back(maxUs, 1);
                ++samples;
            }
            rtsurvey::addHistogram(latency.histogram, own);
            latency.cpus.push_back({cpu, samples, 0, 2e-6, 1.2e-5,
                                    static_cast<double>(cpu == 0 ? maxUs : 59) * 1e-6, own});
        }
        const std::uint64_t samples = rtsurvey::allSamples(latency.histogram);
        run.latency = latency;
        run.metrics = {{"latency_min_s", 2e-6},
                       {"latency_mean_s", 1.2e-5},
                       {"latency_p99_s", 4.5e-5},
                       {"latency_p999_s", 5.8e-5},
                       {"latency_max_s", static_cast<double>(maxUs) * 1e-6},
                       {"samples", static_cast<double>(samples)},
                       {"overflows", 0.0},
                       {"missed", 0.0}};
    }
    return run;
}

bool check(bool met, const char *what)
{
    if (!met) {
        std::printf("MISSED: %s\n", what);
    }
    return met;
}

int reportCost(const std::string &folder)
{
    const std::string base = folder + "/report_bench." + std::to_string(getpid());
    const std::string journal = base + ".json.journal";
    const std::string page = base + ".html";
    {
        std::ofstream out(journal, std::ios::binary);
        out << rtsurvey::journalHeader(soakStart(), nlohmann::json::object()).dump() << '\n';
        for (int r = 1; r <= kRuns; ++r) {
            for (const char *program : {"cyclemeter", "fifoprobe", "cyclictest"}) {
                const double at = 10.0 * r;
                const rtsurvey::RunTimes times{1797724800.0 + at, 1797724801.0 + at, at, at + 1};
                out << rtsurvey::journalRunLine(program, runOf(program, r), times).dump() << '\n';
            }
        }
    }
    const auto journalBytes = std::filesystem::file_size(journal);
    const Clock::time_point start = Clock::now();
    const ProcessResult r = runProcess({kPeakRss, kSurvey, "report", journal, "-o", page});
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    constexpr std::string_view kPrefix = "peak_rss_kb ";
    const auto at = r.err.rfind(kPrefix);
    const long rss = at == std::string::npos
                         ? -1
                         : std::strtol(r.err.c_str() + at + kPrefix.size(), nullptr, 10);
    std::error_code none;
    const auto pageBytes = std::filesystem::file_size(page, none);
    std::remove(journal.c_str());
    std::remove(page.c_str());
    std::printf("report of a journal of %d runs of each of 3 programs (%.1f MB): %.2f s (target "
                "%.1f s), peak RSS %.1f MB (target 200 MB), page %.2f MB, exit status %d\n",
                kRuns, static_cast<double>(journalBytes) / 1e6, seconds, kTargetSeconds,
                static_cast<double>(rss) / 1024, static_cast<double>(pageBytes) / 1e6,
                r.exitStatus);
    bool met = check(r.exitStatus == 0, "report ends with 0");
    met = check(seconds < kTargetSeconds, "report of a 24-hour soak under 2 s") && met;
    met = check(rss > 0 && static_cast<double>(rss) < kRssTargetKilobytes,
                "report's peak RSS (rtsurvey or gnuplot) under 200 MB") &&
          met;
    met = check(pageBytes > 0 && static_cast<double>(pageBytes) < kPageTargetBytes,
                "the page under 8 MB") &&
          met;
    return targetsVerdict(met);
}

} // namespace

int main(int argc, char **argv)
{
    const std::string folder = argc > 1 ? argv[1] : ".";
    return benchmarkMain("report_bench", [&folder]() { return reportCost(folder); });
}
