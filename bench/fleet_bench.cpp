// SPDX-License-Identifier: MIT
// rtsurvey fleet at scale: 1000 survey files of 100 repetitions of the three programs,
// generated here, read and tabulated in under 2 s of wall time and 200 MB of peak RSS.
#include "benchmain.h"
#include "descriptor.h"
#include "outputforms.h"
#include "process.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// With three programs in each survey, a fleet run reads 1000 * 3 * 100 = 300,000 runs.
constexpr int kFiles = 1000;
constexpr int kRepetitions = 100;
constexpr int kRounds = 3;
constexpr double kTargetSeconds = 2.0;
// In kilobytes, the unit Linux uses for ru_maxrss, so 200 MB is 204,800 here and the two compare
// directly.
constexpr long kTargetRssKb = 200L * 1024L;

// Wraps a value with the place it was read from, the shape that every entry of a survey's context
// has.
nlohmann::json item(nlohmann::json value, const char *source)
{
    return {{"value", std::move(value)}, {"source", source}};
}

// The machine description of one board. Every third index (0, 3, 6 and so on) gets a stock kernel
// and the others a PREEMPT_RT one, so the fleet is mixed: 334 stock boards and 666 real-time ones
// in 1000.
nlohmann::json context(int index)
{
    const bool rt = index % 3 != 0;
    char host[32];
    std::snprintf(host, sizeof host, "board-%04d", index);
    // The JSON library turns a braced list into an object when each element is a pair that starts
    // with a string, and into an array otherwise: {0, 1, 2, 3} is an array, {{"performance", 4}}
    // an object. The empty CPU list is spelled json::array() because empty braces would give null.
    // A stock kernel has null for realtime, not 0.
    return {
        {"host", item(host, "/proc/sys/kernel/hostname")},
        {"kernel_release",
         item(rt ? "6.1.0-29-rt-amd64" : "6.1.0-29-amd64", "/proc/sys/kernel/osrelease")},
        {"kernel_version",
         item(rt ? "#1 SMP PREEMPT_RT Debian 6.1.123-1" : "#1 SMP PREEMPT_DYNAMIC Debian 6.1.123-1",
              "/proc/sys/kernel/version")},
        {"preemption", item(rt ? "PREEMPT_RT" : "PREEMPT_DYNAMIC", "/proc/sys/kernel/version")},
        {"realtime",
         item(rt ? nlohmann::json(1) : nlohmann::json(nullptr), "/sys/kernel/realtime")},
        {"cpu_model", item("Intel Xeon Processor (Icelake)", "/proc/cpuinfo")},
        {"cpus_online", item({0, 1, 2, 3}, "/sys/devices/system/cpu/online")},
        {"isolated_cpus", item({3}, "/sys/devices/system/cpu/isolated")},
        {"nohz_full_cpus", item(nlohmann::json::array(), "/sys/devices/system/cpu/nohz_full")},
        {"smt_control", item("notsupported", "/sys/devices/system/cpu/smt/control")},
        {"smt_active", item(false, "/sys/devices/system/cpu/smt/active")},
        {"cpufreq_governors", item({{"performance", 4}}, "/sys/devices/system/cpu/cpu*/cpufreq")},
        {"clocksource_current",
         item("tsc", "/sys/devices/system/clocksource/clocksource0/current_clocksource")},
        {"sched_rt_runtime_us", item(-1, "/proc/sys/kernel/sched_rt_runtime_us")},
        {"pinned_cpu", item(3, "--cpu")},
        {"kernel_tsc_hz", item(2893202000.0, "/sys/devices/system/cpu/cpu0/tsc_freq_khz")},
    };
}

// Median, p99 and the rest, interpolating between the closest ranks.
nlohmann::json summary(std::vector<double> values, const char *unit)
{
    // The parameter is a copy, so the caller's values keep their run order. The minimum, the
    // maximum and the quantiles below all rely on this sort.
    std::sort(values.begin(), values.end());
    // With 100 values, p99 has rank 0.99 * 99 = 98.01, so it lies 1 % of the way from values[98]
    // to values[99]; the median has rank 49.5, halfway between values[49] and values[50]. The
    // min() keeps the upper index inside the vector when the lower one is already the last.
    const auto at = [&values](double fraction) {
        const double rank = fraction * static_cast<double>(values.size() - 1);
        const auto low = static_cast<std::size_t>(rank);
        const std::size_t high = std::min(low + 1, values.size() - 1);
        return values[low] + (values[high] - values[low]) * (rank - static_cast<double>(low));
    };
    double sum = 0;
    for (const double v : values) {
        sum += v;
    }
    const double mean = sum / static_cast<double>(values.size());
    double squares = 0;
    for (const double v : values) {
        squares += (v - mean) * (v - mean);
    }
    // The standard deviation is the sample one, divided by n - 1, so the function needs at least
    // two values; kRepetitions supplies 100.
    return {{"unit", unit},
            {"n", values.size()},
            {"min", values.front()},
            {"median", at(0.5)},
            {"p90", at(0.9)},
            {"p99", at(0.99)},
            {"max", values.back()},
            {"mean", mean},
            {"stddev", std::sqrt(squares / static_cast<double>(values.size() - 1))}};
}

// How to draw one metric. Values run from centre up to centre + spread, so centre is the low end
// of the range and not its middle; a spread of 0 gives a constant.
struct MetricShape {
    const char *name;
    const char *unit;
    double centre;
    double spread;
};

// Draws the runs of one program and summarises them from the same numbers, so the summary agrees
// with the runs listed. The generator is shared by the whole fleet and moves on with each draw:
// adding a metric or a repetition changes all the values drawn after it.
nlohmann::json program(const char *name, const std::vector<MetricShape> &metrics,
                       std::mt19937 &random)
{
    std::uniform_real_distribution<double> noise(0.0, 1.0);
    // One list per metric, in the order of metrics, collected across the repetitions for the
    // summaries.
    std::vector<std::vector<double>> values(metrics.size());
    nlohmann::json runs = nlohmann::json::array();
    for (int r = 1; r <= kRepetitions; ++r) {
        nlohmann::json runMetrics = nlohmann::json::object();
        for (std::size_t m = 0; m < metrics.size(); ++m) {
            const double value = metrics[m].centre + metrics[m].spread * noise(random);
            values[m].push_back(value);
            runMetrics[metrics[m].name] = value;
        }
        runs.push_back({{"repetition", r},
                        {"status", "ok"},
                        {"exit_code", 0},
                        {"signal", nullptr},
                        {"wall_s", 1.0 + noise(random)},
                        {"metrics", std::move(runMetrics)},
                        {"error", nullptr}});
    }
    nlohmann::json summaries = nlohmann::json::object();
    for (std::size_t m = 0; m < metrics.size(); ++m) {
        summaries[metrics[m].name] = summary(values[m], metrics[m].unit);
    }
    return {{"name", name},
            {"argument", nullptr},
            {"runs", std::move(runs)},
            {"summary", std::move(summaries)}};
}

nlohmann::json survey(int index, std::mt19937 &random)
{
    const std::vector<MetricShape> profiler{{"calibration_hz", "Hz", 2893200000.0, 10000.0},
                                            {"calibration_ppm", "ppm", -2.0, 4.0},
                                            {"cycles", "ticks", 1.2e8, 1e7},
                                            {"cpi", "ticks/instruction", 1.2, 0.1}};
    // Boards differ in their typical threaded time, in 17 steps from 0.3 ms to 1.9 ms. Board 5 has
    // 0.0008 s, so its runs fall between 0.8 and 1.0 ms.
    const double threaded = 0.0003 + 0.0001 * (index % 17);
    const std::vector<MetricShape> threads{{"threaded_s", "s", threaded, threaded / 4},
                                           {"sequential_s", "s", 0.00005, 0.00001},
                                           {"overflow_warnings", "count", 0.0, 0.0}};
    // The elements of a braced list are evaluated from left to right, so the three program() calls
    // draw from the generator in a fixed order; as plain function arguments they would have no
    // such guarantee. The extra braces around the warning make it an array holding one object.
    return {{"format", "rtsurvey"},
            {"format_version", 1},
            {"tool_version", "0.2.0"},
            {"command_line", {"rtsurvey", "-n", std::to_string(kRepetitions), "--json", "-"}},
            {"started", "2026-12-18T15:30:54Z"},
            {"finished", "2026-12-18T15:42:10Z"},
            {"context", context(index)},
            {"warnings",
             {{{"id", "hypervisor"},
               {"message", "the machine runs under a hypervisor"},
               {"evidence", {{"source", "/proc/cpuinfo"}, {"value", "hypervisor"}}}}}},
            {"programs",
             {program("cyclemeter", profiler, random), program("cyclemeter32", profiler, random),
              program("fifoprobe", threads, random)}}};
}

struct Round {
    double seconds = 0;
    long maxRssKb = 0;
    int status = -1;
};

// One run of `rtsurvey fleet DIR`, its table into a file, timed from its start to reaped.
Round runFleet(const fs::path &folder, const fs::path &table, const fs::path &json)
{
    // Each round writes to the same path, so O_TRUNC drops the table of the round before.
    const Descriptor out(open(table.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!out.isOpen()) {
        std::perror(table.c_str());
        std::exit(2);
    }
    StartOptions options;
    options.searchPath = false;
    options.streams = {-1, out.get(), -1};
    Round round;
    // The clock starts once the table is open and stops after reap() returns, so process start and
    // exit count but this setup does not.
    const auto start = std::chrono::steady_clock::now();
    rusage usage{};
    int status = 0;
    try {
        ChildProcess child =
            startChild({RTSURVEY_PATH, "fleet", folder.string(), "--json", json.string()}, options);
        status = child.reap(&usage);
    } catch (const std::runtime_error &e) {
        std::fprintf(stderr, "fleet_bench: %s\n", e.what());
        std::exit(2);
    }
    round.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    round.maxRssKb = usage.ru_maxrss;
    // A child ended by a signal has no exit status and gets -1, which run() counts as a failed
    // round.
    round.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return round;
}

// Generates the fleet, times the rounds, checks that the result is complete and only then judges
// the targets. Returns 0 or 1 for the verdict and 2 when there is nothing valid to judge.
int run()
{
    // mkdtemp replaces the six X characters in place, so the string must be writable, and root may
    // be taken from it only afterwards.
    std::string pattern = (fs::temp_directory_path() / "fleet_bench.XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        return 2;
    }
    const fs::path root = pattern;
    // The surveys have a folder of their own, with the fleet's outputs beside it, so that later
    // rounds are given the same 1000 files and not the results of earlier ones.
    const fs::path folder = root / "surveys";
    fs::create_directory(folder);

    // The same files on every run, so that runs compare.
    std::mt19937 random(20261218); // NOLINT(cert-msc32-c,cert-msc51-cpp)
    std::uintmax_t bytes = 0;
    for (int i = 0; i < kFiles; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "board-%04d.json", i);
        rtsurvey::OutputFile file((folder / name).string());
        const std::string text = rtsurvey::dumpJson(survey(i, random));
        bytes += text.size();
        file.write(text);
        file.commit();
    }
    std::printf("generated %d survey files of %d repetitions each, %.1f MB, in %s\n", kFiles,
                kRepetitions, static_cast<double>(bytes) / 1e6, folder.c_str());

    std::vector<Round> rounds;
    for (int r = 0; r < kRounds; ++r) {
        rounds.push_back(runFleet(folder, root / "fleet.txt", root / "fleet.json"));
        std::printf("round %d: %.3f s, peak RSS %.1f MB, exit %d\n", r + 1, rounds.back().seconds,
                    static_cast<double>(rounds.back().maxRssKb) / 1024.0, rounds.back().status);
    }

    // Stays null if the file is absent or does not parse; the is_object() test below then fails
    // first and the lookups are not reached.
    nlohmann::json fleet;
    try {
        std::ifstream in(root / "fleet.json");
        fleet = nlohmann::json::parse(in);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "fleet_bench: the fleet file does not read: %s\n", e.what());
    }
    // A fast run counts only if it did the work: 1000 rows, nothing listed as unreadable, and exit
    // status 0 in every round.
    const bool complete = fleet.is_object() && fleet["rows"].size() == kFiles &&
                          fleet["unreadable"].empty() &&
                          std::all_of(rounds.begin(), rounds.end(),
                                      [](const Round &round) { return round.status == 0; });
    // Removed before the check is acted on, so that both outcomes clean up.
    fs::remove_all(root);
    if (!complete) {
        std::fprintf(stderr, "fleet_bench: the fleet did not list every file\n");
        return 2;
    }

    std::vector<double> seconds;
    long maxRssKb = 0;
    for (const Round &round : rounds) {
        seconds.push_back(round.seconds);
        // Time is judged by the median, which one noisy round cannot move far, but memory by the
        // worst round.
        maxRssKb = std::max(maxRssKb, round.maxRssKb);
    }
    std::sort(seconds.begin(), seconds.end());
    // With three rounds this is seconds[1], the true middle; an even count would take the upper of
    // the two middle values.
    const double median = seconds[seconds.size() / 2];
    std::printf("fleet of %d files: median %.3f s (target under %.1f s), peak RSS %.1f MB "
                "(target under %ld MB)\n",
                kFiles, median, kTargetSeconds, static_cast<double>(maxRssKb) / 1024.0,
                kTargetRssKb / 1024);
    return targetsVerdict(median < kTargetSeconds && maxRssKb < kTargetRssKb);
}

} // namespace

// Exceptions that run() lets through, such as a filesystem error, end here as one line and status
// 2.
int main()
{
    return benchmarkMain("fleet_bench", run);
}
