// SPDX-License-Identifier: MIT
// The CPUs the survey's options name, checked before anything runs.
#include "cpuchecks.h"

#include "commands.h"
#include "cpulist.h"

#include <sched.h>

#include <filesystem>
#include <stdexcept>
#include <string>

namespace rtsurvey {

namespace {

// Checks a CPU number named by an option against the machine and the process's affinity, and packs
// the CPUs for the latency threads with their count and list text. The affinity is read before
// either check because both refusals quote the allowed set. A failure to read it becomes a
// UsageError naming the option and CPU.
cpu_set_t allowedFor(int cpu, const std::string &option)
{
    try {
        return allowedCpuSet();
    } catch (const std::runtime_error &e) {
        throw UsageError(option + " " + std::to_string(cpu) + ": " + e.what());
    }
}

} // namespace

void checkCpu(int cpu, const std::string &option)
{
    const cpu_set_t allowed = allowedFor(cpu, option);
    // The size test keeps numbers from CPU_SETSIZE up away from CPU_ISSET below. A negative one is
    // refused by the lookup: -1 asks for a folder cpu-1.
    const bool exists = cpu < CPU_SETSIZE && std::filesystem::exists("/sys/devices/system/cpu/cpu" +
                                                                     std::to_string(cpu));
    if (!exists) {
        throw UsageError(option + " " + std::to_string(cpu) + ": this machine has no CPU " +
                         std::to_string(cpu) + " (rtsurvey may use " + cpuSetText(allowed) + ")");
    }
    if (!CPU_ISSET(static_cast<std::size_t>(cpu), &allowed)) {
        throw UsageError(option + " " + std::to_string(cpu) + ": CPU " + std::to_string(cpu) +
                         " is not among those rtsurvey may run on (" + cpuSetText(allowed) + ")");
    }
}

LatencyCpus latencyCpus(std::optional<int> pinned)
{
    const cpu_set_t allowed = allowedCpuSet();
    return LatencyCpus{pinned, CPU_COUNT(&allowed), cpuSetText(allowed)};
}

LatencyCpus latencyCpus(const std::vector<int> &cpus)
{
    return LatencyCpus{std::nullopt, static_cast<int>(cpus.size()), formatCpuList(cpus)};
}

} // namespace rtsurvey
