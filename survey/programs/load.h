// SPDX-License-Identifier: MIT
// The load a survey measures under: a built-in (stress-ng, hackbench in a loop) or
// the user's own command, started before the first run in a process group of its
// own, as plain SCHED_OTHER on the CPUs given, and stopped with its whole group
// (SIGTERM, then SIGKILL) however the survey ends.
#ifndef RTC_SURVEY_LOAD_H
#define RTC_SURVEY_LOAD_H

#include "cpulist.h"
#include "process.h"

#include <nlohmann/json.hpp>

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rtsurvey {

// A load that cannot be set up as asked (an unknown built-in, a command that does not
// split, a program that is not there): its text is one line naming the option.
// Which of the load's inputs is wrong: the caller names it as its user gave it (the
// command line's options), so this unit names none.
enum class LoadInput {
    Name,    // no such built-in load
    Program, // the load's program is not there to run
    Command, // the command's text does not split into words
    Cpus,    // the CPU list
};

class LoadError : public std::runtime_error {
public:
    LoadError(LoadInput input, const std::string &problem)
        : std::runtime_error(problem), input_(input)
    {
    }
    LoadInput input() const { return input_; }

private:
    LoadInput input_;
};

// What to run as the load, and where.
struct LoadPlan {
    std::string option; // how it was asked for ("--load stress-ng"), set by the caller
    std::vector<std::string> command; // the program and its arguments
    bool repeated = false;            // started again each time it ends (hackbench)
    std::vector<int> cpus;            // where it runs, ascending
};

// The built-in loads, in the order the documents list them.
const std::vector<std::string_view> &builtInLoads();

// The command line of a built-in load sized to cpuCount CPUs (repeated for hackbench).
// Throws LoadError for a name that is not a built-in.
LoadPlan builtInLoad(std::string_view name, const std::vector<int> &cpus);

// A load command's text split into words without a shell: blanks separate words;
// '...' keeps everything inside as it is; "..." keeps blanks, with \" and \\ for a
// quote and a backslash; outside quotes a backslash keeps the next character. Nothing
// is expanded ($, ~, *). Throws LoadError for an unclosed quote or no words.
std::vector<std::string> splitCommandWords(std::string_view text);

// The Debian package that brings a program, for the "not found" error; empty when
// the survey does not know it.
std::string_view packageOf(std::string_view program);

// Throws LoadError when the plan's program cannot be run: not found on PATH (or, with
// a slash, not an executable file), naming the package where it is known.
void checkLoadProgram(const LoadPlan &plan);

// The load asked for, or none when neither a built-in's name nor a command is given.
// cpus is the CPU list it runs on (default: allowed, the CPUs the survey may use,
// which it must be among). Throws LoadError for a bad value or a missing program.
std::optional<LoadPlan> planLoad(const std::optional<std::string> &name,
                                 const std::optional<std::string> &command,
                                 const std::optional<std::string> &cpus,
                                 const std::vector<int> &allowed);

// The load's record in the survey's context (item "load"): its command line, its
// CPUs, whether it ran to the end, when it was found ended, its log.
struct LoadRecord {
    std::vector<std::string> command;
    std::string cpus; // in the kernel's list syntax, "0-3"
    bool ranToEnd = true;
    std::optional<double> endedAfterSeconds; // from its start to when it was found ended
    std::optional<std::string> howEnded;     // "exit status 1", "signal 9 (Killed)"
    std::optional<std::string> log;          // the file its output went to; null: nowhere
};
nlohmann::json toJson(const LoadRecord &record);

// The log's path beside an output file: "runs/s.json" gives "runs/s.load.log".
std::string logBeside(const std::string &outputPath);
// The load's log for a survey writing these outputs ("-" and empty ones are passed
// over): beside the first that is a regular file or not there yet, never beside a
// device, a FIFO or a socket (/dev/null.load.log); none when no output is a file.
std::optional<std::string> loadLogFor(const std::vector<std::string> &outputs);

// A load that runs while this object lives. Not copyable; stopping twice is harmless.
class RunningLoad {
public:
    // Starts the plan with standard input from /dev/null and its output appended to
    // log (truncated first), or to /dev/null when there is none. Throws
    // std::runtime_error naming the failing call.
    RunningLoad(const LoadPlan &plan, const std::optional<std::string> &log);
    ~RunningLoad();
    RunningLoad(const RunningLoad &) = delete;
    RunningLoad &operator=(const RunningLoad &) = delete;
    RunningLoad(RunningLoad &&) = delete;
    RunningLoad &operator=(RunningLoad &&) = delete;

    // True while the load's first process has not ended; looks without waiting, and
    // notes the time it is first found ended.
    bool running();
    // Ends the load's whole process group: SIGTERM, then SIGKILL to what is left after
    // the grace time, and waits for its first process. Returns the record.
    LoadRecord stop(std::chrono::milliseconds grace = std::chrono::seconds(5));
    // The process group (the first process's id), for tests and the record.
    pid_t processGroup() const { return group_; }

private:
    LoadRecord record_;
    // The first process until stopped; killed with the survey's other children if a
    // second stop signal ends the survey at once.
    std::optional<ChildProcess> child_;
    pid_t group_ = -1;
    std::chrono::steady_clock::time_point started_;
};

} // namespace rtsurvey

#endif
