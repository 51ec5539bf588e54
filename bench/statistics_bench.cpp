// SPDX-License-Identifier: MIT
// What the intervals cost the survey's end and compare: the order-statistic intervals
// of the summaries (median, p90, p99) and the least values each needs over 100,000
// runs, the all-samples percentiles with their intervals of a histogram of 10^9
// samples (10,000 buckets and overflows), and the Hodges-Lehmann shift with its
// interval over 100,000 runs against 100,000. Prints the median of repeated rounds
// of each; exits 1 when the survey's end (the first two) or compare (the shift)
// takes 10 ms or more.

#include "benchmain.h"
#include "histogramquantiles.h"
#include "hodgeslehmann.h"
#include "orderstatistics.h"
#include "percentile.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <exception>
#include <functional>
#include <random>
#include <vector>

namespace {

constexpr std::size_t kRuns = 100000;
constexpr std::int64_t kBuckets = 10000;
constexpr std::uint64_t kSamples = 1000000000;
constexpr std::uint64_t kOverflows = 1200;
constexpr int kRounds = 21;
constexpr double kTargetSeconds = 10e-3;

// Latencies in seconds, as the runs' metrics are: log-normal about 20 µs, sorted.
std::vector<double> runValues(std::uint64_t seed, double scale)
{
    std::mt19937_64 random(seed);
    std::lognormal_distribution<double> latency(std::log(20e-6 * scale), 0.4);
    std::vector<double> values(kRuns);
    for (double &v : values) {
        v = std::round(latency(random) * 1e9) / 1e9; // whole nanoseconds: ties among them
    }
    std::sort(values.begin(), values.end());
    return values;
}

// 10^9 samples falling off exponentially over the buckets, less the overflows.
std::vector<rtsurvey::LatencyBucket> billionSamples()
{
    std::vector<rtsurvey::LatencyBucket> buckets;
    double weights = 0.0;
    for (std::int64_t us = 0; us < kBuckets; ++us) {
        weights += std::exp(-static_cast<double>(us) / 300.0);
    }
    std::uint64_t placed = 0;
    for (std::int64_t us = 0; us < kBuckets; ++us) {
        const auto count =
            static_cast<std::uint64_t>(static_cast<double>(kSamples - kOverflows) *
                                       std::exp(-static_cast<double>(us) / 300.0) / weights);
        buckets.emplace_back(us, count);
        placed += count;
    }
    buckets.front().second += kSamples - kOverflows - placed;
    return buckets;
}

double cpuNow()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The medians over rounds of the work's wall and CPU time, in seconds: on a busy
// machine the wall time has others' turns in it, the CPU time only its own.
struct Timing {
    double wall = 0.0;
    double cpu = 0.0;
};
Timing medianSeconds(const std::function<void()> &work)
{
    std::vector<double> wall;
    std::vector<double> cpu;
    for (int i = 0; i < kRounds; ++i) {
        const double cpuStart = cpuNow();
        const auto start = std::chrono::steady_clock::now();
        work();
        const auto end = std::chrono::steady_clock::now();
        cpu.push_back(cpuNow() - cpuStart);
        wall.push_back(std::chrono::duration<double>(end - start).count());
    }
    std::sort(wall.begin(), wall.end());
    std::sort(cpu.begin(), cpu.end());
    return {wall[wall.size() / 2], cpu[cpu.size() / 2]};
}

int run()
{
    const std::vector<double> baseline = runValues(1, 1.0);
    const std::vector<double> compared = runValues(2, 1.05);
    const std::vector<rtsurvey::LatencyBucket> buckets = billionSamples();

    double sink = 0.0; // every result is used, so that none is optimised away
    const Timing summaries = medianSeconds([&] {
        for (const double q : {0.5, 0.9, 0.99}) {
            sink += rtsurvey::percentile(baseline, q);
            if (const auto interval = rtsurvey::quantileInterval(baseline, q)) {
                sink += interval->high - interval->low;
            }
            sink += static_cast<double>(rtsurvey::leastSamplesForInterval(q).value_or(0));
        }
    });
    const Timing histogram = medianSeconds([&] {
        const rtsurvey::HistogramTails tails =
            rtsurvey::histogramTails(buckets, kOverflows, 20000.0);
        sink += tails.p9999.value.value_or(0.0) + static_cast<double>(tails.samples);
    });
    const Timing shift = medianSeconds([&] {
        if (const auto estimate = rtsurvey::hodgesLehmannShift(baseline, compared)) {
            sink += estimate->shift + (estimate->ci95 ? estimate->ci95->low : 0.0);
        }
    });
    const auto estimate = rtsurvey::hodgesLehmannShift(baseline, compared);
    const rtsurvey::HistogramTails tails = rtsurvey::histogramTails(buckets, kOverflows, 20000.0);

    std::printf("summary intervals (median, p90, p99) over %zu runs: %.3f ms (CPU %.3f ms)\n",
                kRuns, summaries.wall * 1e3, summaries.cpu * 1e3);
    std::printf("all-samples p99, p99.9, p99.99 with intervals, %llu samples in %lld buckets: "
                "%.3f ms (CPU %.3f ms; p99.99 %.0f µs [%.0f, %.0f])\n",
                static_cast<unsigned long long>(tails.samples), static_cast<long long>(kBuckets),
                histogram.wall * 1e3, histogram.cpu * 1e3, tails.p9999.value.value_or(NAN),
                tails.p9999.ci95 ? tails.p9999.ci95->low.value_or(NAN) : NAN,
                tails.p9999.ci95 ? tails.p9999.ci95->high.value_or(NAN) : NAN);
    std::printf("Hodges-Lehmann shift with its interval, %zu x %zu runs: %.3f ms (CPU %.3f ms; "
                "shift %+.3f µs [%+.3f, %+.3f])\n",
                kRuns, kRuns, shift.wall * 1e3, shift.cpu * 1e3,
                estimate ? estimate->shift * 1e6 : NAN,
                estimate && estimate->ci95 ? estimate->ci95->low * 1e6 : NAN,
                estimate && estimate->ci95 ? estimate->ci95->high * 1e6 : NAN);
    const double end = summaries.wall + histogram.wall;
    std::printf("added to the survey's end %.3f ms, to compare %.3f ms (target under %.0f ms "
                "each; medians of %d rounds)%s\n",
                end * 1e3, shift.wall * 1e3, kTargetSeconds * 1e3, kRounds, sink == 0.0 ? " " : "");
    return targetsVerdict(end < kTargetSeconds && shift.wall < kTargetSeconds);
}

} // namespace

int main()
{
    return benchmarkMain("statistics_bench", run);
}
