// SPDX-License-Identifier: MIT
// Starting, watching and stopping the survey's load.
#include "load.h"

#include "adapters.h"
#include "cpulist.h"
#include "descriptor.h"
#include "pathsearch.h"
#include "syserror.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <thread>
#include <utility>

namespace rtsurvey {

namespace {

// Turns the load options into a LoadPlan, runs it as a group of processes and records how it went.
// planLoad settles the CPUs, gets the command from builtInLoad or splitCommandWords and has
// checkLoadProgram look for the program, so that a bad option fails before anything starts.
// RunningLoad starts the plan in its constructor; running() then looks at the first process, and
// stop() ends the group, asking groupGone whether a live member is left. Both work on one
// LoadRecord, which toJson writes out.
constexpr std::string_view kStressNg = "stress-ng";
constexpr std::string_view kHackbench = "hackbench";

std::string count(std::size_t n)
{
    // Never below 1: a quarter of 3 CPUs is 0, which becomes "1", so that a small machine still
    // gets each kind of worker.
    return std::to_string(std::max<std::size_t>(n, 1));
}

std::string describeEnd(const siginfo_t &info)
{
    // si_status is the exit code only under CLD_EXITED; for a child ended by a signal it is the
    // signal's number, so 15 gives "signal 15 (Terminated)".
    if (info.si_code == CLD_EXITED) {
        return "exit status " + std::to_string(info.si_status);
    }
    const char *name = strsignal(info.si_status);
    return "signal " + std::to_string(info.si_status) +
           (name != nullptr ? " (" + std::string(name) + ")" : std::string());
}

// True when no process of the group is left but zombies, which are ended already
// (orphans wait for whoever reaps them, perhaps slowly).
bool groupGone(pid_t group)
{
    // Signal 0 sends nothing and only asks whether the group exists. Success does not settle it,
    // since zombies count as members, so /proc is searched for one that is still alive.
    if (kill(-group, 0) != 0 && errno == ESRCH) {
        return true;
    }
    std::error_code error;
    for (std::filesystem::directory_iterator entry("/proc", error), end; !error && entry != end;
         entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        // Only the all-digit entries of /proc are processes.
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        // Read with read(2): a stream throws when the process goes while it is read.
        const int fd = open((entry->path() / "stat").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            continue; // gone meanwhile
        }
        std::array<char, 1024> buffer{};
        const ssize_t got = read(fd, buffer.data(), buffer.size() - 1);
        close(fd);
        const std::string stat(buffer.data(), got > 0 ? static_cast<std::size_t>(got) : 0);
        // The process name stands in parentheses and may itself hold ") ", so the last one is
        // sought: "42 (a) b) S 1 42" leaves "S 1 42". The fields after the name hold no
        // parenthesis.
        const std::size_t nameEnd = stat.rfind(") ");
        if (nameEnd == std::string::npos) {
            continue; // gone meanwhile
        }
        // After the name: state, parent, process group.
        std::istringstream fields(stat.substr(nameEnd + 2));
        char state = 0;
        pid_t parent = 0;
        pid_t processGroup = 0;
        if (fields >> state >> parent >> processGroup && processGroup == group && state != 'Z') {
            return false;
        }
    }
    return true;
}

} // namespace

const std::vector<std::string_view> &builtInLoads()
{
    static const std::vector<std::string_view> loads{kStressNg, kHackbench};
    return loads;
}

LoadPlan builtInLoad(std::string_view name, const std::vector<int> &cpus)
{
    LoadPlan plan;
    plan.cpus = cpus;
    // For 8 CPUs stress-ng gets --cpu 8, --vm 4, --io 2 and --timer 8; for one CPU, 1 of each. Its
    // --timeout 0 means no time limit, so it runs until stopped.
    const std::size_t n = cpus.size();
    if (name == kStressNg) {
        // On each load CPU a CPU hog and a timer storm; half as many memory hogs
        // (64 MiB each) and a quarter as many workers syncing file systems.
        plan.command = {"stress-ng",  "--cpu",     count(n), "--vm",       count(n / 2),
                        "--vm-bytes", "64M",       "--io",   count(n / 4), "--timer",
                        count(n),     "--timeout", "0"};
    } else if (name == kHackbench) {
        // One group of 20 senders and 20 receivers per load CPU, run again each time
        // it ends.
        plan.command = {"hackbench", "--process", "--groups", count(n), "--loops", "1000"};
        // hackbench ends after its loops, so RunningLoad passes this on as options.repeat to keep
        // the CPUs busy.
        plan.repeated = true;
    } else {
        std::string known;
        for (const std::string_view load : builtInLoads()) {
            known += (known.empty() ? "" : ", ") + std::string(load);
        }
        throw LoadError(LoadInput::Name,
                        "unknown load \"" + std::string(name) + "\" (known: " + known + ")");
    }
    return plan;
}

std::vector<std::string> splitCommandWords(std::string_view text)
{
    std::vector<std::string> words;
    std::string word;
    // Kept apart from word being empty, so that a quoted empty argument counts: a '' b gives three
    // words.
    bool inWord = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == ' ' || c == '\t' || c == '\n') {
            if (inWord) {
                words.push_back(std::move(word));
                // A moved-from string has no specified content, so it is emptied before the next
                // word.
                word.clear();
                inWord = false;
            }
            continue;
        }
        // Quotes do not end a word, they join what touches them: a'b c'd is the one word "ab cd".
        inWord = true;
        if (c == '\'') {
            const std::size_t close = text.find('\'', i + 1);
            if (close == std::string_view::npos) {
                throw LoadError(LoadInput::Command, "a single quote is not closed");
            }
            word += text.substr(i + 1, close - i - 1);
            // Left on the closing quote, which the loop's ++i then steps over.
            i = close;
        } else if (c == '"') {
            std::size_t j = i + 1;
            for (; j < text.size() && text[j] != '"'; ++j) {
                // Within double quotes a backslash is dropped only before a quote or another
                // backslash; in "a\n" both the backslash and the n stay.
                if (text[j] == '\\' && j + 1 < text.size() &&
                    (text[j + 1] == '"' || text[j + 1] == '\\')) {
                    ++j;
                }
                word += text[j];
            }
            if (j >= text.size()) {
                throw LoadError(LoadInput::Command, "a double quote is not closed");
            }
            i = j;
        } else if (c == '\\') {
            if (i + 1 == text.size()) {
                throw LoadError(LoadInput::Command, "a backslash ends the command");
            }
            word += text[++i];
        } else {
            word += c;
        }
    }
    if (inWord) {
        words.push_back(std::move(word));
    }
    // Checked here because checkLoadProgram takes the first word without looking whether there is
    // one.
    if (words.empty()) {
        throw LoadError(LoadInput::Command, "no program given");
    }
    return words;
}

std::string_view packageOf(std::string_view program)
{
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole name is kept;
    // "/usr/bin/hackbench" becomes "hackbench".
    const std::string_view base = program.substr(program.rfind('/') + 1);
    if (base == kStressNg) {
        return "stress-ng";
    }
    if (base == kHackbench) {
        return "rt-tests";
    }
    return packageOfProgram(base); // a surveyed program run as the load
}

void checkLoadProgram(const LoadPlan &plan)
{
    const std::string &program = plan.command.front();
    // A name with a slash is taken as a path and tested as it stands; only a bare name is looked
    // up on PATH.
    const bool found = program.find('/') != std::string::npos ? isExecutableFile(program)
                                                              : searchPath(program).has_value();
    if (found) {
        return;
    }
    std::string message =
        program + (program.find('/') != std::string::npos ? " is not an executable file"
                                                          : " not found on PATH");
    const std::string_view package = packageOf(program);
    if (!package.empty()) {
        message += " (install the package " + std::string(package) + ")";
    }
    throw LoadError(LoadInput::Program, message);
}

std::optional<LoadPlan> planLoad(const std::optional<std::string> &name,
                                 const std::optional<std::string> &command,
                                 const std::optional<std::string> &cpus,
                                 const std::vector<int> &allowed)
{
    // A CPU list given alone asks for no load, and is not even parsed.
    if (!name && !command) {
        return std::nullopt;
    }
    std::vector<int> where = allowed;
    if (cpus) {
        const std::optional<std::vector<int>> parsed = parseCpuList(*cpus);
        if (!parsed || parsed->empty()) {
            throw LoadError(LoadInput::Cpus, "not a CPU list such as 0-3,6");
        }
        for (const int cpu : *parsed) {
            // The binary search needs allowed in ascending order. With 0-3 allowed, "2,5" is
            // refused naming CPU 5.
            if (!std::binary_search(allowed.begin(), allowed.end(), cpu)) {
                throw LoadError(LoadInput::Cpus, "CPU " + std::to_string(cpu) +
                                                     " is not among those rtsurvey may run on (" +
                                                     formatCpuList(allowed) + ")");
            }
        }
        where = *parsed;
    }
    LoadPlan plan;
    // A built-in's name wins when a command is given too.
    if (name) {
        plan = builtInLoad(*name, where);
    } else {
        plan.command = splitCommandWords(*command);
        plan.cpus = where;
    }
    checkLoadProgram(plan);
    return plan;
}

nlohmann::json toJson(const LoadRecord &record)
{
    const auto orNull = [](const auto &value) {
        return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
    };
    return {{"command", record.command},        {"cpus", record.cpus},
            {"ran_to_end", record.ranToEnd},    {"ended_after_s", orNull(record.endedAfterSeconds)},
            {"ended", orNull(record.howEnded)}, {"log", orNull(record.log)}};
}

std::string logBeside(const std::string &outputPath)
{
    std::string path = outputPath;
    const std::size_t slash = path.rfind('/');
    const std::size_t dot = path.rfind('.');
    // The dot starts an extension only inside the last path component and not as its first
    // character: "runs.d/s" becomes "runs.d/s.load.log" and "runs/.s" becomes "runs/.s.load.log".
    if (dot != std::string::npos && dot > 0 && (slash == std::string::npos || dot > slash + 1)) {
        path.resize(dot);
    }
    return path + ".load.log";
}

std::optional<std::string> loadLogFor(const std::vector<std::string> &outputs)
{
    for (const std::string &output : outputs) {
        if (output.empty() || output == "-") {
            continue;
        }
        struct stat status {};
        // Any failure of stat counts as a file not there yet. stat follows symbolic links, so a
        // link to a device is passed over like the device.
        if (stat(output.c_str(), &status) != 0 || S_ISREG(status.st_mode)) {
            return logBeside(output);
        }
    }
    return std::nullopt;
}

RunningLoad::RunningLoad(const LoadPlan &plan, const std::optional<std::string> &log)
{
    record_.command = plan.command;
    record_.cpus = formatCpuList(plan.cpus);
    record_.log = log;

    const Descriptor devNull(open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!devNull.isOpen()) {
        throwSystemError("open", "/dev/null", errno);
    }
    const std::string logPath = log.value_or("/dev/null");
    // O_TRUNC drops an earlier log once, here; O_APPEND then puts each write at the end, whichever
    // process of the load makes it.
    const Descriptor logFd(
        open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644));
    if (!logFd.isOpen()) {
        throwSystemError("open", logPath, errno);
    }
    StartOptions options;
    options.cpus = plan.cpus;
    options.timeSharing = true;
    options.streams = {devNull.get(), logFd.get(), logFd.get()};
    // Whatever the survey blocks or ignores, the load starts with the defaults.
    options.signals = ChildSignals::Defaults;
    options.repeat = plan.repeated;
    child_.emplace(startChild(plan.command, options));
    // Kept apart from child_, because stop() still asks for the group after child_ is reset.
    group_ = child_->pid();
    started_ = std::chrono::steady_clock::now();
}

RunningLoad::~RunningLoad()
{
    // An exception leaving a destructor would end the program. With the default grace time,
    // destroying a load that ignores SIGTERM takes five seconds or more.
    try {
        stop();
    } catch (...) { // NOLINT(bugprone-empty-catch): the group was sent SIGKILL regardless
    }
}

bool RunningLoad::running()
{
    // Once an end is noted it is not looked at again, so the time and cause first recorded stay.
    if (!child_ || !record_.ranToEnd) {
        return false;
    }
    // Not reaped: the ended first process stays a zombie, so that its process group's
    // number cannot be taken by another process before the group is stopped.
    const std::optional<siginfo_t> ended = child_->ended();
    if (!ended) {
        return true;
    }
    record_.ranToEnd = false;
    record_.endedAfterSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    record_.howEnded = describeEnd(*ended);
    return false;
}

LoadRecord RunningLoad::stop(std::chrono::milliseconds grace)
{
    // A second call, such as the destructor's after an explicit stop, finds no child and returns
    // the same record.
    if (!child_) {
        return record_;
    }
    // This must come before SIGTERM: afterwards, an end caused by the stop itself would be
    // recorded as the load failing early.
    running(); // whether it ended by itself
    child_->signalGroup(SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + grace;
    constexpr auto kLook = std::chrono::milliseconds(20);
    while (true) {
        // Both are needed, as the first process may end while its workers run on. The group is
        // only searched for once the first process is reaped.
        if (child_->reapIfEnded() && groupGone(group_)) {
            break;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            // What is left is killed, its first process reaped (ChildProcess does both).
            child_.reset();
            // What SIGKILL reaches ends at once; a process that has left the group
            // (setsid) is out of reach.
            for (int i = 0; i < 200 && !groupGone(group_); ++i) {
                // At most 200 looks 5 ms apart, about a second besides the searches of /proc, so
                // that a process that will not go cannot hold up the survey for ever.
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            break;
        }
        // Cut to the time left: with 7 ms to the deadline it waits 7 ms, not 20.
        const auto wait = std::min<std::chrono::steady_clock::duration>(kLook, deadline - now);
        if (child_->reaped()) {
            // The group's other members are no children of this process: looked for.
            std::this_thread::sleep_for(wait);
        } else {
            // The first process is waited for on its pidfd, which is readable once it ends.
            pollfd ended{child_->pidFd(), POLLIN, 0};
            // Rounded up, since 0.4 ms cut to 0 would make poll return at once and the loop spin.
            // The result is not needed: the loop looks again whether the process ended, the time
            // ran out or a signal came.
            poll(&ended, 1,
                 static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(wait).count()));
        }
    }
    child_.reset();
    return record_;
}

} // namespace rtsurvey
