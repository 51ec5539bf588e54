// SPDX-License-Identifier: MIT
// Reads the kernel's activity counters and takes the difference of two readings.
#include "activity.h"

#include "descriptor.h"
#include "wholefile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <sstream>
#include <string_view>

namespace rtsurvey {

namespace {

// Far above either file on a machine of thousands of CPUs.
constexpr std::size_t kCounterFileLimit = std::size_t{16} * 1024 * 1024;
// MSR_SMI_COUNT: SMIs since reset in its low 32 bits.
constexpr off_t kSmiCountMsr = 0x34;
constexpr std::uint64_t kSmiCountMask = 0xffffffffU;

// /proc/stat's cpuN line: user nice system idle iowait irq softirq steal (guest time is
// already in user and nice, so it is not added again).
void readCpuLine(std::string_view name, std::istringstream &fields, MachineCounters &counters)
{
    int cpu = 0;
    try {
        // The caller has checked that a digit follows "cpu", so the conversion can only throw for
        // a number too large for an int; such a line is skipped. "cpu12" gives 12.
        cpu = std::stoi(std::string(name.substr(3)));
    } catch (const std::exception &) {
        return;
    }
    constexpr int kFields = 8;
    constexpr int kIdle = 3;
    constexpr int kIowait = 4;
    CpuTicks ticks;
    // Idle and iowait go into the total only. The fields 10 0 5 80 5 0 0 0 give total 100 and busy
    // 15.
    for (int i = 0; i < kFields; ++i) {
        std::uint64_t value = 0;
        if (!(fields >> value)) {
            break; // an older kernel gives fewer fields
        }
        ticks.total += value;
        if (i != kIdle && i != kIowait) {
            ticks.busy += value;
        }
    }
    counters.cpus[cpu] = ticks;
}

} // namespace

void readProcStat(const std::string &text, MachineCounters &counters)
{
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string name;
        fields >> name;
        // The summary line "cpu" has no number after it and must not be stored as a CPU, hence the
        // length test, which also keeps name[3] in range.
        if (name.size() > 3 && name.compare(0, 3, "cpu") == 0 &&
            std::isdigit(static_cast<unsigned char>(name[3])) != 0) {
            readCpuLine(name, fields, counters);
        } else if (name == "ctxt") {
            std::uint64_t value = 0;
            if (fields >> value) {
                counters.contextSwitches = value;
            }
        }
    }
}

// The header names one column per CPU, so its word count tells how many numbers to take from each
// later row. Both results are assigned at the end: text without an NMI row sets nmis to null,
// while text without a header leaves the counters untouched.
void readProcInterrupts(const std::string &text, MachineCounters &counters)
{
    std::istringstream lines(text);
    std::string line;
    if (!std::getline(lines, line)) {
        return; // no header: nothing read
    }
    std::size_t cpus = 0;
    {
        std::istringstream header(line);
        for (std::string word; header >> word;) {
            ++cpus;
        }
    }
    std::uint64_t total = 0;
    std::optional<std::uint64_t> nmis;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string label;
        fields >> label;
        if (label == "ERR:" || label == "MIS:") {
            continue;
        }
        std::uint64_t sum = 0;
        std::uint64_t value = 0;
        // Stops at the CPU count because the description after the counts may itself start with a
        // number, and earlier where a row has fewer counts. With two CPUs, "9: 5 7 3 x" adds 12,
        // not 15.
        for (std::size_t i = 0; i < cpus && fields >> value; ++i) {
            sum += value;
        }
        total += sum;
        if (label == "NMI:") {
            nmis = sum;
        }
    }
    counters.interrupts = total;
    counters.nmis = nmis;
}

std::optional<std::uint64_t> readSmiCount(const std::string &msrPath)
{
    const Descriptor msr(open(msrPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (msr.get() < 0) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    // The offset selects the register, and a read shorter than its 8 bytes counts as a failure.
    if (pread(msr.get(), &value, sizeof value, kSmiCountMsr) !=
        static_cast<ssize_t>(sizeof value)) {
        return std::nullopt;
    }
    return value & kSmiCountMask;
}

MachineCounters readMachineCounters(const std::string &root, const std::vector<int> &smiCpus)
{
    // The paths below start with their own slash, so "/" becomes empty to avoid a double one.
    const std::string base = root == "/" ? std::string() : root;
    MachineCounters counters;
    if (const auto stat = readFileIfReadable(base + "/proc/stat", kCounterFileLimit)) {
        readProcStat(*stat, counters);
    }
    if (const auto interrupts = readFileIfReadable(base + "/proc/interrupts", kCounterFileLimit)) {
        readProcInterrupts(*interrupts, counters);
    }
    for (const int cpu : smiCpus) {
        const auto smis = readSmiCount(base + "/dev/cpu/" + std::to_string(cpu) + "/msr");
        if (!smis) {
            counters.smis.reset(); // one CPU unknown: the sum is not known
            break;
        }
        // The first CPU turns the null into a sum, so an empty smiCpus leaves it null rather than
        // 0.
        counters.smis = counters.smis.value_or(0) + *smis;
    }
    return counters;
}

namespace {

// A counter that went backwards gives null, since the unsigned subtraction would wrap to a huge
// number: 100 then 250 gives 150, 250 then 100 gives null.
std::optional<std::uint64_t> delta(const std::optional<std::uint64_t> &before,
                                   const std::optional<std::uint64_t> &after)
{
    if (!before || !after || *after < *before) {
        return std::nullopt;
    }
    return *after - *before;
}

std::optional<double> perSecond(const std::optional<std::uint64_t> &count, double seconds)
{
    // Written as a negation so that a NaN duration is refused along with zero and negative ones.
    if (!count || !(seconds > 0.0)) {
        return std::nullopt;
    }
    return static_cast<double>(*count) / seconds;
}

// Each load CPU's busy share of its own time, averaged; null when one is not in both.
std::optional<double> busyShare(const MachineCounters &before, const MachineCounters &after,
                                const std::vector<int> &cpus)
{
    if (cpus.empty()) {
        return std::nullopt;
    }
    double sum = 0.0;
    for (const int cpu : cpus) {
        const auto was = before.cpus.find(cpu);
        const auto is = after.cpus.find(cpu);
        // The total must have grown, or the division below would be by zero. One unusable CPU
        // voids the whole average instead of being left out of it.
        if (was == before.cpus.end() || is == after.cpus.end() ||
            is->second.total <= was->second.total || is->second.busy < was->second.busy) {
            return std::nullopt;
        }
        // Busy 15 to 65 while the total goes from 100 to 200 is 0.5; with a second CPU at 1.0 the
        // result is 0.75.
        sum += static_cast<double>(is->second.busy - was->second.busy) /
               static_cast<double>(is->second.total - was->second.total);
    }
    return sum / static_cast<double>(cpus.size());
}

} // namespace

// The earlier reading comes first; swapped, counters that moved would give null. A duration that
// is not positive voids only the rates, while the plain counts and the busy share remain.
RunActivity activityBetween(const MachineCounters &before, const MachineCounters &after,
                            double seconds, const std::vector<int> &loadCpus)
{
    RunActivity activity;
    activity.loadCpuBusy = busyShare(before, after, loadCpus);
    activity.contextSwitchesPerSecond =
        perSecond(delta(before.contextSwitches, after.contextSwitches), seconds);
    activity.interrupts = delta(before.interrupts, after.interrupts);
    activity.interruptsPerSecond = perSecond(activity.interrupts, seconds);
    activity.nmis = delta(before.nmis, after.nmis);
    activity.smis = delta(before.smis, after.smis);
    return activity;
}

} // namespace rtsurvey
