// SPDX-License-Identifier: MIT
// How the child-process runner waits: the voluntary context switches and the CPU
// time of the runner itself while a child sleeps half a second. A runner that polled
// with a short timeout would switch out hundreds of times; one that spun would use
// the CPU for most of the child's time. Exits 1 when a target is missed.

#include "process.h"

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int kRuns = 10;
constexpr double kSleepSeconds = 0.5;
constexpr double kSwitchesTarget = 20;   // per wait, median
constexpr double kCpuShareTarget = 0.25; // of the child's wall time, median

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

double cpuSeconds(const rusage &u)
{
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

} // namespace

// A failure to start a run ends the benchmark with the exception's message.
int main() // NOLINT(bugprone-exception-escape)
{
    std::vector<double> switches;
    std::vector<double> cpuShare;
    ProcessOptions options;
    options.timeoutSeconds = 20.0;
    for (int i = 0; i < kRuns; ++i) {
        rusage before{};
        rusage after{};
        getrusage(RUSAGE_SELF, &before);
        const ProcessResult r = runProcess({"sleep", std::to_string(kSleepSeconds)}, options);
        getrusage(RUSAGE_SELF, &after);
        if (r.exitStatus != 0) {
            std::fprintf(stderr, "runner_bench: sleep exit status %d: %s", r.exitStatus,
                         r.err.c_str());
            return 1;
        }
        switches.push_back(static_cast<double>(after.ru_nvcsw - before.ru_nvcsw));
        cpuShare.push_back((cpuSeconds(after) - cpuSeconds(before)) / r.wallSeconds);
    }
    const double medianSwitches = median(switches);
    const double medianShare = median(cpuShare);
    std::printf("runner waiting for a %.1f s child, %d runs: voluntary context switches median "
                "%.0f, max %.0f (target < %.0f); runner CPU time median %.2f %%, max %.2f %% of "
                "the child's wall time (target < %.0f %%)\n",
                kSleepSeconds, kRuns, medianSwitches,
                *std::max_element(switches.begin(), switches.end()), kSwitchesTarget,
                medianShare * 100, *std::max_element(cpuShare.begin(), cpuShare.end()) * 100,
                kCpuShareTarget * 100);
    bool met = true;
    if (medianSwitches >= kSwitchesTarget) {
        std::printf("missed target: the runner switches out while it waits\n");
        met = false;
    }
    if (medianShare >= kCpuShareTarget) {
        std::printf("missed target: the runner uses the CPU while it waits\n");
        met = false;
    }
    return met ? 0 : 1;
}
