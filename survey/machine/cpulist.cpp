// SPDX-License-Identifier: MIT
// Reads and writes the kernel's CPU-list syntax.
#include "cpulist.h"

#include "syserror.h"

#include <cerrno>

#include <algorithm>
#include <charconv>

namespace rtsurvey {

namespace {

// Far above any CPU count, so a garbled number cannot make a huge list.
constexpr int kMaxCpu = 1 << 16;

// The whole text must be one number. std::from_chars also accepts a minus sign, so "3--5", whose
// upper end is read from "-5", is refused by the check for a negative value.
std::optional<int> parseCpu(std::string_view text)
{
    int cpu = 0;
    const char *end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, cpu);
    if (text.empty() || ec != std::errc() || ptr != end || cpu < 0 || cpu > kMaxCpu) {
        return std::nullopt;
    }
    return cpu;
}

} // namespace

std::optional<std::vector<int>> parseCpuList(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t\n");
    if (first == std::string_view::npos) {
        return std::vector<int>{};
    }
    text = text.substr(first, text.find_last_not_of(" \t\n") - first + 1);

    std::vector<int> cpus;
    while (true) {
        const auto comma = text.find(',');
        const std::string_view element = text.substr(0, comma);
        const auto dash = element.find('-');
        const auto low = parseCpu(element.substr(0, dash));
        // An element without a dash is a range of one: "8" gives low and high both 8, and the loop
        // below adds it once.
        const auto high = dash == std::string_view::npos ? low : parseCpu(element.substr(dash + 1));
        if (!low || !high || *high < *low) {
            return std::nullopt;
        }
        for (int cpu = *low; cpu <= *high; ++cpu) {
            cpus.push_back(cpu);
        }
        if (comma == std::string_view::npos) {
            break;
        }
        // After a trailing comma the rest is empty, and the next round refuses it as an empty
        // element: "1," is nullopt, not {1}.
        text.remove_prefix(comma + 1);
    }
    // Elements may come in any order and overlap: "3,0-3" collects 3, 0, 1, 2, 3. std::unique
    // drops only neighbouring duplicates, so the sort has to come first.
    std::sort(cpus.begin(), cpus.end());
    cpus.erase(std::unique(cpus.begin(), cpus.end()), cpus.end());
    return cpus;
}

std::string formatCpuList(const std::vector<int> &cpus)
{
    std::string text;
    for (std::size_t i = 0; i < cpus.size(); ++i) {
        std::size_t last = i;
        // Extends the run while the next CPU is exactly one higher. A repeated or descending
        // number ends the run, so {1, 1} would give "1,1".
        while (last + 1 < cpus.size() && cpus[last + 1] == cpus[last] + 1) {
            ++last;
        }
        text += text.empty() ? "" : ",";
        text += std::to_string(cpus[i]);
        if (last > i) {
            text += "-" + std::to_string(cpus[last]);
        }
        // The loop's own ++i then steps to the first CPU after the run. A run of two is also
        // written as a range: {4, 5} gives "4-5".
        i = last;
    }
    return text;
}

std::string cpusText(const std::vector<int> &cpus)
{
    if (cpus.empty()) {
        return "none";
    }
    std::string text;
    for (const int cpu : cpus) {
        text += (text.empty() ? "" : ",") + std::to_string(cpu);
    }
    return text;
}

std::vector<int> cpusOf(const cpu_set_t &set)
{
    std::vector<int> cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(static_cast<std::size_t>(cpu), &set)) {
            cpus.push_back(cpu);
        }
    }
    return cpus;
}

std::string cpuSetText(const cpu_set_t &set)
{
    return formatCpuList(cpusOf(set));
}

cpu_set_t allowedCpuSet()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    // Pid 0 means the calling thread. The call fails with EINVAL when the kernel's CPU mask is
    // larger than cpu_set_t, and that ends in the throw too.
    if (sched_getaffinity(0, sizeof set, &set) != 0) {
        throwSystemError("sched_getaffinity", "", errno);
    }
    return set;
}

std::vector<int> allowedCpus()
{
    return cpusOf(allowedCpuSet());
}

} // namespace rtsurvey
