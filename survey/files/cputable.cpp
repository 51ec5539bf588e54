// SPDX-License-Identifier: MIT
// The per-CPU latency table: each CPU's figures over the runs, one row a CPU.
#include "cputable.h"

#include "cpulatency.h"
#include "histogram.h"
#include "intervaltext.h"
#include "outputforms.h"
#include "tally.h"

namespace rtsurvey {

namespace {

// A metric that findMetric does not know for this program falls back to µs with one decimal, so a
// caller always gets something to format with. The fallback is static because a reference to it is
// returned.
const MetricInfo &metric(std::string_view program, std::string_view name)
{
    const MetricInfo *info = findMetric(program, name);
    static const MetricInfo kMicroseconds{"", "s", "µs", 1e6, 1, Better::Lower, "wake-up latency"};
    return info != nullptr ? *info : kMicroseconds;
}

} // namespace

std::vector<std::vector<std::string>> cpuLatencyRows(const ProgramSurvey &program)
{
    const std::vector<CpuLatency> cpus = cpuLatencies(program);
    // Return before the heading is added: cpuLatencyTable takes empty rows to mean there is no
    // table.
    if (cpus.empty()) {
        return {};
    }
    const MetricInfo &minInfo = metric(program.name, "latency_min_s");
    const MetricInfo &meanInfo = metric(program.name, "latency_mean_s");
    const MetricInfo &p999Info = metric(program.name, "latency_p999_s");
    const MetricInfo &maxInfo = metric(program.name, "latency_max_s");
    std::vector<std::vector<std::string>> rows{
        {"CPU", "samples", "min µs", "mean µs", "p99.9 µs", "max µs", "overflows"}};
    for (const CpuLatency &cpu : cpus) {
        // A CPU without samples has no latencies to show, so shown hands formatNumber no value for
        // its minimum, mean and maximum; its counts are still written.
        const bool measured = cpu.samples > 0;
        const auto shown = [measured](double seconds, const MetricInfo &info) {
            return formatNumber(measured ? inDisplayUnit(seconds, info) : std::nullopt,
                                info.decimals);
        };
        // From the CPU's own histogram, where its runs kept it; not known where it fell
        // among the overflows.
        std::optional<double> p999;
        std::optional<PartialInterval> p999Ci;
        // Both stay empty for an unmeasured CPU or one without its own histogram. The same
        // maximum, in µs, goes to both calls, so the percentile and its interval are worked out
        // against one upper end.
        if (measured && cpu.histogram) {
            const std::optional<double> maxUs = maxUsOfSeconds(cpu.maxS);
            p999 = histogramPercentileS(*cpu.histogram, 0.999, maxUs);
            p999Ci = histogramIntervalS(*cpu.histogram, 0.999, maxUs);
        }
        // p999 is tested here because the valueWithInterval overload for a PartialInterval writes
        // an interval or "[?]" even after a missing value; a bare "-" is wanted instead.
        rows.push_back({std::to_string(cpu.cpu), std::to_string(cpu.samples),
                        shown(cpu.minS, minInfo), shown(cpu.meanS, meanInfo),
                        p999 ? valueWithInterval(p999, p999Ci, p999Info) : "-",
                        shown(cpu.maxS, maxInfo), std::to_string(cpu.overflows)});
    }
    return rows;
}

std::string cpuLatencyNote(const ProgramSurvey &program)
{
    for (const CpuLatency &cpu : cpuLatencies(program)) {
        // A CPU without samples is passed over: its "-" comes from having measured nothing, which
        // this note would explain wrongly.
        if (cpu.samples > 0 && !cpu.histogram) {
            return "a CPU's p99.9 is not known where its runs kept one histogram of all their "
                   "CPUs (files written before each CPU's was kept)";
        }
    }
    return {};
}

std::string cpuLatencyTable(const ProgramSurvey &program)
{
    const std::vector<std::vector<std::string>> rows = cpuLatencyRows(program);
    if (rows.empty()) {
        return {};
    }
    // One alignment a column, counted from the heading row; front() relies on the return for empty
    // rows above.
    const std::vector<Align> align(rows.front().size(), Align::Right);
    const std::string note = cpuLatencyNote(program);
    return "per CPU:\n" + formatColumns(rows, align) + (note.empty() ? "" : note + "\n");
}

} // namespace rtsurvey
