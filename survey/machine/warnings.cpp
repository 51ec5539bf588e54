// SPDX-License-Identifier: MIT
// Judges the machine context: every warning's id and text in one table, then one
// judge a concern, each reading the items it needs from the context.
#include "warnings.h"

#include "contextitems.h"
#include "cpulist.h"
#include "terminaltext.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <string_view>
#include <utility>

namespace rtsurvey {

namespace {

using nlohmann::json;

// Every warning the judges give, in the order of the table below.
enum class Finding : std::size_t {
    // The values count up from 0 and serve as indexes into kWarningTexts, so a new one needs its
    // row at the same place there.
    NotPreemptRt,
    RtThrottling,
    NoCpufreqDriver,
    GovernorNotPerformance,
    GovernorUnknown,
    Hypervisor,
    SmtActive,
    NoIsolatedCpus,
    NotPinned,
    PinnedCpuNotIsolated,
    ClocksourceNotTsc,
    TscNotInvariant,
    KernelLogRestricted,
    DeepIdleStates,
    ThpAlways,
    SchedFifoNotPermitted,
    LoadStopped,
    // Given by Assessment::finish, once for all the items that the checks could not see.
    ContextUnknown,
    // From here on the findings come from the runs' own measurements, through assessRuns; the ones
    // above come from assessContext.
    LoadLight,
    LatencyMissed,
    SmiSeen,
};

// A warning's stable id and its message, where each {} takes the next of the values
// the judge gives.
struct WarningText {
    // Only tableInOrder reads this; look-ups go by the row's position.
    Finding finding;
    // Not unique to a finding: NoCpufreqDriver and GovernorUnknown share "governor-unknown", so
    // whoever filters by id gets both.
    std::string_view id;
    std::string_view message;
};

// The size is written out, so it must grow with Finding. A row left out leaves a zeroed last row,
// whose finding is 0 and not its index, and the static_assert below then stops the build.
constexpr std::array<WarningText, 21> kWarningTexts{{
    {Finding::NotPreemptRt, "not-preempt-rt",
     "The kernel is not PREEMPT_RT ({}): real-time tasks can wait behind kernel work; boot a "
     "PREEMPT_RT kernel"},
    {Finding::RtThrottling, "rt-throttling",
     "RT throttling is on ({}): a busy real-time task is stopped for the rest; set "
     "kernel.sched_rt_runtime_us=-1"},
    {Finding::NoCpufreqDriver, "governor-unknown",
     "No cpufreq driver: the frequency policy cannot be seen from this machine (the firmware or "
     "the host sets it); check it there, it is not known to be fine"},
    {Finding::GovernorNotPerformance, "governor-not-performance",
     "{}{} CPUs use a cpufreq governor other than performance ({}): the clock rate changes under "
     "load; set performance (cpupower frequency-set -g performance)"},
    {Finding::GovernorUnknown, "governor-unknown",
     "{}{} online CPUs show no cpufreq governor: their frequency policy cannot be seen; check it "
     "in the firmware"},
    {Finding::Hypervisor, "hypervisor",
     "This is a virtual machine: the host can stop it at any time, so its latencies say little "
     "about real hardware; measure on bare metal"},
    {Finding::SmtActive, "smt-active",
     "SMT is on: a sibling thread shares the core's pipeline and caches; boot with nosmt or "
     "write off to /sys/devices/system/cpu/smt/control"},
    {Finding::NoIsolatedCpus, "no-isolated-cpus",
     "No CPU is isolated: the scheduler puts other work on every CPU; boot with isolcpus=, "
     "nohz_full= and rcu_nocbs= for the real-time CPUs"},
    {Finding::NotPinned, "not-pinned",
     "The runs{} were not pinned to a CPU, so they could move between CPUs{}; survey with "
     "--cpu N, on an isolated CPU"},
    {Finding::PinnedCpuNotIsolated, "pinned-cpu-not-isolated",
     "The runs were pinned to CPU {}, which is not isolated ({} is): other tasks share it; pin "
     "to an isolated CPU"},
    {Finding::ClocksourceNotTsc, "clocksource-not-tsc",
     "The clock source is {}, not tsc: every clock read is slow; find why the kernel rejected "
     "the TSC, or boot with clocksource=tsc if it is reliable"},
    {Finding::TscNotInvariant, "tsc-not-invariant",
     "The TSC is not invariant (constant_tsc or nonstop_tsc missing): its rate changes with the "
     "clock or it stops in idle; do not time with it"},
    {Finding::KernelLogRestricted, "kernel-rate-unknown",
     "The kernel's TSC rate could not be read, so calibration_ppm is unknown: "
     "kernel.dmesg_restrict = 1 keeps the kernel log ({}) from users without CAP_SYSLOG; survey "
     "as root, or allow it with sysctl kernel.dmesg_restrict=0"},
    {Finding::DeepIdleStates, "deep-idle-states",
     "cpu0 may enter idle states other than polling ({}) and the command line sets no "
     "max_cstate: waking from them adds latency; boot with processor.max_cstate=1 "
     "(intel_idle.max_cstate=1) or disable the states"},
    {Finding::ThpAlways, "thp-always",
     "Transparent huge pages are always on: compaction and khugepaged can stall a real-time "
     "task; set madvise or never (transparent_hugepage=madvise)"},
    {Finding::SchedFifoNotPermitted, "sched-fifo-not-permitted",
     "{} may not select SCHED_FIFO, so {} not measured: run as root, raise the rtprio "
     "limit, or give {} cap_sys_nice+ep with setcap"},
    {Finding::LoadStopped, "load-stopped",
     "The load ended {}, before the survey did: the runs with load_running false were not made "
     "under it; see the load's log and survey again under a load that lasts"},
    {Finding::ContextUnknown, "context-unknown",
     "Some of the set-up could not be read, so it was not checked ({}): run the survey on the "
     "machine itself, as root, with /proc and /sys"},
    {Finding::LoadLight, "load-light",
     "{} of {} runs were made with the load's CPUs less than 90 % busy on average (the least "
     "{} %): those runs were not under the load asked for; give the load more work or fewer "
     "CPUs (see activity.load_cpu_busy)"},
    {Finding::LatencyMissed, "latency-missed",
     "{} of {} cyclictest runs missed more than 0.1 % of their wake-ups beyond the 50 ms a "
     "thread may lose to its start (at most {} %): its thread could not keep up with its "
     "interval; see the metric missed, lengthen --latency-interval or find what held the CPU"},
    {Finding::SmiSeen, "smi-seen",
     "{} runs saw system management interrupts ({} together): the firmware stopped every CPU "
     "for them; see activity.smis and the firmware's settings"},
}};

// Runs at compile time. Were two rows swapped, textOf would pair a finding with another one's id
// and message without any error at run time.
constexpr bool tableInOrder()
{
    for (std::size_t i = 0; i < kWarningTexts.size(); ++i) {
        if (static_cast<std::size_t>(kWarningTexts[i].finding) != i) {
            return false;
        }
    }
    return true;
}
static_assert(tableInOrder(), "kWarningTexts is in the order of Finding");

// An enumerator added at the end of Finding without a row passes the static_assert, which looks
// only at the rows there are; at() then throws std::out_of_range when that finding is given.
const WarningText &textOf(Finding finding)
{
    return kWarningTexts.at(static_cast<std::size_t>(finding));
}

// The message with each {} replaced by the next value (the values are not read again).
std::string filled(std::string_view message, std::initializer_list<std::string> values)
{
    std::string text;
    auto next = values.begin();
    while (true) {
        const auto slot = message.find("{}");
        // Slots and values are matched by position alone. Values left over are dropped, which lets
        // checkItem pass the item's value even to messages without a slot; slots left over stay in
        // the text as "{}".
        if (slot == std::string_view::npos || next == values.end()) {
            return text.append(message);
        }
        text.append(message.substr(0, slot)).append(*next++);
        // Drops the text already copied and the two characters of the slot. "{}{} CPUs" with "2"
        // and " of 8" becomes "2 of 8 CPUs": the second value brings its own leading space, so it
        // can also be empty.
        message.remove_prefix(slot + 2);
    }
}

// The item's value; null where the item is absent or unknown.
const json &valueOf(const Context &context, std::string_view name)
{
    // Static, so that a reference can be returned for an absent item as well. For a present item
    // the reference points into the context and lasts only as long as that entry does.
    static const json kNull;
    const auto found = context.find(std::string(name));
    return found == context.end() ? kNull : found->second.value;
}

std::string sourceOf(const Context &context, std::string_view name)
{
    const auto found = context.find(std::string(name));
    return found == context.end() ? std::string() : found->second.source;
}

// A value from the machine as part of a one-line message, safe for a terminal.
std::string oneLine(const json &value)
{
    // A string is taken bare, without JSON's quotes; anything else is dumped compactly on one
    // line. With the replace handler, bytes that are not UTF-8 become replacement characters,
    // where the default handler would throw.
    return terminalText(value.is_string()
                            ? value.get<std::string>()
                            : value.dump(-1, ' ', false, json::error_handler_t::replace));
}

// The judges' common ground: the context, the programs, the warnings given so far and
// the items a judge needed but could not see.
class Assessment {
public:
    // Keeps references only, so the context and the programs must outlive the Assessment.
    Assessment(const Context &context, const SurveyedPrograms &programs)
        : context_(context), programs_(programs)
    {
    }

    // The warning, its evidence the item's source and value.
    void warn(Finding finding, std::initializer_list<std::string> values,
              std::string_view evidenceItem)
    {
        // Copies the source and the value out of the context, so the warning does not depend on it
        // afterwards.
        warn(finding, values, sourceOf(context_, evidenceItem), valueOf(context_, evidenceItem));
    }
    // For evidence that is not a whole item, such as two flags picked out of the CPU's flags.
    void warn(Finding finding, std::initializer_list<std::string> values, std::string source,
              json value)
    {
        const WarningText &text = textOf(finding);
        warnings_.push_back({std::string(text.id), filled(text.message, values), std::move(source),
                             std::move(value)});
    }
    // Notes an item a check needed but could not see.
    void unknown(std::string_view name) { unknown_.emplace_back(name); }
    // The check of one item that is its own evidence: unknown when it has no value,
    // else the warning, its message given the value, when the value hurts.
    void checkItem(std::string_view name, const std::function<bool(const json &)> &hurts,
                   Finding finding)
    {
        // An absent item and one whose value is null are treated alike here, so the predicate is
        // not called with null and need not allow for it.
        const json &found = value(name);
        if (found.is_null()) {
            unknown(name);
        } else if (hurts(found)) {
            warn(finding, {oneLine(found)}, name);
        }
    }

    const json &value(std::string_view name) const { return valueOf(context_, name); }
    std::string source(std::string_view name) const { return sourceOf(context_, name); }
    // Tells an absent item from one that is present but null, which value() cannot. checkPinning
    // and checkKernelRate depend on the difference.
    bool has(std::string_view name) const { return context_.count(std::string(name)) != 0; }
    const SurveyedPrograms &programs() const { return programs_; }

    // Call it last and once: it adds the context-unknown warning from the names gathered by then
    // and moves the warnings out.
    std::vector<Warning> finish()
    {
        if (!unknown_.empty()) {
            std::string names;
            std::string sources;
            for (const auto &name : unknown_) {
                names += (names.empty() ? "" : ", ") + name;
                sources += (sources.empty() ? "" : ", ") + sourceOf(context_, name);
            }
            warn(Finding::ContextUnknown, {names}, sources, json(unknown_));
        }
        // A member is not moved on return by itself as a local would be; without std::move the
        // vector would be copied.
        return std::move(warnings_);
    }

private:
    const Context &context_;
    const SurveyedPrograms &programs_;
    std::vector<Warning> warnings_;
    std::vector<std::string> unknown_;
};

void checkPreemption(Assessment &a)
{
    // Any value but exactly this string gives the warning, and the value is quoted in the message.
    a.checkItem(
        item::kPreemption, [](const json &model) { return model != "PREEMPT_RT"; },
        Finding::NotPreemptRt);
}

void checkThrottling(Assessment &a)
{
    const json &runtime = a.value(item::kSchedRtRuntimeUs);
    const json &period = a.value(item::kSchedRtPeriodUs);
    // Only the runtime is indispensable. Without the period the check still warns, but cannot tell
    // a budget that fills the whole period from a smaller one.
    if (!runtime.is_number_integer()) {
        a.unknown(item::kSchedRtRuntimeUs);
        return;
    }
    const auto us = runtime.get<std::int64_t>();
    // -1 is off; a budget as long as the period never throttles.
    if (us < 0 || (period.is_number_integer() && us >= period.get<std::int64_t>())) {
        return;
    }
    // A runtime of 950000 with a period of 1000000 reads "950000 us of every 1000000 us"; with the
    // period unknown it reads "950000 us per period".
    const std::string share = period.is_number_integer()
                                  ? std::to_string(us) + " us of every " + period.dump() + " us"
                                  : std::to_string(us) + " us per period";
    a.warn(Finding::RtThrottling, {share}, item::kSchedRtRuntimeUs);
}

void checkGovernors(Assessment &a)
{
    const json &governors = a.value(item::kCpufreqGovernors);
    const json &online = a.value(item::kCpusOnline);
    // No object here, null included, is a finding of its own and not an unknown item.
    if (!governors.is_object()) {
        a.warn(Finding::NoCpufreqDriver, {}, item::kCpufreqGovernors);
        return;
    }
    // The object maps each governor to its number of CPUs. With {"performance": 5, "powersave": 2}
    // and 8 CPUs online, counted is 7 and others is 2: one warning says "2 of 8 CPUs", the other
    // "1 of 8 online CPUs".
    std::int64_t counted = 0;
    std::int64_t others = 0;
    for (const auto &[governor, cpus] : governors.items()) {
        counted += cpus.get<std::int64_t>();
        others += governor == "performance" ? 0 : cpus.get<std::int64_t>();
    }
    // Left empty when the online CPUs are unknown; the first message then gives the bare count,
    // and the second check is skipped.
    const std::string ofAll =
        online.is_array() ? " of " + std::to_string(online.size()) : std::string();
    if (others > 0) {
        a.warn(Finding::GovernorNotPerformance, {std::to_string(others), ofAll, oneLine(governors)},
               item::kCpufreqGovernors);
    }
    if (online.is_array() && counted < static_cast<std::int64_t>(online.size())) {
        a.warn(Finding::GovernorUnknown,
               {std::to_string(static_cast<std::int64_t>(online.size()) - counted), ofAll},
               item::kCpufreqGovernors);
    }
}

void checkHypervisor(Assessment &a)
{
    const json &flags = a.value(item::kCpuFlags);
    // A missing flag counts as false. When the flags themselves are unknown nothing is noted here,
    // because checkTsc notes the item and it would otherwise be listed twice.
    if (flags.is_object() && flags.value("hypervisor", false)) {
        a.warn(Finding::Hypervisor, {}, a.source(item::kCpuFlags), json{{"hypervisor", true}});
    }
}

void checkTsc(Assessment &a)
{
    const json &flags = a.value(item::kCpuFlags);
    if (!flags.is_object()) {
        a.unknown(item::kCpuFlags); // the hypervisor check needs it too
        return;
    }
    const bool constant = flags.value("constant_tsc", false);
    const bool nonstop = flags.value("nonstop_tsc", false);
    // Either flag missing is enough. Both go into the evidence, so the reader sees which one it
    // was.
    if (!constant || !nonstop) {
        a.warn(Finding::TscNotInvariant, {}, a.source(item::kCpuFlags),
               json{{"constant_tsc", constant}, {"nonstop_tsc", nonstop}});
    }
}

// The kernel's counter rate, which calibration_ppm needs: unknown where the kernel
// log it is read from is closed to the survey. The survey's context has the rate's
// item; a context without it has no calibration to explain.
void checkKernelRate(Assessment &a)
{
    // The item must be there, be null, and the restriction must be exactly 1. A rate missing for
    // some other reason gets no warning here, since the advice about dmesg_restrict would not
    // help.
    if (a.has(item::kKernelTscHz) && a.value(item::kKernelTscHz).is_null() &&
        a.value(item::kDmesgRestrict) == 1) {
        a.warn(Finding::KernelLogRestricted, {a.source(item::kKernelTscHz)}, item::kDmesgRestrict);
    }
}

void checkSmt(Assessment &a)
{
    a.checkItem(
        item::kSmtActive, [](const json &active) { return active == true; }, Finding::SmtActive);
}

// Whether the runs were pinned, and to an isolated CPU. The survey adds pinned_cpu
// (null when the runs were not pinned); a context read without a survey has no such
// item and no pinning to judge.
void checkPinning(Assessment &a, const json &isolated)
{
    if (!a.has(item::kPinnedCpu)) {
        return;
    }
    const json &pinned = a.value(item::kPinnedCpu);
    // Null means the survey ran without pinning. The programs are then split into those that tie
    // their own threads to CPUs and those that can move, and only the latter are a reason to warn.
    if (pinned.is_null()) {
        // The programs that tie their threads to CPUs themselves stayed put.
        const SurveyedPrograms &programs = a.programs();
        std::vector<std::string_view> own;
        std::vector<std::string_view> movable;
        for (const std::string &name : programs.surveyed) {
            const auto &pinning = programs.pinningOwnThreads;
            if (std::find(pinning.begin(), pinning.end(), name) != pinning.end()) {
                own.push_back(name);
            } else {
                movable.push_back(name);
            }
        }
        // With no self-pinning program the message speaks of all the runs and both slots stay
        // empty.
        if (own.empty()) {
            a.warn(Finding::NotPinned, {"", ""}, item::kPinnedCpu);
        } else if (!movable.empty()) {
            // With A movable and B pinning its own threads, this reads "The runs of A were not
            // pinned to a CPU, so they could move between CPUs (B ties each of its threads to a
            // CPU itself)". When no program is movable, there is no warning.
            a.warn(Finding::NotPinned,
                   {" of " + joined(movable, ", "),
                    " (" + joined(own, ", ") +
                        (own.size() == 1 ? " ties each of its threads to a CPU itself)"
                                         : " tie each of their threads to a CPU themselves)")},
                   item::kPinnedCpu);
        }
    } else if (isolated.is_array() &&
               std::find(isolated.begin(), isolated.end(), pinned) == isolated.end()) {
        // With an empty list cpusText gives "none", so the message reads "not isolated (none is)",
        // next to the no-isolated-cpus warning from checkIsolation. An unreadable list skips this
        // branch; checkIsolation has noted it already.
        a.warn(Finding::PinnedCpuNotIsolated,
               {oneLine(pinned), cpusText(isolated.get<std::vector<int>>())}, item::kIsolatedCpus);
    }
}

void checkIsolation(Assessment &a)
{
    const json &isolated = a.value(item::kIsolatedCpus);
    if (!isolated.is_array()) {
        a.unknown(item::kIsolatedCpus);
    } else if (isolated.empty()) {
        a.warn(Finding::NoIsolatedCpus, {}, item::kIsolatedCpus);
    }
    // Called even when the isolated CPUs are unknown or none, because runs that were not pinned
    // are judged without that list.
    checkPinning(a, isolated);
}

void checkClocksource(Assessment &a)
{
    a.checkItem(
        item::kClocksourceCurrent, [](const json &current) { return current != "tsc"; },
        Finding::ClocksourceNotTsc);
}

// The names of cpu0's idle states that are enabled and deeper than polling.
json deepIdleStates(const json &states)
{
    json deep = json::array();
    for (const auto &state : states) {
        // Missing fields lean towards reporting: a state without "disabled" counts as enabled, and
        // one without a name counts as deeper than polling and is listed as null.
        if (state.value("name", json()) != "POLL" && state.value("disabled", json()) != true) {
            deep.push_back(state.value("name", json()));
        }
    }
    return deep;
}

void checkIdle(Assessment &a)
{
    const json &cmdline = a.value(item::kKernelCmdline);
    const json &states = a.value(item::kCpuidleStates);
    // Any max_cstate counts as a limit, whatever its number. This comes before the states are
    // looked at, so a limited command line also keeps unreadable states from being noted as
    // unknown.
    if (cmdline.is_object() && (!cmdline.value("max_cstate", json()).is_null() ||
                                cmdline.value("idle", json()) == "poll")) {
        return; // limited on the command line
    }
    if (!states.is_array()) {
        // No cpuidle driver: the kernel's default idle (a halt) is used.
        if (a.value(item::kCpuidleDriver) != "none") {
            a.unknown(item::kCpuidleStates);
        }
        return;
    }
    const json deep = deepIdleStates(states);
    if (deep.empty()) {
        return;
    }
    // Asked only now, because the command line matters only once there are deep states to limit;
    // with polling alone an unreadable one is no gap.
    if (cmdline.is_null()) {
        a.unknown(item::kKernelCmdline);
        return;
    }
    // The evidence is the filtered list, not the item with all the states, so it matches the names
    // in the message.
    a.warn(Finding::DeepIdleStates, {oneLine(deep)}, std::string(source::kIdleStates), deep);
}

void checkHugePages(Assessment &a)
{
    a.checkItem(
        item::kTransparentHugepage, [](const json &mode) { return mode == "always"; },
        Finding::ThpAlways);
}

void checkSchedFifo(Assessment &a)
{
    // Every program refused is named; without the survey's word, the item is fifoprobe's.
    const std::vector<std::string> &refused = a.programs().refusedSchedFifo;
    // The names fill two slots, the subject and the setcap advice: with A and B refused it reads
    // "A and B may not select SCHED_FIFO, so they were not measured", and later "give A and B
    // cap_sys_nice+ep".
    if (!refused.empty()) {
        const std::string names =
            joined(std::vector<std::string_view>(refused.begin(), refused.end()), " and ");
        a.warn(Finding::SchedFifoNotPermitted,
               {names, refused.size() == 1 ? "it was" : "they were", names},
               item::kSchedFifoPermitted);
    } else if (a.value(item::kSchedFifoPermitted) == false) {
        // Compared with false, not negated: a null value is not equal to false, so an unknown
        // permission gives no warning.
        a.warn(Finding::SchedFifoNotPermitted, {"fifoprobe", "it was", "fifoprobe"},
               item::kSchedFifoPermitted);
    }
}

// A load that ended before the survey did: the runs after it were not under load.
void checkLoad(Assessment &a)
{
    const json &load = a.value(item::kLoad);
    // No load object means there is no load to judge, and a load without "ran_to_end" is taken to
    // have lasted.
    if (!load.is_object() || load.value("ran_to_end", true)) {
        return;
    }
    std::string when = "before the survey did";
    if (const auto after = load.find("ended_after_s"); after != load.end() && after->is_number()) {
        char text[64];
        // One decimal: 12.34 gives "12.3 s after it started". The buffer's size bounds the write.
        std::snprintf(text, sizeof text, "%.1f s after it started", after->get<double>());
        when = text;
    }
    if (const auto how = load.find("ended"); how != load.end() && how->is_string()) {
        // The reason is optional and follows in brackets, as in "12.3 s after it started
        // (reason)".
        when += " (" + how->get<std::string>() + ")";
    }
    a.warn(Finding::LoadStopped, {when}, item::kLoad);
}

// A share as a percentage with one decimal, "87.5".
std::string percentText(double share)
{
    constexpr double kPercent = 100.0;
    std::array<char, 32> text{};
    // Rounding is for the text only; the limits are compared with the exact share. A share just
    // under a limit can therefore print as the limit itself: 0.8996 gives "90.0".
    std::snprintf(text.data(), text.size(), "%.1f", share * kPercent);
    return text.data();
}

// The counterpart of Assessment::warn for findings that rest on measurements: no context item
// stands behind them, so the source is the fixed text "the runs".
Warning runWarning(Finding finding, std::initializer_list<std::string> values, json evidence)
{
    const WarningText &text = textOf(finding);
    return {std::string(text.id), filled(text.message, values), "the runs", std::move(evidence)};
}

// The share of a latency run's wake-ups that its threads missed beyond what each may
// lose to its start (intervalUs: none, nothing is allowed). Each thread is due as many
// as the run's due over its threads, and judged apart, so that one thread's miss is not
// hidden by another's allowance.
std::optional<double> missedShare(const RunResult &run, std::optional<int> intervalUs)
{
    const auto missed = run.metrics.find("missed");
    // No share can be given without a value for missed and at least one CPU's samples; the
    // division by the number of threads below needs the latter.
    if (missed == run.metrics.end() || !missed->second || !run.latency ||
        run.latency->cpus.empty()) {
        return std::nullopt;
    }
    double samples = 0.0;
    for (const CpuLatency &cpu : run.latency->cpus) {
        samples += static_cast<double>(cpu.samples);
    }
    const double expected = samples + *missed->second;
    // Written as a negation so that NaN is refused along with zero and negative sums; expected is
    // the divisor at the end.
    if (!(expected > 0.0)) {
        return std::nullopt;
    }
    constexpr double kMicroseconds = 1e6;
    const double allowed =
        intervalUs && *intervalUs > 0
            ? std::floor(kLatencyStartAllowanceS * kMicroseconds / static_cast<double>(*intervalUs))
            : 0.0;
    const double duePerThread = expected / static_cast<double>(run.latency->cpus.size());
    double beyond = 0.0;
    for (const CpuLatency &cpu : run.latency->cpus) {
        // Two threads with 10000 and 9800 samples and 200 missed make 20000 expected, 10000 due
        // each. With 50 allowed the first adds 0 and the second 150, a share of 0.0075. The max
        // keeps a thread that is ahead from offsetting one that is behind.
        beyond += std::max(0.0, duePerThread - static_cast<double>(cpu.samples) - allowed);
    }
    return beyond / expected;
}

} // namespace

// Called once a run, adding to the totals that assessRuns judges. latencyIntervalUs must be set
// before the first latency run is added, or no start allowance is made for it.
void RunObservations::add(const RunResult &run)
{
    if (run.activity && run.activity->loadCpuBusy) {
        const double busy = *run.activity->loadCpuBusy;
        // Only runs with a measured load count, so the "of {} runs" in the message is not the
        // number of all runs.
        ++underLoad;
        loadLight += busy < kLoadBusyEnough ? 1U : 0U;
        // value_or(busy) makes the first run its own minimum. If any run was light, the minimum
        // belongs to a light one, so the message can quote it as such.
        leastBusy = std::min(leastBusy.value_or(busy), busy);
    }
    if (run.activity && run.activity->smis && *run.activity->smis > 0) {
        ++withSmis;
        smis += *run.activity->smis;
    }
    if (const std::optional<double> share = missedShare(run, latencyIntervalUs)) {
        ++latencyRuns;
        // Exactly at the limit is still accepted. latencyRuns grows for each run whose share could
        // be worked out, whether or not it missed too many.
        missedMany += *share > kMissedTooMany ? 1U : 0U;
        mostMissed = std::max(mostMissed.value_or(*share), *share);
    }
}

// Expects totals gathered through RunObservations::add. The optionals are dereferenced without a
// check because add sets leastBusy and mostMissed in the same step that raises loadLight and
// missedMany.
std::vector<Warning> assessRuns(const RunObservations &runs)
{
    std::vector<Warning> warnings;
    if (runs.loadLight > 0) {
        warnings.push_back(
            runWarning(Finding::LoadLight,
                       {std::to_string(runs.loadLight), std::to_string(runs.underLoad),
                        percentText(*runs.leastBusy)},
                       {{"runs_light", runs.loadLight}, {"least_busy", *runs.leastBusy}}));
    }
    if (runs.missedMany > 0) {
        warnings.push_back(
            runWarning(Finding::LatencyMissed,
                       {std::to_string(runs.missedMany), std::to_string(runs.latencyRuns),
                        percentText(*runs.mostMissed)},
                       {{"runs_missing", runs.missedMany}, {"most_missed", *runs.mostMissed}}));
    }
    if (runs.withSmis > 0) {
        // The first number counts the runs that saw an interrupt, the second adds up the
        // interrupts: two runs with 3 and 4 give "2 runs" and "7 together".
        warnings.push_back(runWarning(Finding::SmiSeen,
                                      {std::to_string(runs.withSmis), std::to_string(runs.smis)},
                                      {{"runs_with_smis", runs.withSmis}, {"smis", runs.smis}}));
    }
    return warnings;
}

// The order of the checks is the order of the warnings in the result, with context-unknown at the
// end. The checks share nothing but the Assessment, and finish must follow them all so that no
// noted item is lost.
std::vector<Warning> assessContext(const Context &context, const SurveyedPrograms &programs)
{
    Assessment a(context, programs);
    checkPreemption(a);
    checkThrottling(a);
    checkGovernors(a);
    checkHypervisor(a);
    checkSmt(a);
    checkIsolation(a);
    checkClocksource(a);
    checkTsc(a);
    checkKernelRate(a);
    checkIdle(a);
    checkHugePages(a);
    checkSchedFifo(a);
    checkLoad(a);
    return a.finish();
}

} // namespace rtsurvey
