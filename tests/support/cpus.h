// SPDX-License-Identifier: MIT
// The CPUs a test may run on: tests that pin a run take one of them, not CPU 0, as a
// test may itself be tied to any CPUs (taskset).
#ifndef RTC_TESTS_CPUS_H
#define RTC_TESTS_CPUS_H

#include <sched.h>

#include <cstddef>
#include <vector>

// The CPUs this process may run on, ascending; none when the set cannot be read.
inline std::vector<int> allowedCpus()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cpus;
    if (sched_getaffinity(0, sizeof set, &set) != 0) {
        return cpus;
    }
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(static_cast<std::size_t>(cpu), &set)) {
            cpus.push_back(cpu);
        }
    }
    return cpus;
}

// The lowest CPU this process may run on, or 0 when the set cannot be read.
inline int firstAllowedCpu()
{
    const std::vector<int> cpus = allowedCpus();
    return cpus.empty() ? 0 : cpus.front();
}

#endif
