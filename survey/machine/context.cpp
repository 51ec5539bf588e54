// SPDX-License-Identifier: MIT
// Reads the machine context: every item of the registry the machine gives, from its
// files and calls under a root folder.
#include "context.h"

#include "contextitems.h"
#include "cpulist.h"
#include "kernellog.h"
#include "wholefile.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

namespace rtsurvey {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Folders the reader lists (the items' own paths are in the registry).
constexpr std::string_view kCpuPath = "/sys/devices/system/cpu";
constexpr std::string_view kCpufreqPath = "/sys/devices/system/cpu/cpufreq";
constexpr std::string_view kCpu0CpufreqPath = "/sys/devices/system/cpu/cpu0/cpufreq";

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
    // The file's text; null where it is absent or unreadable (EACCES, EISDIR for a
    // folder where a file belongs, EIO from a driver, ...).
    std::optional<std::string> read(std::string_view live) const
    {
        return readFileIfReadable(at(live), kMaxFileSize);
    }
    // As much of it as enough() says is needed.
    std::optional<std::string> readStart(std::string_view live,
                                         bool (*enough)(std::string_view)) const
    {
        return readFileIfReadable(at(live), kMaxFileSize, enough);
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
        return {"PREEMPT_RT", source::kRealtime};
    }
    if (!version) {
        return {nullptr, source::kVersion};
    }
    const auto tokens = words(*version);
    const auto has = [&tokens](std::string_view word) {
        return std::find(tokens.begin(), tokens.end(), word) != tokens.end();
    };
    // Older real-time kernels wrote "PREEMPT RT" as two words.
    const auto preempt = std::find(tokens.begin(), tokens.end(), "PREEMPT");
    if (has("PREEMPT_RT") || (preempt != tokens.end() && std::next(preempt) != tokens.end() &&
                              *std::next(preempt) == "RT")) {
        return {"PREEMPT_RT", source::kVersion};
    }
    if (has("PREEMPT_DYNAMIC")) {
        return {"PREEMPT_DYNAMIC", source::kVersion};
    }
    return {has("PREEMPT") ? "PREEMPT" : "none", source::kVersion};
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
    const auto states = numberedEntries(tree.at(source::kIdleStates), "state");
    if (!states) {
        return nullptr;
    }
    json result = json::array();
    for (const auto state : *states) {
        const std::string folder =
            std::string(source::kIdleStates) + "/state" + std::to_string(state);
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
    const auto khz = tree.integer(source::kTscKhz);
    constexpr std::int64_t kHzPerKhz = 1000;
    if (khz && *khz > 0) {
        return {*khz * kHzPerKhz, std::string(source::kTscKhz)};
    }
    const std::string kmsg = tree.at(source::kKmsg);
    const auto log =
        readKmsg(kmsg, keepsDetected ? SettledBy::DetectedOrRefined : SettledBy::Refined);
    // A container may have no /dev/kmsg and still the right to read the log through
    // klogctl, whole. Where /dev/kmsg is refused, klogctl is as well.
    if (!log && live && ::access(kmsg.c_str(), F_OK) != 0 && errno == ENOENT) {
        const auto buffer = readKernelLogBuffer();
        return {buffer ? orNull(tscHzFromKernelLog(*buffer)) : json(nullptr),
                std::string(source::kKlogctl)};
    }
    return {log ? orNull(tscHzFromKernelLog(*log)) : json(nullptr), std::string(source::kKmsg)};
}

bool isLive(const fs::path &root)
{
    return root.lexically_normal() == "/";
}

// The context as the reader fills it: each item's source is the registry's, but
// where the reader says which of the item's places the value came from.
class Items {
public:
    explicit Items(const Tree &tree) : tree_(tree) {}

    void put(std::string_view name, json value)
    {
        const ContextItemSpec *spec = findContextItem(name);
        put(name, std::move(value), spec->source);
    }
    void put(std::string_view name, json value, std::string_view source)
    {
        context_[std::string(name)] = ContextItem{std::move(value), std::string(source)};
    }
    // An item that is the text of its file.
    void putText(std::string_view name)
    {
        const ContextItemSpec *spec = findContextItem(name);
        put(name, orNull(tree_.text(spec->source)), spec->source);
    }
    // An item that is the number in its file.
    void putInteger(std::string_view name)
    {
        const ContextItemSpec *spec = findContextItem(name);
        put(name, orNull(tree_.integer(spec->source)), spec->source);
    }
    Context take() { return std::move(context_); }

private:
    const Tree &tree_;
    Context context_;
};

// The kernel's names and its preemption model.
void readKernel(const Tree &tree, Items &items)
{
    items.putText(item::kHost);
    items.putText(item::kKernelRelease);
    const auto version = tree.text(source::kVersion);
    items.put(item::kKernelVersion, orNull(version));
    const auto realtime = tree.integer(source::kRealtime);
    items.put(item::kRealtime, orNull(realtime));
    const auto [model, modelSource] = preemption(realtime, version);
    items.put(item::kPreemption, model, modelSource);
}

// The CPUs: their model and flags (returned, for the counter rate), which are
// online, isolated, without ticks, and SMT.
json readCpus(const Tree &tree, Items &items)
{
    const auto cpuinfo = tree.readStart(source::kCpuinfo, firstCpuFieldsRead);
    items.put(item::kCpuModel,
              orNull(cpuinfo ? cpuinfoField(*cpuinfo, "model name") : std::nullopt));
    json flags = cpuFlags(cpuinfo);
    items.put(item::kCpuFlags, flags);
    items.put(item::kCpusOnline, readCpuList(tree, source::kOnline));
    items.put(item::kIsolatedCpus, readCpuList(tree, source::kIsolated));
    items.put(item::kNohzFullCpus, readCpuList(tree, source::kNohzFull));
    items.putText(item::kSmtControl);
    items.put(item::kSmtActive, flag(tree.integer(source::kSmtActive)));
    return flags;
}

// Frequency, idle and clock.
void readPower(const Tree &tree, Items &items)
{
    items.put(item::kCpufreqGovernors, cpufreqGovernors(tree));
    items.putText(item::kCpuidleDriver);
    if (const auto governor = tree.text(source::kIdleGovernorRo)) {
        items.put(item::kCpuidleGovernor, *governor);
    } else {
        items.put(item::kCpuidleGovernor, orNull(tree.text(source::kIdleGovernor)),
                  source::kIdleGovernor);
    }
    items.put(item::kCpuidleStates, cpuidleStates(tree));
    items.putText(item::kClocksourceCurrent);
    items.put(item::kClocksourceAvailable, clocksources(tree.read(source::kClocksources)));
}

// Every item, the counter rate last: where its reading of the log may stop depends on
// the CPU flags and the command line.
Context readItems(const Tree &tree, bool live)
{
    Items items(tree);
    readKernel(tree, items);
    const json flags = readCpus(tree, items);
    const auto cmdline = tree.read(source::kCmdline);
    items.put(item::kKernelCmdline, kernelCmdline(cmdline));
    readPower(tree, items);
    items.putInteger(item::kSchedRtRuntimeUs);
    items.putInteger(item::kSchedRtPeriodUs);
    items.put(item::kTransparentHugepage, selectedMode(tree.read(source::kThp)));
    items.putInteger(item::kLockupWatchdog);
    items.put(item::kRlimitRtprio, rtprioLimit(live));
    items.putInteger(item::kDmesgRestrict);
    const ContextItem rate = readKernelTscHz(tree, live, keepsDetectedRate(flags, cmdline));
    items.put(item::kKernelTscHz, rate.value, rate.source);
    return items.take();
}

} // namespace

Context readContext(const fs::path &root)
{
    return readItems(Tree(root), isLive(root));
}

} // namespace rtsurvey
