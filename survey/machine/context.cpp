// SPDX-License-Identifier: MIT
// Reads the machine context and derives the warnings.
#include "context.h"

#include "cpulist.h"
#include "kernellog.h"
#include "terminaltext.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace rtsurvey {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The live paths of the items (each source names one of these).
constexpr std::string_view kHostPath = "/proc/sys/kernel/hostname";
constexpr std::string_view kReleasePath = "/proc/sys/kernel/osrelease";
constexpr std::string_view kVersionPath = "/proc/sys/kernel/version";
constexpr std::string_view kRealtimePath = "/sys/kernel/realtime";
constexpr std::string_view kCpuinfoPath = "/proc/cpuinfo";
constexpr std::string_view kCpuPath = "/sys/devices/system/cpu";
constexpr std::string_view kOnlinePath = "/sys/devices/system/cpu/online";
constexpr std::string_view kIsolatedPath = "/sys/devices/system/cpu/isolated";
constexpr std::string_view kNohzFullPath = "/sys/devices/system/cpu/nohz_full";
constexpr std::string_view kCmdlinePath = "/proc/cmdline";
constexpr std::string_view kSmtControlPath = "/sys/devices/system/cpu/smt/control";
constexpr std::string_view kSmtActivePath = "/sys/devices/system/cpu/smt/active";
constexpr std::string_view kCpufreqPath = "/sys/devices/system/cpu/cpufreq";
constexpr std::string_view kCpu0CpufreqPath = "/sys/devices/system/cpu/cpu0/cpufreq";
constexpr std::string_view kGovernorsSource =
    "/sys/devices/system/cpu/cpu*/cpufreq/scaling_governor";
constexpr std::string_view kIdleDriverPath = "/sys/devices/system/cpu/cpuidle/current_driver";
constexpr std::string_view kIdleGovernorRoPath =
    "/sys/devices/system/cpu/cpuidle/current_governor_ro";
constexpr std::string_view kIdleGovernorPath = "/sys/devices/system/cpu/cpuidle/current_governor";
constexpr std::string_view kIdleStatesPath = "/sys/devices/system/cpu/cpu0/cpuidle";
constexpr std::string_view kClocksourcePath =
    "/sys/devices/system/clocksource/clocksource0/current_clocksource";
constexpr std::string_view kClocksourcesPath =
    "/sys/devices/system/clocksource/clocksource0/available_clocksource";
constexpr std::string_view kRtRuntimePath = "/proc/sys/kernel/sched_rt_runtime_us";
constexpr std::string_view kRtPeriodPath = "/proc/sys/kernel/sched_rt_period_us";
constexpr std::string_view kThpPath = "/sys/kernel/mm/transparent_hugepage/enabled";
constexpr std::string_view kWatchdogPath = "/proc/sys/kernel/watchdog";
constexpr std::string_view kRtprioSource = "getrlimit(RLIMIT_RTPRIO)";
constexpr std::string_view kTscKhzPath = "/sys/devices/system/cpu/cpu0/tsc_freq_khz";
constexpr std::string_view kKmsgPath = "/dev/kmsg";
constexpr std::string_view kKlogctlSource = "klogctl(SYSLOG_ACTION_READ_ALL)";

constexpr std::string_view kBlanks = " \t\r\n";
// Far above any file the context reads (a large machine's /proc/cpuinfo is under
// a megabyte), so that a strange file cannot fill the memory.
constexpr std::size_t kMaxFileSize = std::size_t{16} << 20;

std::string_view trim(std::string_view text)
{
    const auto first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

// Views into text, which must outlive them: the flags line alone has a hundred words.
std::vector<std::string_view> words(std::string_view text)
{
    std::vector<std::string_view> result;
    while (true) {
        const auto first = text.find_first_not_of(kBlanks);
        if (first == std::string_view::npos) {
            return result;
        }
        text.remove_prefix(first);
        const auto end = std::min(text.find_first_of(kBlanks), text.size());
        result.emplace_back(text.substr(0, end));
        text.remove_prefix(end);
    }
}

std::optional<std::int64_t> parseInteger(std::string_view text)
{
    text = trim(text);
    std::int64_t value = 0;
    const char *end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end) {
        return std::nullopt;
    }
    return value;
}

// The whole of a file, or nullopt when it is absent or cannot be read (EACCES,
// EISDIR for a folder where a file belongs, EIO from a driver, ...). O_NONBLOCK so
// that a FIFO in a strange tree cannot hang the survey.
// The file's text, or as much of it as enough() says is needed (the kernel makes
// some files as they are read, at a cost for each part).
std::optional<std::string> readFile(const std::string &path,
                                    bool (*enough)(std::string_view) = nullptr)
{
    // Read in small pieces where enough() may stop the reading early.
    constexpr std::size_t kPieceBytes = 256;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        return std::nullopt;
    }
    std::string text;
    std::array<char, 4096> buffer{};
    bool readable = true;
    while (true) {
        const ssize_t n =
            ::read(fd, buffer.data(), enough != nullptr ? kPieceBytes : buffer.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0 || text.size() > kMaxFileSize) {
            readable = n == 0;
            break;
        }
        text.append(buffer.data(), static_cast<std::size_t>(n));
        if (enough != nullptr && enough(text)) {
            break;
        }
    }
    ::close(fd);
    if (!readable) {
        return std::nullopt;
    }
    return text;
}

// The files of a context under its root, named by their live paths.
class Tree {
public:
    explicit Tree(fs::path root) : root_(std::move(root)) {}

    // As text, not as a std::filesystem path, which splits itself into its parts
    // when made: that took more instructions than the reads.
    std::string at(std::string_view live) const
    {
        const std::string &root = root_.native();
        const bool rootEndsInSlash = !root.empty() && root.back() == '/';
        return root + std::string(live.substr(
                          rootEndsInSlash && !live.empty() && live.front() == '/' ? 1 : 0));
    }
    std::optional<std::string> read(std::string_view live) const { return readFile(at(live)); }
    std::optional<std::string> readStart(std::string_view live,
                                         bool (*enough)(std::string_view)) const
    {
        return readFile(at(live), enough);
    }

    // The file's text without the blanks around it.
    std::optional<std::string> text(std::string_view live) const
    {
        auto content = read(live);
        if (!content) {
            return std::nullopt;
        }
        return std::string(trim(*content));
    }
    std::optional<std::int64_t> integer(std::string_view live) const
    {
        const auto content = read(live);
        return content ? parseInteger(*content) : std::nullopt;
    }

private:
    fs::path root_;
};

template <typename T> json orNull(const std::optional<T> &value)
{
    return value ? json(*value) : json(nullptr);
}

// 0 or 1 as a boolean; anything else is unknown.
json flag(const std::optional<std::int64_t> &value)
{
    if (!value || (*value != 0 && *value != 1)) {
        return nullptr;
    }
    return *value == 1;
}

json readCpuList(const Tree &tree, std::string_view live)
{
    const auto content = tree.read(live);
    return content ? orNull(parseCpuList(*content)) : json(nullptr);
}

// The value of the first "key : value" line of /proc/cpuinfo with that key.
std::optional<std::string> cpuinfoField(std::string_view cpuinfo, std::string_view key)
{
    std::string_view rest = cpuinfo;
    while (!rest.empty()) {
        const auto newline = std::min(rest.find('\n'), rest.size());
        const std::string_view line = rest.substr(0, newline);
        rest.remove_prefix(std::min(newline + 1, rest.size()));
        const auto colon = line.find(':');
        if (colon != std::string_view::npos && trim(line.substr(0, colon)) == key) {
            return std::string(trim(line.substr(colon + 1)));
        }
    }
    return std::nullopt;
}

// The items take their fields from the first CPU's record of /proc/cpuinfo (up to
// the first blank line) once its model name and flags lines are whole. Reading no
// further, in small pieces, spares the kernel making the other CPUs' records: each
// took 20 us here, and a read of 4 KiB made four.
bool firstCpuFieldsRead(std::string_view cpuinfo)
{
    const auto blank = cpuinfo.find("\n\n");
    std::string_view first =
        blank == std::string_view::npos ? cpuinfo : cpuinfo.substr(0, blank + 1);
    // Its whole lines only (none while the first has no end yet).
    const auto lastNewline = first.rfind('\n');
    first = first.substr(0, lastNewline == std::string_view::npos ? 0 : lastNewline + 1);
    return cpuinfoField(first, "model name") && cpuinfoField(first, "flags");
}

json cpuFlags(const std::optional<std::string> &cpuinfo)
{
    const auto flags = cpuinfo ? cpuinfoField(*cpuinfo, "flags") : std::nullopt;
    if (!flags) {
        return nullptr;
    }
    const auto present = words(*flags);
    json result = json::object();
    for (const char *name :
         {"constant_tsc", "nonstop_tsc", "tsc_known_freq", "tsc_reliable", "hypervisor"}) {
        result[name] = std::find(present.begin(), present.end(), name) != present.end();
    }
    return result;
}

// The preemption model and where it was seen: /sys/kernel/realtime = 1 (the
// real-time patch set's marker), else the version string's word for the model.
std::pair<json, std::string_view> preemption(const std::optional<std::int64_t> &realtime,
                                             const std::optional<std::string> &version)
{
    if (realtime == 1) {
        return {"PREEMPT_RT", kRealtimePath};
    }
    if (!version) {
        return {nullptr, kVersionPath};
    }
    const auto tokens = words(*version);
    const auto has = [&tokens](std::string_view word) {
        return std::find(tokens.begin(), tokens.end(), word) != tokens.end();
    };
    // Older real-time kernels wrote "PREEMPT RT" as two words.
    const auto preempt = std::find(tokens.begin(), tokens.end(), "PREEMPT");
    if (has("PREEMPT_RT") || (preempt != tokens.end() && std::next(preempt) != tokens.end() &&
                              *std::next(preempt) == "RT")) {
        return {"PREEMPT_RT", kVersionPath};
    }
    if (has("PREEMPT_DYNAMIC")) {
        return {"PREEMPT_DYNAMIC", kVersionPath};
    }
    return {has("PREEMPT") ? "PREEMPT" : "none", kVersionPath};
}

// The value of the last name=value parameter of the kernel command line (the one
// the kernel acts on), quotes removed; nullopt when it is not there. Words after
// "--" belong to init.
std::optional<std::string> kernelParameter(const std::vector<std::string_view> &parameters,
                                           std::string_view name)
{
    std::optional<std::string> value;
    for (const std::string_view word : parameters) {
        if (word == "--") {
            break;
        }
        if (word.size() > name.size() && word.substr(0, name.size()) == name &&
            word[name.size()] == '=') {
            std::string setting(word.substr(name.size() + 1));
            setting.erase(std::remove(setting.begin(), setting.end(), '"'), setting.end());
            value = setting;
        }
    }
    return value;
}

json kernelCmdline(const std::optional<std::string> &cmdline)
{
    if (!cmdline) {
        return nullptr;
    }
    const auto parameters = words(*cmdline);
    json result = json::object();
    for (const char *name : {"isolcpus", "nohz_full", "rcu_nocbs", "irqaffinity", "idle"}) {
        result[name] = orNull(kernelParameter(parameters, name));
    }
    auto maxCstate = kernelParameter(parameters, "intel_idle.max_cstate");
    if (!maxCstate) {
        maxCstate = kernelParameter(parameters, "processor.max_cstate");
    }
    result["max_cstate"] = orNull(maxCstate);
    return result;
}

// The number at the end of a name like "cpu12" or "state3" after prefix.
std::optional<std::int64_t> numberedEntry(std::string_view name, std::string_view prefix)
{
    if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix) {
        return std::nullopt;
    }
    const std::string_view digits = name.substr(prefix.size());
    if (digits.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    return parseInteger(digits);
}

// The numbers of the entries "<prefix>N" of a folder, ascending; nullopt when the
// folder cannot be listed. Listed with readdir: std::filesystem's iterator builds a
// path for each entry, which took more instructions than the listing.
std::optional<std::vector<std::int64_t>> numberedEntries(const std::string &folder,
                                                         std::string_view prefix)
{
    const std::unique_ptr<DIR, int (*)(DIR *)> listing(::opendir(folder.c_str()), &::closedir);
    if (!listing) {
        return std::nullopt;
    }
    std::vector<std::int64_t> numbers;
    while (const dirent *entry = ::readdir(listing.get())) {
        if (auto number = numberedEntry(entry->d_name, prefix)) {
            numbers.push_back(*number);
        }
    }
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

json cpufreqGovernors(const Tree &tree)
{
    // A CPU's cpufreq folder is a link to a policy folder in cpu/cpufreq: where that
    // folder holds no policy and cpu0 has no cpufreq folder, no CPU has a governor,
    // and the CPUs are neither listed (0.09 ms for 15 CPUs here) nor asked one by one
    // (a file each, on a machine of many CPUs).
    const auto policies = numberedEntries(tree.at(kCpufreqPath), "policy");
    if (policies && policies->empty() && ::access(tree.at(kCpu0CpufreqPath).c_str(), F_OK) != 0) {
        return nullptr;
    }
    const auto cpus = numberedEntries(tree.at(kCpuPath), "cpu");
    if (!cpus) {
        return nullptr;
    }
    json counts = json::object();
    for (const auto cpu : *cpus) {
        const std::string live =
            std::string(kCpuPath) + "/cpu" + std::to_string(cpu) + "/cpufreq/scaling_governor";
        if (const auto governor = tree.text(live)) {
            counts[*governor] = counts.value(*governor, 0) + 1;
        }
    }
    return counts.empty() ? json(nullptr) : counts;
}

// cpu0's idle states; null when any state's name or disable flag cannot be read
// (a state half-known is no ground for the idle check).
json cpuidleStates(const Tree &tree)
{
    const auto states = numberedEntries(tree.at(kIdleStatesPath), "state");
    if (!states) {
        return nullptr;
    }
    json result = json::array();
    for (const auto state : *states) {
        const std::string folder = std::string(kIdleStatesPath) + "/state" + std::to_string(state);
        const json name = orNull(tree.text(folder + "/name"));
        const json disabled = flag(tree.integer(folder + "/disable"));
        if (name.is_null() || disabled.is_null()) {
            return nullptr;
        }
        result.push_back({{"name", name},
                          {"disabled", disabled},
                          {"latency_us", orNull(tree.integer(folder + "/latency"))}});
    }
    return result;
}

json clocksources(const std::optional<std::string> &available)
{
    return available ? json(words(*available)) : json(nullptr);
}

// The bracketed word of "always [madvise] never".
json selectedMode(const std::optional<std::string> &modes)
{
    if (!modes) {
        return nullptr;
    }
    const auto open = modes->find('[');
    const auto close = modes->find(']', open);
    if (open == std::string::npos || close == std::string::npos) {
        return nullptr;
    }
    return modes->substr(open + 1, close - open - 1);
}

json rtprioLimit(bool live)
{
    rlimit limit{};
    if (!live || ::getrlimit(RLIMIT_RTPRIO, &limit) != 0) {
        return nullptr;
    }
    const auto amount = [](rlim_t value) {
        return value == RLIM_INFINITY ? json("unlimited") : json(value);
    };
    return {{"soft", amount(limit.rlim_cur)}, {"hard", amount(limit.rlim_max)}};
}

// Whether the kernel keeps the rate it detected at boot, never refining it: it knows
// the rate (the CPU flag tsc_known_freq, from the cpu_flags item) and is not told to
// measure it again.
bool keepsDetectedRate(const json &cpuFlags, const std::optional<std::string> &cmdline)
{
    if (!cpuFlags.is_object() || !cpuFlags.value("tsc_known_freq", false) || !cmdline) {
        return false;
    }
    const auto parameters = words(*cmdline);
    return std::find(parameters.begin(), parameters.end(), "tsc=recalibrate") == parameters.end();
}

// The kernel's counter rate and the place it came from (when unknown, the last
// place looked at). The log is read up to the line that settles the rate: on a
// machine whose kernel knows its rate that is the boot's 20th record or so, of some
// hundreds, and the reading takes a tenth of the time of the whole log's.
ContextItem readKernelTscHz(const Tree &tree, bool live, bool keepsDetected)
{
    const auto khz = tree.integer(kTscKhzPath);
    constexpr std::int64_t kHzPerKhz = 1000;
    if (khz && *khz > 0) {
        return {*khz * kHzPerKhz, std::string(kTscKhzPath)};
    }
    const std::string kmsg = tree.at(kKmsgPath);
    const auto log =
        readKmsg(kmsg, keepsDetected ? SettledBy::DetectedOrRefined : SettledBy::Refined);
    // A container may have no /dev/kmsg and still the right to read the log through
    // klogctl, whole. Where /dev/kmsg is refused, klogctl is as well.
    if (!log && live && ::access(kmsg.c_str(), F_OK) != 0 && errno == ENOENT) {
        const auto buffer = readKernelLogBuffer();
        return {buffer ? orNull(tscHzFromKernelLog(*buffer)) : json(nullptr),
                std::string(kKlogctlSource)};
    }
    return {log ? orNull(tscHzFromKernelLog(*log)) : json(nullptr), std::string(kKmsgPath)};
}

bool isLive(const fs::path &root)
{
    return root.lexically_normal() == "/";
}

// Every item, the counter rate last: where its reading of the log may stop depends on
// the CPU flags and the command line.
Context readItems(const Tree &tree, bool live)
{
    Context context;
    const auto put = [&context](std::string_view name, json value, std::string_view source) {
        context[std::string(name)] = ContextItem{std::move(value), std::string(source)};
    };
    const auto putText = [&](std::string_view name, std::string_view path) {
        put(name, orNull(tree.text(path)), path);
    };

    putText(item::kHost, kHostPath);
    putText(item::kKernelRelease, kReleasePath);
    const auto version = tree.text(kVersionPath);
    put(item::kKernelVersion, orNull(version), kVersionPath);
    const auto realtime = tree.integer(kRealtimePath);
    put("realtime", orNull(realtime), kRealtimePath);
    const auto [model, modelSource] = preemption(realtime, version);
    put(item::kPreemption, model, modelSource);

    const auto cpuinfo = tree.readStart(kCpuinfoPath, firstCpuFieldsRead);
    put(item::kCpuModel, orNull(cpuinfo ? cpuinfoField(*cpuinfo, "model name") : std::nullopt),
        kCpuinfoPath);
    const json flags = cpuFlags(cpuinfo);
    put("cpu_flags", flags, kCpuinfoPath);
    put("cpus_online", readCpuList(tree, kOnlinePath), kOnlinePath);
    put("isolated_cpus", readCpuList(tree, kIsolatedPath), kIsolatedPath);
    put("nohz_full_cpus", readCpuList(tree, kNohzFullPath), kNohzFullPath);
    const auto cmdline = tree.read(kCmdlinePath);
    put("kernel_cmdline", kernelCmdline(cmdline), kCmdlinePath);
    putText("smt_control", kSmtControlPath);
    put("smt_active", flag(tree.integer(kSmtActivePath)), kSmtActivePath);

    put("cpufreq_governors", cpufreqGovernors(tree), kGovernorsSource);
    putText("cpuidle_driver", kIdleDriverPath);
    if (const auto governor = tree.text(kIdleGovernorRoPath)) {
        put("cpuidle_governor", *governor, kIdleGovernorRoPath);
    } else {
        putText("cpuidle_governor", kIdleGovernorPath);
    }
    put("cpuidle_states", cpuidleStates(tree), kIdleStatesPath);
    putText("clocksource_current", kClocksourcePath);
    put("clocksource_available", clocksources(tree.read(kClocksourcesPath)), kClocksourcesPath);

    put("sched_rt_runtime_us", orNull(tree.integer(kRtRuntimePath)), kRtRuntimePath);
    put("sched_rt_period_us", orNull(tree.integer(kRtPeriodPath)), kRtPeriodPath);
    put("transparent_hugepage", selectedMode(tree.read(kThpPath)), kThpPath);
    put("lockup_watchdog", orNull(tree.integer(kWatchdogPath)), kWatchdogPath);
    put("rlimit_rtprio", rtprioLimit(live), kRtprioSource);
    context[std::string(item::kKernelTscHz)] =
        readKernelTscHz(tree, live, keepsDetectedRate(flags, cmdline));
    return context;
}

} // namespace

Context readContext(const fs::path &root)
{
    return readItems(Tree(root), isLive(root));
}

namespace {

// The item's value; null where the item is absent or unknown.
const json &valueOf(const Context &context, std::string_view name)
{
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
    return terminalText(value.is_string()
                            ? value.get<std::string>()
                            : value.dump(-1, ' ', false, json::error_handler_t::replace));
}

class Assessment {
public:
    explicit Assessment(const Context &context) : context_(context) {}

    void warn(std::string id, std::string message, std::string_view evidenceItem)
    {
        warnings_.push_back({std::move(id), std::move(message), sourceOf(context_, evidenceItem),
                             valueOf(context_, evidenceItem)});
    }
    void warn(std::string id, std::string message, std::string source, json value)
    {
        warnings_.push_back(
            {std::move(id), std::move(message), std::move(source), std::move(value)});
    }
    // Notes an item a check needed but could not see.
    void unknown(std::string_view name) { unknown_.emplace_back(name); }
    // The check of one item that is its own evidence: unknown when it has no value,
    // else the warning, its message made from the value, when the value hurts.
    void checkItem(std::string_view name, const std::function<bool(const json &)> &hurts,
                   std::string id, const std::function<std::string(const std::string &)> &message)
    {
        const json &found = value(name);
        if (found.is_null()) {
            unknown(name);
        } else if (hurts(found)) {
            warn(std::move(id), message(oneLine(found)), name);
        }
    }

    const json &value(std::string_view name) const { return valueOf(context_, name); }
    std::string source(std::string_view name) const { return sourceOf(context_, name); }
    bool has(std::string_view name) const { return context_.count(std::string(name)) != 0; }

    std::vector<Warning> finish()
    {
        if (!unknown_.empty()) {
            std::string names;
            std::string sources;
            for (const auto &name : unknown_) {
                names += (names.empty() ? "" : ", ") + name;
                sources += (sources.empty() ? "" : ", ") + sourceOf(context_, name);
            }
            warn("context-unknown",
                 "Some of the set-up could not be read, so it was not checked (" + names +
                     "): run the survey on the machine itself, as root, with /proc and /sys",
                 sources, json(unknown_));
        }
        return std::move(warnings_);
    }

private:
    const Context &context_;
    std::vector<Warning> warnings_;
    std::vector<std::string> unknown_;
};

void checkPreemption(Assessment &a)
{
    a.checkItem(
        item::kPreemption, [](const json &model) { return model != "PREEMPT_RT"; },
        "not-preempt-rt",
        [](const std::string &model) {
            return "The kernel is not PREEMPT_RT (" + model +
                   "): real-time tasks can wait behind kernel work; boot a PREEMPT_RT kernel";
        });
}

void checkThrottling(Assessment &a)
{
    const json &runtime = a.value("sched_rt_runtime_us");
    const json &period = a.value("sched_rt_period_us");
    if (!runtime.is_number_integer()) {
        a.unknown("sched_rt_runtime_us");
        return;
    }
    const auto us = runtime.get<std::int64_t>();
    // -1 is off; a budget as long as the period never throttles.
    if (us < 0 || (period.is_number_integer() && us >= period.get<std::int64_t>())) {
        return;
    }
    const std::string share = period.is_number_integer()
                                  ? std::to_string(us) + " us of every " + period.dump() + " us"
                                  : std::to_string(us) + " us per period";
    a.warn("rt-throttling",
           "RT throttling is on (" + share +
               "): a busy real-time task is stopped for the rest; set "
               "kernel.sched_rt_runtime_us=-1",
           "sched_rt_runtime_us");
}

void checkGovernors(Assessment &a)
{
    const json &governors = a.value("cpufreq_governors");
    const json &online = a.value("cpus_online");
    if (!governors.is_object()) {
        a.warn("governor-unknown",
               "No cpufreq driver: the frequency policy cannot be seen from this machine (the "
               "firmware or the host sets it); check it there, it is not known to be fine",
               "cpufreq_governors");
        return;
    }
    std::int64_t counted = 0;
    std::int64_t others = 0;
    for (const auto &[governor, cpus] : governors.items()) {
        counted += cpus.get<std::int64_t>();
        others += governor == "performance" ? 0 : cpus.get<std::int64_t>();
    }
    const std::string ofAll =
        online.is_array() ? " of " + std::to_string(online.size()) : std::string();
    if (others > 0) {
        a.warn("governor-not-performance",
               std::to_string(others) + ofAll +
                   " CPUs use a cpufreq governor other than performance (" + oneLine(governors) +
                   "): the clock rate changes under load; set performance (cpupower "
                   "frequency-set -g performance)",
               "cpufreq_governors");
    }
    if (online.is_array() && counted < static_cast<std::int64_t>(online.size())) {
        a.warn("governor-unknown",
               std::to_string(static_cast<std::int64_t>(online.size()) - counted) + ofAll +
                   " online CPUs show no cpufreq governor: their frequency policy cannot be "
                   "seen; check it in the firmware",
               "cpufreq_governors");
    }
}

void checkHypervisor(Assessment &a)
{
    const json &flags = a.value("cpu_flags");
    if (flags.is_object() && flags.value("hypervisor", false)) {
        a.warn("hypervisor",
               "This is a virtual machine: the host can stop it at any time, so its latencies "
               "say little about real hardware; measure on bare metal",
               a.source("cpu_flags"), json{{"hypervisor", true}});
    }
}

void checkTsc(Assessment &a)
{
    const json &flags = a.value("cpu_flags");
    if (!flags.is_object()) {
        a.unknown("cpu_flags"); // the hypervisor check needs it too
        return;
    }
    const bool constant = flags.value("constant_tsc", false);
    const bool nonstop = flags.value("nonstop_tsc", false);
    if (!constant || !nonstop) {
        a.warn("tsc-not-invariant",
               "The TSC is not invariant (constant_tsc or nonstop_tsc missing): its rate "
               "changes with the clock or it stops in idle; do not time with it",
               a.source("cpu_flags"), json{{"constant_tsc", constant}, {"nonstop_tsc", nonstop}});
    }
}

void checkSmt(Assessment &a)
{
    a.checkItem(
        "smt_active", [](const json &active) { return active == true; }, "smt-active",
        [](const std::string &) {
            return "SMT is on: a sibling thread shares the core's pipeline and caches; boot with "
                   "nosmt or write off to /sys/devices/system/cpu/smt/control";
        });
}

void checkIsolation(Assessment &a)
{
    const json &isolated = a.value("isolated_cpus");
    if (!isolated.is_array()) {
        a.unknown("isolated_cpus");
    } else if (isolated.empty()) {
        a.warn("no-isolated-cpus",
               "No CPU is isolated: the scheduler puts other work on every CPU; boot with "
               "isolcpus=, nohz_full= and rcu_nocbs= for the real-time CPUs",
               "isolated_cpus");
    }
    // The survey adds pinned_cpu (null when the runs were not pinned); a context
    // read without a survey has no such item and no pinning to judge.
    if (!a.has(item::kPinnedCpu)) {
        return;
    }
    const json &pinned = a.value(item::kPinnedCpu);
    if (pinned.is_null()) {
        a.warn("not-pinned",
               "The runs were not pinned to a CPU, so they could move between CPUs; survey "
               "with --cpu N, on an isolated CPU",
               item::kPinnedCpu);
    } else if (isolated.is_array() &&
               std::find(isolated.begin(), isolated.end(), pinned) == isolated.end()) {
        a.warn("pinned-cpu-not-isolated",
               "The runs were pinned to CPU " + oneLine(pinned) + ", which is not isolated (" +
                   cpusText(isolated.get<std::vector<int>>()) +
                   " is): other tasks share it; pin to an isolated CPU",
               "isolated_cpus");
    }
}

void checkClocksource(Assessment &a)
{
    a.checkItem(
        "clocksource_current", [](const json &current) { return current != "tsc"; },
        "clocksource-not-tsc",
        [](const std::string &current) {
            return "The clock source is " + current +
                   ", not tsc: every clock read is slow; find why the kernel rejected the TSC, "
                   "or boot with clocksource=tsc if it is reliable";
        });
}

void checkIdle(Assessment &a)
{
    const json &cmdline = a.value("kernel_cmdline");
    const json &states = a.value("cpuidle_states");
    const json &driver = a.value("cpuidle_driver");
    if (cmdline.is_object() && (!cmdline.value("max_cstate", json()).is_null() ||
                                cmdline.value("idle", json()) == "poll")) {
        return; // limited on the command line
    }
    if (!states.is_array()) {
        // No cpuidle driver: the kernel's default idle (a halt) is used.
        if (driver != "none") {
            a.unknown("cpuidle_states");
        }
        return;
    }
    json deep = json::array();
    for (const auto &state : states) {
        if (state.value("name", json()) != "POLL" && state.value("disabled", json()) != true) {
            deep.push_back(state.value("name", json()));
        }
    }
    if (deep.empty()) {
        return;
    }
    if (cmdline.is_null()) {
        a.unknown("kernel_cmdline");
        return;
    }
    a.warn("deep-idle-states",
           "cpu0 may enter idle states other than polling (" + oneLine(deep) +
               ") and the command line sets no max_cstate: waking from them adds latency; boot "
               "with processor.max_cstate=1 (intel_idle.max_cstate=1) or disable the states",
           std::string(kIdleStatesPath), deep);
}

void checkHugePages(Assessment &a)
{
    a.checkItem(
        "transparent_hugepage", [](const json &mode) { return mode == "always"; }, "thp-always",
        [](const std::string &) {
            return "Transparent huge pages are always on: compaction and khugepaged can stall a "
                   "real-time task; set madvise or never (transparent_hugepage=madvise)";
        });
}

void checkSchedFifo(Assessment &a)
{
    if (a.value(item::kSchedFifoPermitted) == false) {
        a.warn("sched-fifo-not-permitted",
               "fifoprobe may not select SCHED_FIFO, so it was not measured: run as root, raise "
               "the rtprio limit, or give fifoprobe cap_sys_nice+ep with setcap",
               item::kSchedFifoPermitted);
    }
}

// A load that ended before the survey did: the runs after it were not under load.
void checkLoad(Assessment &a)
{
    const json &load = a.value(item::kLoad);
    if (!load.is_object() || load.value("ran_to_end", true)) {
        return;
    }
    std::string when = "before the survey did";
    if (const auto after = load.find("ended_after_s"); after != load.end() && after->is_number()) {
        char text[64];
        std::snprintf(text, sizeof text, "%.1f s after it started", after->get<double>());
        when = text;
    }
    if (const auto how = load.find("ended"); how != load.end() && how->is_string()) {
        when += " (" + how->get<std::string>() + ")";
    }
    a.warn("load-stopped",
           "The load ended " + when +
               ", before the survey did: the runs with load_running false were not made under "
               "it; see the load's log and survey again under a load that lasts",
           item::kLoad);
}

} // namespace

std::vector<Warning> assessContext(const Context &context)
{
    Assessment a(context);
    checkPreemption(a);
    checkThrottling(a);
    checkGovernors(a);
    checkHypervisor(a);
    checkSmt(a);
    checkIsolation(a);
    checkClocksource(a);
    checkTsc(a);
    checkIdle(a);
    checkHugePages(a);
    checkSchedFifo(a);
    checkLoad(a);
    return a.finish();
}

} // namespace rtsurvey
