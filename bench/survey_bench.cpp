// SPDX-License-Identifier: MIT
// What the survey costs: its wall time and the threaded phase it reports beside the
// same runs of fifoprobe made directly, in turn so that a noisy stretch of the
// machine falls on both alike, the survey's start-up cost (from copies of both
// programs, just written and read back after being dropped from the page cache), and
// its peak memory over a long survey.
// Needs the privilege to select SCHED_FIFO. Exits 1 when a target is missed.

#include "adapters.h"
#include "process.h"
#include "wholefile.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr int kRunsPerRound = 50;
constexpr int kRounds = 10;
constexpr double kWallRatioTarget = 1.05;
constexpr double kMedianTolerance = 0.05;
constexpr double kRssTargetKilobytes = 20.0 * 1024.0;
constexpr double kRssGrowthTarget = 1.5;

const std::string kSurvey = RTSURVEY_PATH;
const std::string kFifoprobe = FIFOPROBE_PATH;
const std::string kPeakRss = PEAK_RSS_PATH;

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

struct Batch {
    double wallSeconds = 0.0;
    std::vector<double> threaded;
    bool ok = true;
};

// One survey of kRunsPerRound fifoprobe runs: its wall time and its runs' phases.
Batch throughSurvey(const std::string &jsonPath)
{
    Batch batch;
    const ProcessResult r = runProcess({kSurvey, "-n", std::to_string(kRunsPerRound), "--programs",
                                        "fifoprobe", "--json", jsonPath, "-q"});
    batch.wallSeconds = r.wallSeconds;
    if (r.exitStatus != 0) {
        std::fprintf(stderr, "survey_bench: rtsurvey exit status %d: %s", r.exitStatus,
                     r.err.c_str());
        batch.ok = false;
        return batch;
    }
    const nlohmann::json file = nlohmann::json::parse(rtsurvey::readWholeFile(jsonPath));
    for (const nlohmann::json &run : file.at("programs").at(0).at("runs")) {
        batch.threaded.push_back(run.at("metrics").at("threaded_s").get<double>());
    }
    return batch;
}

// The same number of fifoprobe runs made directly, read by the survey's own reader.
Batch direct()
{
    Batch batch;
    // The whole batch, as the survey's is timed whole: the work between runs counts.
    const auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < kRunsPerRound; ++i) {
        const ProcessResult r = runProcess({kFifoprobe});
        const rtsurvey::ReportReading reading =
            rtsurvey::readReport("fifoprobe", r.out, std::nullopt);
        if (r.exitStatus != 0 || reading.error) {
            std::fprintf(stderr, "survey_bench: fifoprobe exit status %d: %s", r.exitStatus,
                         r.err.c_str());
            batch.ok = false;
            return batch;
        }
        batch.threaded.push_back(*reading.metrics.at("threaded_s"));
    }
    batch.wallSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return batch;
}

// Through the launcher: the survey's own peak would otherwise show this benchmark's
// whenever that is the larger (it was, at -n 500: 3.5 MB against the survey's 2.3).
long peakRssKilobytes(int repetitions, const std::string &jsonPath)
{
    const ProcessResult r = runProcess({kPeakRss, kSurvey, "-n", std::to_string(repetitions),
                                        "--programs", "fifoprobe", "--json", jsonPath, "-q"});
    constexpr std::string_view kPrefix = "peak_rss_kb ";
    const auto at = r.err.rfind(kPrefix);
    if (r.exitStatus != 0 || at == std::string::npos) {
        std::fprintf(stderr, "survey_bench: rtsurvey -n %d exit status %d: %s", repetitions,
                     r.exitStatus, r.err.c_str());
        return -1;
    }
    return std::strtol(r.err.c_str() + at + kPrefix.size(), nullptr, 10);
}

// --- start-up cost ---

constexpr int kStartUpPairs = 40;
constexpr double kStartUpTargetSeconds = 0.003;

// How the kernel holds a program's file changes its start by as much as the survey's
// own work does: a file written whole is held in large runs of pages, each mapped at
// once, where one written in small pieces (as the linker writes) or read back by
// page faults is held page by page (measured: 0.3 to 1.4 ms more for the survey,
// whose start maps some 500 pages of its file). So both programs are copied, and
// measured as a package's installation leaves them and as they are once dropped from
// the page cache and read back by their first runs (after a reboot, or memory
// pressure).
struct Programs {
    std::string survey;
    std::string fifoprobe;
};

// Written in pieces of 1 MiB, large enough for the kernel to hold the file in large
// runs of pages (as a package's installation writes it), small enough not to
// swell this benchmark's own memory.
bool writeCopy(const std::string &from, const std::string &to)
{
    constexpr std::size_t kPieceBytes = std::size_t{1} << 20;
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
    std::vector<char> piece(kPieceBytes);
    std::size_t copied = 0;
    bool ok = in >= 0 && out >= 0;
    while (ok) {
        const ssize_t n = ::read(in, piece.data(), piece.size());
        if (n <= 0) {
            ok = n == 0 && copied > 0;
            break;
        }
        const auto bytes = static_cast<std::size_t>(n);
        ok = ::write(out, piece.data(), bytes) == n;
        copied += bytes;
    }
    ok = (in < 0 || ::close(in) == 0) && ok;
    ok = (out < 0 || ::close(out) == 0) && ok;
    if (!ok) {
        std::fprintf(stderr, "survey_bench: cannot copy %s to %s\n", from.c_str(), to.c_str());
    }
    return ok;
}

// Out of the page cache: written back first, as only clean pages are dropped.
bool dropFromPageCache(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const bool dropped =
        fd >= 0 && ::fdatasync(fd) == 0 && ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) == 0;
    if (fd >= 0) {
        ::close(fd);
    }
    if (!dropped) {
        std::fprintf(stderr, "survey_bench: cannot drop %s from the page cache\n", path.c_str());
    }
    return dropped;
}

// What a survey of one run costs beyond that run: the median wall time of
// `rtsurvey -n 1 --programs fifoprobe` less that of one fifoprobe run, the two in turn
// (the survey finds the fifoprobe beside it), after a first pair that is not counted.
double startUpSeconds(const Programs &programs, const char *state)
{
    std::vector<double> survey;
    std::vector<double> plain;
    for (int i = 0; i <= kStartUpPairs; ++i) {
        // No file: writing one is the outputs' cost (its fsync alone can take longer).
        const ProcessResult s =
            runProcess({programs.survey, "-n", "1", "--programs", "fifoprobe", "-q"});
        const ProcessResult p = runProcess({programs.fifoprobe});
        if (s.exitStatus != 0 || p.exitStatus != 0) {
            std::fprintf(stderr, "survey_bench: start-up runs exit status %d and %d: %s%s",
                         s.exitStatus, p.exitStatus, s.err.c_str(), p.err.c_str());
            return -1.0;
        }
        if (i > 0) {
            survey.push_back(s.wallSeconds);
            plain.push_back(p.wallSeconds);
        }
    }
    const double cost = median(survey) - median(plain);
    std::printf("survey start-up cost, %s: -n 1 median %.2f ms, one fifoprobe run %.2f ms, "
                "cost %.2f ms (target <= %.0f ms)\n",
                state, median(survey) * 1e3, median(plain) * 1e3, cost * 1e3,
                kStartUpTargetSeconds * 1e3);
    return cost;
}

// The start-up cost in both states, each checked against the target; false when a
// run or a copy fails. The copies are removed however it ends.
bool measureStartUp(const std::string &folder, bool &met)
{
    const Programs copies{folder + "/rtsurvey", folder + "/fifoprobe"};
    const auto measure = [&copies, &met]() {
        if (!writeCopy(kSurvey, copies.survey) || !writeCopy(kFifoprobe, copies.fifoprobe)) {
            return false;
        }
        const double written = startUpSeconds(copies, "programs just written");
        if (written < -0.5 || !dropFromPageCache(copies.survey) ||
            !dropFromPageCache(copies.fifoprobe)) {
            return false;
        }
        const double readBack = startUpSeconds(copies, "programs read back");
        met = written <= kStartUpTargetSeconds && readBack <= kStartUpTargetSeconds;
        return readBack >= -0.5;
    };
    const bool measured = measure();
    std::remove(copies.survey.c_str());
    std::remove(copies.fifoprobe.c_str());
    return measured;
}

bool check(bool met, const char *what)
{
    if (!met) {
        std::printf("missed target: %s\n", what);
    }
    return met;
}

} // namespace

// A failure to start a run ends the benchmark with the exception's message.
// With --start-up, only the start-up cost is measured.
int main(int argc, char **argv) // NOLINT(bugprone-exception-escape)
{
    char folder[] = "/tmp/survey-bench-XXXXXX";
    if (mkdtemp(folder) == nullptr) {
        std::perror("survey_bench: mkdtemp");
        return 1;
    }
    const std::string jsonPath = std::string(folder) + "/survey.json";
    if (argc == 2 && std::string(argv[1]) == "--start-up") {
        bool startUpMet = false;
        const bool measured = measureStartUp(folder, startUpMet);
        std::remove(folder);
        return measured && check(startUpMet, "survey start-up cost") ? 0 : 1;
    }

    double surveyWall = 0.0;
    double directWall = 0.0;
    std::vector<double> roundRatios;
    std::vector<double> surveyThreaded;
    std::vector<double> directThreaded;
    for (int round = 0; round < kRounds; ++round) {
        // Each side goes first in every other round.
        const bool surveyFirst = round % 2 == 0;
        Batch first = surveyFirst ? throughSurvey(jsonPath) : direct();
        Batch second = surveyFirst ? direct() : throughSurvey(jsonPath);
        if (!first.ok || !second.ok) {
            return 1;
        }
        Batch &survey = surveyFirst ? first : second;
        Batch &plain = surveyFirst ? second : first;
        roundRatios.push_back(survey.wallSeconds / plain.wallSeconds);
        surveyWall += survey.wallSeconds;
        directWall += plain.wallSeconds;
        surveyThreaded.insert(surveyThreaded.end(), survey.threaded.begin(), survey.threaded.end());
        directThreaded.insert(directThreaded.end(), plain.threaded.begin(), plain.threaded.end());
    }
    // The median round: a noisy stretch of a shared machine spoils a round, not the figure.
    const double wallRatio = median(roundRatios);
    const double surveyMedian = median(surveyThreaded);
    const double directMedian = median(directThreaded);
    const double medianRatio = surveyMedian / directMedian;
    std::printf("survey overhead, %d rounds of %d fifoprobe runs each way\n", kRounds,
                kRunsPerRound);
    std::printf("  wall time: survey %.3f s, direct %.3f s in all; median round's ratio %.3f "
                "(target <= %.2f)\n",
                surveyWall, directWall, wallRatio, kWallRatioTarget);
    std::printf("  threaded phase median: survey %.1f us, direct %.1f us, ratio %.3f (target "
                "within %.0f%%)\n",
                surveyMedian * 1e6, directMedian * 1e6, medianRatio, kMedianTolerance * 100);

    bool startUpMet = false;
    if (!measureStartUp(folder, startUpMet)) {
        return 1;
    }

    const long small = peakRssKilobytes(500, jsonPath);
    const long large = peakRssKilobytes(5000, jsonPath);
    std::remove(jsonPath.c_str());
    std::remove(folder);
    if (small <= 0 || large <= 0) {
        return 1;
    }
    const double growth = static_cast<double>(large) / static_cast<double>(small);
    std::printf("survey peak RSS with --json: -n 500 %.1f MB, -n 5000 %.1f MB, ratio %.2f "
                "(targets <= %.0f MB, <= %.1fx)\n",
                static_cast<double>(small) / 1024, static_cast<double>(large) / 1024, growth,
                kRssTargetKilobytes / 1024, kRssGrowthTarget);

    bool met = check(wallRatio <= kWallRatioTarget, "survey wall time against direct runs");
    met = check(std::fabs(medianRatio - 1.0) <= kMedianTolerance,
                "threaded phase median through the survey against direct runs") &&
          met;
    met = check(static_cast<double>(large) <= kRssTargetKilobytes, "peak RSS of -n 5000") && met;
    met = check(growth <= kRssGrowthTarget, "peak RSS growth from -n 500 to -n 5000") && met;
    met = check(startUpMet, "survey start-up cost") && met;
    return met ? 0 : 1;
}
