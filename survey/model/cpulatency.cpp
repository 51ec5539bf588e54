// SPDX-License-Identifier: MIT
// Each CPU's wake-up latency over the runs, added up from the runs' threads.
#include "cpulatency.h"

#include "histogram.h"
#include "tally.h"

#include <algorithm>

namespace rtsurvey {

void addCpuLatency(std::map<int, CpuLatency> &byCpu, const CpuLatency &run,
                   const LatencyHistogram *histogram)
{
    const auto [found, first] = byCpu.try_emplace(run.cpu, CpuLatency{run.cpu, 0, 0, 0, 0, 0, {}});
    CpuLatency &total = found->second;
    total.overflows += run.overflows;
    // Known while every run of the CPU has kept it.
    if (first && histogram != nullptr) {
        total.histogram = *histogram;
    } else if (total.histogram && histogram != nullptr) {
        addHistogram(*total.histogram, *histogram);
    } else {
        total.histogram.reset();
    }
    if (run.samples == 0) {
        return;
    }
    if (total.samples == 0) {
        total.minS = run.minS;
        total.maxS = run.maxS;
    }
    const auto before = static_cast<double>(total.samples);
    const auto added = static_cast<double>(run.samples);
    total.samples += run.samples;
    total.minS = std::min(total.minS, run.minS);
    total.maxS = std::max(total.maxS, run.maxS);
    // Weighted by samples, kept within the extremes against rounding.
    total.meanS = std::clamp((total.meanS * before + run.meanS * added) / (before + added),
                             total.minS, total.maxS);
}

std::vector<CpuLatency> cpuLatencies(const ProgramSurvey &program)
{
    std::optional<RunTally> made;
    const RunTally &tally = tallyOf(program, made);
    std::vector<CpuLatency> cpus;
    for (const auto &[cpu, figures] : tally.cpus) {
        cpus.push_back(figures);
    }
    return cpus;
}

} // namespace rtsurvey
