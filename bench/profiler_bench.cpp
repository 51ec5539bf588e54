// SPDX-License-Identifier: MIT
// How clean the profiler's measurements are on this machine, measured through the
// built programs themselves:
// - the smallest timed run beside two back-to-back counter reads: what the
//   interval adds to the bare cost of reading the counter;
// - cycles per outer pass over three orders of magnitude of passes: the workload
//   runs every pass, so the cost grows linearly;
// - the one-second calibration beside the counter rate the kernel reports.
// The machine may be shared and noisy, so every figure is a minimum of many, and
// the sizes of the growth series are run in turn, round after round, so that a
// noisy stretch falls on all of them alike. Every run is tied to the processor the
// benchmark starts on: the programs themselves go where the system puts them, and
// processors differ in speed and load, and their counters need not agree.
//
// A processor that idles through the one-second sleep wakes up slow and speeds up
// only after milliseconds of work, so a short run would cost more per pass than a
// long one for reasons that have nothing to do with the program. A spinner at the
// lowest priority keeps that processor busy while the program sleeps; when the
// program wakes, it takes the processor over, and the spinner only runs again when
// the program is not runnable.

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sched.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "barrier.h"
#include "cycleclock.h"
#include "process.h"

namespace {

struct Report {
    std::uint64_t calibration = 0;
    std::uint64_t cycles = 0;
    std::uint64_t iterations = 0;
};

void stayOnThisProcessor()
{
    const int cpu = sched_getcpu();
    if (cpu < 0) {
        return;
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(static_cast<unsigned>(cpu), &set);
    if (sched_setaffinity(0, sizeof set, &set) == 0) {
        std::printf("All runs on processor %d\n\n", cpu);
    }
}

pid_t startSpinner()
{
    const pid_t pid = fork();
    if (pid == 0) {
        sched_param idle{};
        sched_setscheduler(0, SCHED_IDLE, &idle);
        for (;;) {
            clobberMemory();
        }
    }
    return pid;
}

void stopSpinner(pid_t pid)
{
    if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
}

bool runCyclemeter(const std::string &arg, Report &report)
{
    const ProcessResult r = runProcess({CYCLEMETER_PATH, arg});
    if (r.exitStatus != 0) {
        std::fprintf(stderr, "cyclemeter %s failed: status %d\n", arg.c_str(), r.exitStatus);
        return false;
    }
    static const std::regex cycleLine("^Cycle Count=([0-9]+)$");
    static const std::regex announce(
        "^Running Fibonacci\\([0-9]+\\) Test for ([0-9]+) iterations$");
    bool seenCalibration = false;
    for (const std::string &line : splitLines(r.out)) {
        std::smatch m;
        if (std::regex_match(line, m, announce)) {
            report.iterations = std::strtoull(m[1].str().c_str(), nullptr, 10);
        } else if (std::regex_match(line, m, cycleLine)) {
            const std::uint64_t n = std::strtoull(m[1].str().c_str(), nullptr, 10);
            if (!seenCalibration) {
                report.calibration = n;
                seenCalibration = true;
            } else {
                report.cycles = n;
            }
        }
    }
    return true;
}

std::uint64_t backToBackReads(int pairs)
{
    std::uint64_t best = UINT64_MAX;
    for (int i = 0; i < pairs; ++i) {
        const std::uint64_t a = readTSC();
        const std::uint64_t b = readTSC();
        best = std::min<std::uint64_t>(best, b - a);
    }
    return best;
}

// The counter rate the kernel found at boot, in MHz; the refined calibration when
// the kernel made one. 0 when nothing reports it.
double kernelCounterMHz(std::string &source)
{
    const ProcessResult log = runProcess({"dmesg"});
    double detected = 0.0;
    double refined = 0.0;
    for (const std::string &line : splitLines(log.out)) {
        const char *p = std::strstr(line.c_str(), "tsc: Refined TSC clocksource calibration: ");
        if (p != nullptr) {
            refined = std::atof(p + std::strlen("tsc: Refined TSC clocksource calibration: "));
        }
        p = std::strstr(line.c_str(), "tsc: Detected ");
        if (p != nullptr) {
            detected = std::atof(p + std::strlen("tsc: Detected "));
        }
    }
    if (refined > 0.0) {
        source = "kernel log, refined calibration";
        return refined;
    }
    if (detected > 0.0) {
        source = "kernel log, tsc: Detected";
        return detected;
    }
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    while (std::getline(cpuinfo, line)) {
        if (line.rfind("cpu MHz", 0) == 0) {
            source = "/proc/cpuinfo cpu MHz";
            return std::atof(line.c_str() + line.find(':') + 1);
        }
    }
    return 0.0;
}

// Instructions of a whole cyclemeter run as callgrind counts them, or 0 when
// valgrind is not there. Counted instructions do not depend on the machine's
// noise, so their growth with the number of passes shows the work itself.
std::uint64_t instructionsOfRun(const std::string &arg)
{
    char out[] = "/tmp/cyclemeter-callgrind-XXXXXX";
    const int fd = mkstemp(out);
    if (fd < 0) {
        return 0;
    }
    close(fd);
    const ProcessResult r =
        runProcess({"valgrind", "--tool=callgrind", std::string("--callgrind-out-file=") + out,
                    CYCLEMETER_PATH, arg});
    unlink(out);
    static const std::regex collected("Collected : ([0-9]+)");
    std::smatch m;
    if (r.exitStatus != 0 || !std::regex_search(r.err, m, collected)) {
        return 0;
    }
    return std::strtoull(m[1].str().c_str(), nullptr, 10);
}

// Exit statuses: a run that failed, and a run that measured but missed a target.
constexpr int kRunFailed = 1;
constexpr int kTargetMissed = 2;

// The verdict on one target; a missed one is counted, so that it sets the status.
const char *verdict(bool ok, int &missed)
{
    if (!ok) {
        ++missed;
    }
    return ok ? "ok" : "MISSED";
}

} // namespace

// A benchmark that meets an exception has nothing to report; it ends there.
int main() // NOLINT(bugprone-exception-escape)
{
    constexpr int kSmallRuns = 15;
    constexpr int kGrowthRounds = 7;
    constexpr int kPairs = 1000000;

    int missed = 0;

    stayOnThisProcessor();
    const pid_t spinner = startSpinner();
    std::vector<std::uint64_t> calibrations;

    std::uint64_t smallest = UINT64_MAX;
    for (int i = 0; i < kSmallRuns; ++i) {
        Report r;
        if (!runCyclemeter("1", r)) {
            stopSpinner(spinner);
            return kRunFailed;
        }
        smallest = std::min(smallest, r.cycles);
        calibrations.push_back(r.calibration);
    }
    const std::uint64_t pair = backToBackReads(kPairs);
    const double ratio = static_cast<double>(smallest) / static_cast<double>(pair);
    std::printf("Counter\n");
    std::printf("  two back-to-back reads, min of %d pairs      %8" PRIu64 " ticks\n", kPairs,
                pair);
    std::printf("  timed run of argument 1, min of %d runs       %8" PRIu64 " ticks\n", kSmallRuns,
                smallest);
    std::printf("  ratio                                        %8.2f  (target <= 1.2: %s)\n",
                ratio, verdict(ratio <= 1.2, missed));

    // 47k + 1 gives sequence length 1 and 47k + 1 passes.
    const std::uint64_t ks[] = {2128, 21277, 212766};
    Report best[3];
    for (Report &b : best) {
        b.cycles = UINT64_MAX;
    }
    for (int round = 0; round < kGrowthRounds; ++round) {
        for (int i = 0; i < 3; ++i) {
            Report r;
            if (!runCyclemeter(std::to_string(47 * ks[i] + 1), r)) {
                stopSpinner(spinner);
                return kRunFailed;
            }
            calibrations.push_back(r.calibration);
            if (r.cycles < best[i].cycles) {
                best[i] = r;
            }
        }
    }
    std::printf("\nGrowth with the number of passes (sequence length 1, min of %d runs each)\n",
                kGrowthRounds);
    std::printf("  %10s  %14s  %12s\n", "passes", "cycles", "cycles/pass");
    double lowest = INFINITY;
    double highest = 0.0;
    for (const Report &b : best) {
        const double perPass = static_cast<double>(b.cycles) / static_cast<double>(b.iterations);
        lowest = std::min(lowest, perPass);
        highest = std::max(highest, perPass);
        std::printf("  %10" PRIu64 "  %14" PRIu64 "  %12.3f\n", b.iterations, b.cycles, perPass);
    }
    stopSpinner(spinner);
    const double spread = (highest - lowest) / lowest * 100.0;
    std::printf("  spread of cycles/pass                        %7.1f %%  (target <= 20 %%: %s)\n",
                spread, verdict(spread <= 20.0, missed));

    // The same series in counted instructions: the difference between two sizes,
    // per pass of difference, is the loop's cost without the start-up.
    std::uint64_t counted[3] = {};
    for (int i = 0; i < 3; ++i) {
        counted[i] = instructionsOfRun(std::to_string(47 * ks[i] + 1));
    }
    if (counted[0] != 0 && counted[1] != 0 && counted[2] != 0) {
        std::printf("  instructions per added pass (callgrind): %.3f from 10^5 to 10^6, %.3f "
                    "from 10^6 to 10^7\n",
                    static_cast<double>(counted[1] - counted[0]) /
                        static_cast<double>(best[1].iterations - best[0].iterations),
                    static_cast<double>(counted[2] - counted[1]) /
                        static_cast<double>(best[2].iterations - best[1].iterations));
    } else {
        std::printf("  (install valgrind to count the instructions per pass)\n");
    }

    std::string source;
    const double kernel = kernelCounterMHz(source);
    std::sort(calibrations.begin(), calibrations.end());
    const double minRate = static_cast<double>(calibrations.front()) / 1e6;
    const double medianRate = static_cast<double>(calibrations[calibrations.size() / 2]) / 1e6;
    std::printf("\nCalibration against the one-second sleep (%zu runs)\n", calibrations.size());
    if (kernel > 0.0) {
        const double ppm = (minRate - kernel) / kernel * 1e6;
        std::printf("  counter rate reported (%s)  %12.3f MHz\n", source.c_str(), kernel);
        std::printf("  calibrated, min    %12.3f MHz  %+8.1f ppm  (target within 300 ppm: %s)\n",
                    minRate, ppm, verdict(std::fabs(ppm) <= 300.0, missed));
        std::printf("  calibrated, median %12.3f MHz  %+8.1f ppm\n", medianRate,
                    (medianRate - kernel) / kernel * 1e6);
    } else {
        std::printf("  nothing on this machine reports the counter rate\n");
        std::printf("  calibrated, min    %12.3f MHz\n", minRate);
    }
    if (missed > 0) {
        std::printf("\n%d target%s missed\n", missed, missed == 1 ? "" : "s");
        return kTargetMissed;
    }
    return 0;
}
