// SPDX-License-Identifier: MIT
// The registry of the machine context's items: each one's name, where it is read
// from and the shape its value has, shared by the context reader, the warnings and
// the survey-file reader, so that an item is named and described in one place.
#ifndef RTC_SURVEY_CONTEXTITEMS_H
#define RTC_SURVEY_CONTEXTITEMS_H

#include <array>
#include <string_view>

namespace rtsurvey {

// The items' names, as docs/survey-json.md lists them.
namespace item {
inline constexpr std::string_view kHost = "host";
inline constexpr std::string_view kKernelRelease = "kernel_release";
inline constexpr std::string_view kKernelVersion = "kernel_version";
inline constexpr std::string_view kPreemption = "preemption";
inline constexpr std::string_view kRealtime = "realtime";
inline constexpr std::string_view kCpuModel = "cpu_model";
inline constexpr std::string_view kCpusOnline = "cpus_online";
inline constexpr std::string_view kIsolatedCpus = "isolated_cpus";
inline constexpr std::string_view kNohzFullCpus = "nohz_full_cpus";
inline constexpr std::string_view kKernelCmdline = "kernel_cmdline";
inline constexpr std::string_view kSmtControl = "smt_control";
inline constexpr std::string_view kSmtActive = "smt_active";
inline constexpr std::string_view kCpufreqGovernors = "cpufreq_governors";
inline constexpr std::string_view kCpuidleDriver = "cpuidle_driver";
inline constexpr std::string_view kCpuidleGovernor = "cpuidle_governor";
inline constexpr std::string_view kCpuidleStates = "cpuidle_states";
inline constexpr std::string_view kClocksourceCurrent = "clocksource_current";
inline constexpr std::string_view kClocksourceAvailable = "clocksource_available";
inline constexpr std::string_view kCpuFlags = "cpu_flags";
inline constexpr std::string_view kSchedRtRuntimeUs = "sched_rt_runtime_us";
inline constexpr std::string_view kSchedRtPeriodUs = "sched_rt_period_us";
inline constexpr std::string_view kTransparentHugepage = "transparent_hugepage";
inline constexpr std::string_view kLockupWatchdog = "lockup_watchdog";
inline constexpr std::string_view kRlimitRtprio = "rlimit_rtprio";
inline constexpr std::string_view kDmesgRestrict = "dmesg_restrict";
inline constexpr std::string_view kSchedFifoPermitted = "sched_fifo_permitted";
inline constexpr std::string_view kPinnedCpu = "pinned_cpu";
inline constexpr std::string_view kLoad = "load";
inline constexpr std::string_view kKernelTscHz = "kernel_tsc_hz";
inline constexpr std::string_view kLatencyCpus = "latency_cpus";
inline constexpr std::string_view kLatencyPriority = "latency_priority";
inline constexpr std::string_view kLatencyPolicy = "latency_policy";
inline constexpr std::string_view kLatencyIntervalUs = "latency_interval_us";
inline constexpr std::string_view kLatencyDurationS = "latency_duration_s";
inline constexpr std::string_view kLatencyHistogramUs = "latency_histogram_us";
inline constexpr std::string_view kLatencyThreads = "latency_threads";
} // namespace item

// The items that say how cyclictest measured: two surveys that differ in one measured
// latency differently, so that compare's latency verdicts set unlike runs side by side.
inline constexpr std::array<std::string_view, 7> kLatencySettingItems{
    item::kLatencyIntervalUs, item::kLatencyDurationS, item::kLatencyHistogramUs,
    item::kLatencyThreads,    item::kLatencyCpus,      item::kLatencyPriority,
    item::kLatencyPolicy};

// The preemption models the preemption item may name.
inline constexpr std::array<std::string_view, 4> kPreemptionModels{"PREEMPT_RT", "PREEMPT_DYNAMIC",
                                                                   "PREEMPT", "none"};

// The shape of an item's value (when it is not null), as a survey file read back
// must have it.
enum class ItemShape {
    Text,        // a string
    Number,      // a finite number
    Boolean,     // true or false
    CpuList,     // an array of CPU numbers
    CpuNumber,   // one CPU number
    Preemption,  // one of kPreemptionModels
    TextList,    // an array of strings
    Settings,    // an object of strings or nulls (the command line's settings)
    Counts,      // an object of counts (CPUs by governor)
    Flags,       // an object of booleans
    IdleStates,  // an array of objects with a name and a disabled flag
    RtprioLimit, // an object {soft, hard}, each a number or "unlimited"
    Free,        // any value (its strings within the survey-file limits)
};

// Who puts the item in the context: the reader, from the machine, or the survey,
// from its runs and options.
enum class ItemOrigin {
    Machine,
    Survey,
};

struct ContextItemSpec {
    std::string_view name;
    // The live path or call the value comes from (its first one, where the reader
    // may look at others: see the alternates in source).
    std::string_view source;
    ItemShape shape;
    ItemOrigin origin;
};

// The live paths and calls the items come from.
namespace source {
inline constexpr std::string_view kHostname = "/proc/sys/kernel/hostname";
inline constexpr std::string_view kOsRelease = "/proc/sys/kernel/osrelease";
inline constexpr std::string_view kVersion = "/proc/sys/kernel/version";
inline constexpr std::string_view kRealtime = "/sys/kernel/realtime";
inline constexpr std::string_view kCpuinfo = "/proc/cpuinfo";
inline constexpr std::string_view kOnline = "/sys/devices/system/cpu/online";
inline constexpr std::string_view kIsolated = "/sys/devices/system/cpu/isolated";
inline constexpr std::string_view kNohzFull = "/sys/devices/system/cpu/nohz_full";
inline constexpr std::string_view kCmdline = "/proc/cmdline";
inline constexpr std::string_view kSmtControl = "/sys/devices/system/cpu/smt/control";
inline constexpr std::string_view kSmtActive = "/sys/devices/system/cpu/smt/active";
inline constexpr std::string_view kGovernors =
    "/sys/devices/system/cpu/cpu*/cpufreq/scaling_governor";
inline constexpr std::string_view kIdleDriver = "/sys/devices/system/cpu/cpuidle/current_driver";
inline constexpr std::string_view kIdleGovernorRo =
    "/sys/devices/system/cpu/cpuidle/current_governor_ro";
// Where current_governor_ro is not there.
inline constexpr std::string_view kIdleGovernor =
    "/sys/devices/system/cpu/cpuidle/current_governor";
inline constexpr std::string_view kIdleStates = "/sys/devices/system/cpu/cpu0/cpuidle";
inline constexpr std::string_view kClocksource =
    "/sys/devices/system/clocksource/clocksource0/current_clocksource";
inline constexpr std::string_view kClocksources =
    "/sys/devices/system/clocksource/clocksource0/available_clocksource";
inline constexpr std::string_view kRtRuntime = "/proc/sys/kernel/sched_rt_runtime_us";
inline constexpr std::string_view kRtPeriod = "/proc/sys/kernel/sched_rt_period_us";
inline constexpr std::string_view kThp = "/sys/kernel/mm/transparent_hugepage/enabled";
inline constexpr std::string_view kWatchdog = "/proc/sys/kernel/watchdog";
inline constexpr std::string_view kRtprio = "getrlimit(RLIMIT_RTPRIO)";
inline constexpr std::string_view kDmesgRestrict = "/proc/sys/kernel/dmesg_restrict";
inline constexpr std::string_view kFifoprobeRuns = "fifoprobe runs";
inline constexpr std::string_view kCpuOption = "--cpu";
inline constexpr std::string_view kLoadOptions = "--load, --load-command";
inline constexpr std::string_view kLatencyCpusOptions = "--latency-cpus, --cpu";
inline constexpr std::string_view kLatencyPriorityOption = "--latency-priority";
inline constexpr std::string_view kLatencyPolicyOption = "--latency-policy";
inline constexpr std::string_view kLatencyIntervalOption = "--latency-interval";
inline constexpr std::string_view kLatencyDurationOption = "--latency-duration";
inline constexpr std::string_view kLatencyHistogramOption = "--latency-histogram";
inline constexpr std::string_view kTscKhz = "/sys/devices/system/cpu/cpu0/tsc_freq_khz";
// The kernel's rate where tsc_freq_khz has none: its log, else its log buffer.
inline constexpr std::string_view kKmsg = "/dev/kmsg";
inline constexpr std::string_view kKlogctl = "klogctl(SYSLOG_ACTION_READ_ALL)";
} // namespace source

// Every item, in the order of docs/survey-json.md.
inline constexpr std::array<ContextItemSpec, 36> kContextItems{{
    {item::kHost, source::kHostname, ItemShape::Text, ItemOrigin::Machine},
    {item::kKernelRelease, source::kOsRelease, ItemShape::Text, ItemOrigin::Machine},
    {item::kKernelVersion, source::kVersion, ItemShape::Text, ItemOrigin::Machine},
    // Or source::kRealtime, when it says 1.
    {item::kPreemption, source::kVersion, ItemShape::Preemption, ItemOrigin::Machine},
    {item::kRealtime, source::kRealtime, ItemShape::Number, ItemOrigin::Machine},
    {item::kCpuModel, source::kCpuinfo, ItemShape::Text, ItemOrigin::Machine},
    {item::kCpusOnline, source::kOnline, ItemShape::CpuList, ItemOrigin::Machine},
    {item::kIsolatedCpus, source::kIsolated, ItemShape::CpuList, ItemOrigin::Machine},
    {item::kNohzFullCpus, source::kNohzFull, ItemShape::CpuList, ItemOrigin::Machine},
    {item::kKernelCmdline, source::kCmdline, ItemShape::Settings, ItemOrigin::Machine},
    {item::kSmtControl, source::kSmtControl, ItemShape::Text, ItemOrigin::Machine},
    {item::kSmtActive, source::kSmtActive, ItemShape::Boolean, ItemOrigin::Machine},
    {item::kCpufreqGovernors, source::kGovernors, ItemShape::Counts, ItemOrigin::Machine},
    {item::kCpuidleDriver, source::kIdleDriver, ItemShape::Text, ItemOrigin::Machine},
    {item::kCpuidleGovernor, source::kIdleGovernorRo, ItemShape::Text, ItemOrigin::Machine},
    {item::kCpuidleStates, source::kIdleStates, ItemShape::IdleStates, ItemOrigin::Machine},
    {item::kClocksourceCurrent, source::kClocksource, ItemShape::Text, ItemOrigin::Machine},
    {item::kClocksourceAvailable, source::kClocksources, ItemShape::TextList, ItemOrigin::Machine},
    {item::kCpuFlags, source::kCpuinfo, ItemShape::Flags, ItemOrigin::Machine},
    {item::kSchedRtRuntimeUs, source::kRtRuntime, ItemShape::Number, ItemOrigin::Machine},
    {item::kSchedRtPeriodUs, source::kRtPeriod, ItemShape::Number, ItemOrigin::Machine},
    {item::kTransparentHugepage, source::kThp, ItemShape::Text, ItemOrigin::Machine},
    {item::kLockupWatchdog, source::kWatchdog, ItemShape::Number, ItemOrigin::Machine},
    {item::kRlimitRtprio, source::kRtprio, ItemShape::RtprioLimit, ItemOrigin::Machine},
    {item::kDmesgRestrict, source::kDmesgRestrict, ItemShape::Number, ItemOrigin::Machine},
    {item::kSchedFifoPermitted, source::kFifoprobeRuns, ItemShape::Boolean, ItemOrigin::Survey},
    {item::kPinnedCpu, source::kCpuOption, ItemShape::CpuNumber, ItemOrigin::Survey},
    // Its source is the --load option used, where there is a load.
    {item::kLoad, source::kLoadOptions, ItemShape::Free, ItemOrigin::Survey},
    // Or source::kKmsg, or source::kKlogctl, where tsc_freq_khz has no rate.
    {item::kKernelTscHz, source::kTscKhz, ItemShape::Number, ItemOrigin::Machine},
    // How cyclictest's runs were made; null when it was not surveyed.
    {item::kLatencyCpus, source::kLatencyCpusOptions, ItemShape::CpuList, ItemOrigin::Survey},
    {item::kLatencyPriority, source::kLatencyPriorityOption, ItemShape::Number, ItemOrigin::Survey},
    {item::kLatencyPolicy, source::kLatencyPolicyOption, ItemShape::Text, ItemOrigin::Survey},
    {item::kLatencyIntervalUs, source::kLatencyIntervalOption, ItemShape::Number,
     ItemOrigin::Survey},
    {item::kLatencyDurationS, source::kLatencyDurationOption, ItemShape::Number,
     ItemOrigin::Survey},
    {item::kLatencyHistogramUs, source::kLatencyHistogramOption, ItemShape::Number,
     ItemOrigin::Survey},
    // One thread on each of the CPUs measured.
    {item::kLatencyThreads, source::kLatencyCpusOptions, ItemShape::Number, ItemOrigin::Survey},
}};

// The item of that name; null for a name the registry does not know (a file from a
// later survey may have one: it is kept as it is).
const ContextItemSpec *findContextItem(std::string_view name);

} // namespace rtsurvey

#endif
