// SPDX-License-Identifier: MIT
// What the machine did during a run, from the kernel's counters: how busy given CPUs
// were (/proc/stat), the context switches and interrupts (/proc/stat, /proc/interrupts,
// its NMI line) and the SMIs the processor counted (its MSR 0x34, where readable).
// The counters are read under a root folder, "/" for the machine, a fixture tree in tests.
#ifndef RTC_SURVEY_ACTIVITY_H
#define RTC_SURVEY_ACTIVITY_H

#include "model.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace rtsurvey {

// One CPU's time in clock ticks since boot: busy (all but idle and iowait), and in all.
struct CpuTicks {
    std::uint64_t busy = 0;
    std::uint64_t total = 0;
};

// The counters at one moment; each null where its file does not read.
struct MachineCounters {
    std::map<int, CpuTicks> cpus;                 // by CPU number, from /proc/stat's cpuN lines
    std::optional<std::uint64_t> contextSwitches; // /proc/stat's ctxt
    std::optional<std::uint64_t> interrupts;      // /proc/interrupts, every CPU's counts summed
    std::optional<std::uint64_t> nmis;            // its NMI line, summed over the CPUs
    std::optional<std::uint64_t> smis;            // MSR_SMI_COUNT summed over smiCpus
};

// Reads the counters under root ("/" for the machine); the SMI count from
// root/dev/cpu/N/msr for each CPU of smiCpus (none readable, or none given: null).
MachineCounters readMachineCounters(const std::string &root, const std::vector<int> &smiCpus = {});

// /proc/stat's text: its cpuN lines and ctxt.
void readProcStat(const std::string &text, MachineCounters &counters);
// /proc/interrupts' text: the sum of every counter (ERR and MIS, the kernel's own
// error counts, left out) and of the NMI line.
void readProcInterrupts(const std::string &text, MachineCounters &counters);
// The SMI count from one CPU's msr file (8 bytes at offset 0x34, of which the low 32
// bits count); null where it does not read.
std::optional<std::uint64_t> readSmiCount(const std::string &msrPath);

// What the run saw between two readings seconds apart; loadCpus: the load's CPUs
// (empty: no load, busy null).
RunActivity activityBetween(const MachineCounters &before, const MachineCounters &after,
                            double seconds, const std::vector<int> &loadCpus);

} // namespace rtsurvey

#endif
