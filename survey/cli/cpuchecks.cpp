// SPDX-License-Identifier: MIT
// The CPUs the survey's options name, checked before anything runs.
#include "cpuchecks.h"

#include "commands.h"
#include "cpulist.h"

#include <sched.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace rtsurvey {

namespace {

std::string cpuSetText(const cpu_set_t &set)
{
    std::vector<int> cpus;
    for (int c = 0; c < CPU_SETSIZE; ++c) {
        if (CPU_ISSET(static_cast<std::size_t>(c), &set)) {
            cpus.push_back(c);
        }
    }
    return formatCpuList(cpus);
}

} // namespace

void checkCpu(int cpu)
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) {
        throw UsageError("--cpu " + std::to_string(cpu) +
                         ": sched_getaffinity failed: " + std::strerror(errno));
    }
    const bool exists = cpu < CPU_SETSIZE && std::filesystem::exists("/sys/devices/system/cpu/cpu" +
                                                                     std::to_string(cpu));
    if (!exists) {
        throw UsageError("--cpu " + std::to_string(cpu) + ": this machine has no CPU " +
                         std::to_string(cpu) + " (rtsurvey may use " + cpuSetText(allowed) + ")");
    }
    if (!CPU_ISSET(static_cast<std::size_t>(cpu), &allowed)) {
        throw UsageError("--cpu " + std::to_string(cpu) + ": CPU " + std::to_string(cpu) +
                         " is not among those rtsurvey may run on (" + cpuSetText(allowed) + ")");
    }
}

LatencyCpus latencyCpus(std::optional<int> pinned)
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) {
        throw std::runtime_error(std::string("sched_getaffinity: ") + std::strerror(errno));
    }
    return LatencyCpus{pinned, CPU_COUNT(&allowed), cpuSetText(allowed)};
}

} // namespace rtsurvey
