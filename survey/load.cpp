// SPDX-License-Identifier: MIT
// Starting, watching and stopping the survey's load.
#include "load.h"

#include "cpulist.h"
#include "pathsearch.h"
#include "syserror.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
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

constexpr std::string_view kStressNg = "stress-ng";
constexpr std::string_view kHackbench = "hackbench";

std::string count(std::size_t n)
{
    return std::to_string(std::max<std::size_t>(n, 1));
}

std::string describeEnd(const siginfo_t &info)
{
    if (info.si_code == CLD_EXITED) {
        return "exit status " + std::to_string(info.si_status);
    }
    const char *name = strsignal(info.si_status);
    return "signal " + std::to_string(info.si_status) +
           (name != nullptr ? " (" + std::string(name) + ")" : std::string());
}

// The step of the start that failed in the child, sent back through the status pipe
// with its errno when the load cannot start.
enum class ChildStep : int { Scheduler, Affinity, Streams, Exec, Fork };

[[noreturn]] void failInChild(int statusFd, ChildStep step)
{
    const std::array<int, 2> failure{static_cast<int>(step), errno};
    // The exit status 127 still tells of a failure should this write fail.
    if (write(statusFd, failure.data(), sizeof failure) < 0) {
        _exit(127);
    }
    _exit(127);
}

std::string_view callOf(ChildStep step)
{
    switch (step) {
    case ChildStep::Scheduler:
        return "sched_setscheduler(SCHED_OTHER)";
    case ChildStep::Affinity:
        return "sched_setaffinity";
    case ChildStep::Streams:
        return "dup2";
    case ChildStep::Fork:
        return "fork";
    case ChildStep::Exec:
        break;
    }
    return "execvp";
}

// The load's first process, between fork and exec: only async-signal-safe calls.
// For a repeated load it stays as the loop that starts the program again each time
// it ends well, and ends with the program's status when it does not.
[[noreturn]] void runLoadChild(char *const *args, bool repeated, const cpu_set_t &cpus, int devNull,
                               int log, int status, pid_t parent)
{
    setpgid(0, 0);
    // Should the survey die without stopping it, the load goes too.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) {
        _exit(127);
    }
    // Plain time sharing even when the survey is real-time: the load competes with
    // the measured programs, it does not pre-empt them.
    const sched_param other{0};
    if (sched_setscheduler(0, SCHED_OTHER, &other) != 0) {
        failInChild(status, ChildStep::Scheduler);
    }
    if (sched_setaffinity(0, sizeof cpus, &cpus) != 0) {
        failInChild(status, ChildStep::Affinity);
    }
    if (dup2(devNull, STDIN_FILENO) < 0 || dup2(log, STDOUT_FILENO) < 0 ||
        dup2(log, STDERR_FILENO) < 0) {
        failInChild(status, ChildStep::Streams);
    }
    syscall(SYS_close_range, 3U, UINT_MAX, CLOSE_RANGE_CLOEXEC);
    // Whatever the survey blocks or ignores, the load starts with the defaults.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int s = 1; s < NSIG; ++s) {
        if (s != SIGKILL && s != SIGSTOP) {
            signal(s, SIG_DFL);
        }
    }
    if (!repeated) {
        execvp(args[0], args);
        failInChild(status, ChildStep::Exec);
    }
    bool first = true;
    while (true) {
        const pid_t cycle = fork();
        if (cycle < 0) {
            failInChild(first ? status : -1, ChildStep::Fork);
        }
        if (cycle == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            execvp(args[0], args);
            failInChild(first ? status : -1, ChildStep::Exec);
        }
        if (first) {
            close(status); // end of file for the survey once the first cycle has exec'd
            first = false;
        }
        int wstatus = 0;
        while (waitpid(cycle, &wstatus, 0) < 0) {
            if (errno != EINTR) {
                _exit(127);
            }
        }
        if (WIFSIGNALED(wstatus)) {
            signal(WTERMSIG(wstatus), SIG_DFL);
            kill(getpid(), WTERMSIG(wstatus));
            _exit(128 + WTERMSIG(wstatus));
        }
        if (WEXITSTATUS(wstatus) != 0) {
            _exit(WEXITSTATUS(wstatus));
        }
    }
}

// The descriptors of a start, closed when it is over, whichever way it ends.
struct StartDescriptors {
    int devNull = -1;
    int log = -1;
    std::array<int, 2> status{-1, -1}; // read, write
    StartDescriptors() = default;
    StartDescriptors(const StartDescriptors &) = delete;
    StartDescriptors &operator=(const StartDescriptors &) = delete;
    StartDescriptors(StartDescriptors &&) = delete;
    StartDescriptors &operator=(StartDescriptors &&) = delete;
    ~StartDescriptors()
    {
        for (const int fd : {devNull, log, status[0], status[1]}) {
            if (fd >= 0) {
                close(fd);
            }
        }
    }
};

// Opened at 3 or above, so that the child's dup2 onto 0, 1 and 2 cannot overwrite it.
int openAbove(const std::string &path, int flags)
{
    const int fd = open(path.c_str(), flags | O_CLOEXEC, 0644);
    if (fd < 0 || fd > STDERR_FILENO) {
        return fd;
    }
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    close(fd);
    return moved;
}

// True when no process of the group is left but zombies, which are ended already
// (orphans wait for whoever reaps them, perhaps slowly).
bool groupGone(pid_t group)
{
    if (kill(-group, 0) != 0 && errno == ESRCH) {
        return true;
    }
    std::error_code error;
    for (std::filesystem::directory_iterator entry("/proc", error), end; !error && entry != end;
         entry.increment(error)) {
        const std::string name = entry->path().filename().string();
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
    plan.option = "--load " + std::string(name);
    plan.cpus = cpus;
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
        plan.repeated = true;
    } else {
        std::string known;
        for (const std::string_view load : builtInLoads()) {
            known += (known.empty() ? "" : ", ") + std::string(load);
        }
        throw LoadError("--load: unknown load \"" + std::string(name) + "\" (known: " + known +
                        "; or give --load-command)");
    }
    return plan;
}

std::vector<std::string> splitCommandWords(std::string_view text)
{
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == ' ' || c == '\t' || c == '\n') {
            if (inWord) {
                words.push_back(std::move(word));
                word.clear();
                inWord = false;
            }
            continue;
        }
        inWord = true;
        if (c == '\'') {
            const std::size_t close = text.find('\'', i + 1);
            if (close == std::string_view::npos) {
                throw LoadError("--load-command: a single quote is not closed");
            }
            word += text.substr(i + 1, close - i - 1);
            i = close;
        } else if (c == '"') {
            std::size_t j = i + 1;
            for (; j < text.size() && text[j] != '"'; ++j) {
                if (text[j] == '\\' && j + 1 < text.size() &&
                    (text[j + 1] == '"' || text[j + 1] == '\\')) {
                    ++j;
                }
                word += text[j];
            }
            if (j >= text.size()) {
                throw LoadError("--load-command: a double quote is not closed");
            }
            i = j;
        } else if (c == '\\') {
            if (i + 1 == text.size()) {
                throw LoadError("--load-command: a backslash ends the command");
            }
            word += text[++i];
        } else {
            word += c;
        }
    }
    if (inWord) {
        words.push_back(std::move(word));
    }
    if (words.empty()) {
        throw LoadError("--load-command: no program given");
    }
    return words;
}

std::string_view packageOf(std::string_view program)
{
    const std::string_view base = program.substr(program.rfind('/') + 1);
    if (base == kStressNg) {
        return "stress-ng";
    }
    if (base == kHackbench || base == "cyclictest") {
        return "rt-tests";
    }
    return {};
}

void checkLoadProgram(const LoadPlan &plan)
{
    const std::string &program = plan.command.front();
    const bool found = program.find('/') != std::string::npos ? isExecutableFile(program)
                                                              : searchPath(program).has_value();
    if (found) {
        return;
    }
    std::string message = plan.option + ": " + program +
                          (program.find('/') != std::string::npos ? " is not an executable file"
                                                                  : " not found on PATH");
    const std::string_view package = packageOf(program);
    if (!package.empty()) {
        message += " (install the package " + std::string(package) + ")";
    }
    throw LoadError(message);
}

std::vector<int> allowedCpus()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) {
        throwSystemError("sched_getaffinity", "", errno);
    }
    std::vector<int> cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(static_cast<std::size_t>(cpu), &set)) {
            cpus.push_back(cpu);
        }
    }
    return cpus;
}

std::optional<LoadPlan> planLoad(const std::optional<std::string> &name,
                                 const std::optional<std::string> &command,
                                 const std::optional<std::string> &cpus,
                                 const std::vector<int> &allowed)
{
    if (!name && !command) {
        if (cpus) {
            throw LoadError("--load-cpus: no load is given (--load or --load-command)");
        }
        return std::nullopt;
    }
    std::vector<int> where = allowed;
    if (cpus) {
        const std::optional<std::vector<int>> parsed = parseCpuList(*cpus);
        if (!parsed || parsed->empty()) {
            throw LoadError("--load-cpus \"" + *cpus + "\": not a CPU list such as 0-3,6");
        }
        for (const int cpu : *parsed) {
            if (!std::binary_search(allowed.begin(), allowed.end(), cpu)) {
                throw LoadError("--load-cpus \"" + *cpus + "\": CPU " + std::to_string(cpu) +
                                " is not among those rtsurvey may run on (" +
                                formatCpuList(allowed) + ")");
            }
        }
        where = *parsed;
    }
    LoadPlan plan;
    if (name) {
        plan = builtInLoad(*name, where);
    } else {
        plan.option = "--load-command";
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
    if (dot != std::string::npos && dot > 0 && (slash == std::string::npos || dot > slash + 1)) {
        path.resize(dot);
    }
    return path + ".load.log";
}

RunningLoad::RunningLoad(const LoadPlan &plan, const std::optional<std::string> &log)
{
    record_.command = plan.command;
    record_.cpus = formatCpuList(plan.cpus);
    record_.log = log;

    std::vector<char *> args;
    for (const std::string &word : plan.command) {
        args.push_back(const_cast<char *>(word.c_str()));
    }
    args.push_back(nullptr);
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    for (const int cpu : plan.cpus) {
        if (cpu >= 0 && cpu < CPU_SETSIZE) {
            CPU_SET(static_cast<std::size_t>(cpu), &cpus);
        }
    }

    StartDescriptors fds;
    fds.devNull = openAbove("/dev/null", O_RDONLY);
    if (fds.devNull < 0) {
        throwSystemError("open", "/dev/null", errno);
    }
    const std::string logPath = log.value_or("/dev/null");
    fds.log = openAbove(logPath, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND);
    if (fds.log < 0) {
        throwSystemError("open", logPath, errno);
    }
    if (pipe2(fds.status.data(), O_CLOEXEC) != 0) {
        throwSystemError("pipe2", "load status", errno);
    }

    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        throwSystemError("fork", plan.command.front(), errno);
    }
    if (pid == 0) {
        runLoadChild(args.data(), plan.repeated, cpus, fds.devNull, fds.log, fds.status[1], parent);
    }
    setpgid(pid, pid); // as the child does, so that the group exists before any kill
    pid_ = pid;
    started_ = std::chrono::steady_clock::now();
    close(fds.status[1]);
    fds.status[1] = -1;

    std::array<int, 2> failure{}; // the step and errno; end of file: the load started
    ssize_t got = 0;
    do {
        got = read(fds.status[0], failure.data(), sizeof failure);
    } while (got < 0 && errno == EINTR);
    if (got == static_cast<ssize_t>(sizeof failure)) {
        stop(std::chrono::milliseconds(0));
        throwSystemError(callOf(static_cast<ChildStep>(failure[0])), plan.command.front(),
                         failure[1]);
    }
}

RunningLoad::~RunningLoad()
{
    try {
        stop();
    } catch (...) { // NOLINT(bugprone-empty-catch): the group was sent SIGKILL regardless
    }
}

bool RunningLoad::running()
{
    if (pid_ < 0 || !record_.ranToEnd) {
        return false;
    }
    siginfo_t info{};
    // WNOWAIT: the ended first process stays a zombie, so that its process group's
    // number cannot be taken by another process before the group is stopped.
    if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
        info.si_pid != pid_) {
        return true;
    }
    record_.ranToEnd = false;
    record_.endedAfterSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    record_.howEnded = describeEnd(info);
    return false;
}

LoadRecord RunningLoad::stop(std::chrono::milliseconds grace)
{
    if (pid_ < 0) {
        return record_;
    }
    running(); // whether it ended by itself
    kill(-pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + grace;
    const auto reap = [this](int options) {
        int wstatus = 0;
        pid_t got = 0;
        while ((got = waitpid(pid_, &wstatus, options)) < 0 && errno == EINTR) {
        }
        reaped_ = reaped_ || got == pid_ || (got < 0 && errno == ECHILD);
    };
    while (true) {
        if (!reaped_) {
            reap(WNOHANG);
        }
        if (reaped_ && groupGone(pid_)) {
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(-pid_, SIGKILL);
            if (!reaped_) {
                reap(0);
            }
            // What SIGKILL reaches ends at once; a process that has left the group
            // (setsid) is out of reach.
            for (int i = 0; i < 200 && !groupGone(pid_); ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    pid_ = -1;
    return record_;
}

} // namespace rtsurvey
