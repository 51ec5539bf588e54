// SPDX-License-Identifier: MIT
// The survey's journal: JSON Lines written as the survey goes, one durable line a
// finished run, so that what a survey measured outlives a SIGKILL, a hang or a power
// cut; and its reader, for the survey's own files at its end and for rtsurvey recover.
// docs/survey-json.md describes the lines.
#ifndef RTC_SURVEY_JOURNAL_H
#define RTC_SURVEY_JOURNAL_H

#include "model.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace rtsurvey {

inline constexpr std::string_view kJournalFormat = "rtsurvey-journal";
inline constexpr int kJournalVersion = 1;
// The journal's name beside a survey file: "s.json.journal".
inline constexpr std::string_view kJournalSuffix = ".journal";

// The journal cannot be made or written: what() names the call, the path and errno.
class JournalWriteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A journal is already at the path: it is never overwritten.
class JournalExistsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A journal that does not read: "s.json.journal: line 4: run.status: expected ...".
class JournalReadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A journal open for writing (or, for recover, for reading only).
class Journal {
public:
    // Made at the path (never over a file already there), its folder synced so that
    // the name itself survives a power cut.
    static Journal named(const std::string &path);
    // A journal with no name in the folder, for a survey that names none: its files
    // are still made from it, and nothing is left behind.
    static Journal unnamed(const std::string &folder);
    // An existing journal, to read.
    static Journal existing(const std::string &path);
    // An existing journal to go on with (rtsurvey --resume): read and appended to. A
    // last line cut short by the crash is cut off first, so that the next line starts
    // on a line of its own; cutShort tells it was.
    static Journal resumed(const std::string &path, bool &cutShort);

    ~Journal();
    Journal(const Journal &) = delete;
    Journal &operator=(const Journal &) = delete;
    Journal(Journal &&other) noexcept;
    Journal &operator=(Journal &&) = delete;

    // The name it is told by: its path, or a description where it has none.
    const std::string &name() const { return name_; }
    bool hasPath() const { return hasPath_; }
    int fd() const { return fd_; }
    // The line with its newline in one write, then fdatasync before returning.
    void append(const nlohmann::json &line);
    // Removes its name (the survey ran to its end).
    void remove();

private:
    Journal(int fd, std::string name, bool hasPath)
        : fd_(fd), name_(std::move(name)), hasPath_(hasPath)
    {
    }

    int fd_ = -1;
    std::string name_;
    bool hasPath_ = false;
};

// When a run started and ended: UTC seconds since 1970, and seconds since the
// survey's start.
struct RunTimes {
    double startedUnixS = 0.0;
    double endedUnixS = 0.0;
    double startedS = 0.0;
    double endedS = 0.0;
};

// The lines. The header holds the survey as it stood before its first run (a survey
// file of no runs, context and programs included) and the options that decide it.
// startedUnixS is the start to the nanosecond; programFiles each program's file as
// programFileJson tells it, which a resumption checks (a journal made without them,
// as a test's, cannot be resumed).
nlohmann::json journalHeader(const Survey &start, const nlohmann::json &options,
                             double startedUnixS = 0.0,
                             const nlohmann::json &programFiles = nlohmann::json::array());
// What a program's numbers rest on of its file: its path, size and modification time
// ({"path", "size", "mtime_ns"}; "error" in place of the last two where it cannot be read).
nlohmann::json programFileJson(const std::string &path);
// A resumption (rtsurvey --resume): when, the gap since the last run ended, and the
// seconds measured before it.
struct Resumed {
    std::string at; // ISO 8601 UTC
    double atUnixS = 0.0;
    double gapS = 0.0;
    double measuredS = 0.0;
};
nlohmann::json journalResumeLine(const Resumed &resumed);
nlohmann::json journalRunLine(std::string_view program, const RunResult &run,
                              const RunTimes &times);
// How it ended: "complete" with what ended it, or "stopped" with the signal's name;
// each program's version as its reports gave it.
nlohmann::json journalEndLine(const std::optional<std::string> &signal,
                              std::optional<StoppedBy> stoppedBy, double endedUnixS,
                              const std::vector<ProgramSurvey> &programs);

// The end line read: the signal that stopped the survey (none: complete), what ended
// it otherwise (none in a journal written before it was recorded), the versions.
struct JournalEnd {
    std::optional<std::string> signal;
    std::optional<StoppedBy> stoppedBy;
    std::map<std::string, std::string> versions;
};

// What a journal holds, told line by line as it is read.
struct JournalVisitor {
    // The header: the survey at its start and the options.
    std::function<void(Survey &&start, const nlohmann::json &options)> header;
    // Each run, with its program's index in the header's programs, and the run's
    // text as the line holds it (read and checked as run), to be copied where the
    // run is written whole; empty where it cannot be told apart in the line.
    std::function<void(std::size_t program, RunResult &&run, const RunTimes &times,
                       std::string_view runJson)>
        run;
    // The last line.
    std::function<void(const JournalEnd &end)> end;
    // The header's options and fields beyond the survey (started_unix_s, program_files).
    std::function<void(const nlohmann::json &header)> headerLine;
    // Each resumption, in order.
    std::function<void(const Resumed &resumed)> resumed;
    // A last line cut short (the survey died while writing it), by its number.
    std::function<void(std::size_t line)> cutShort;
};

// Reads the journal from its start; throws JournalReadError naming name and the line.
void readJournal(int fd, const std::string &name, const JournalVisitor &visit);
// The same over text in memory (the fuzzer's way in).
void readJournalText(std::string_view text, const std::string &name, const JournalVisitor &visit);

} // namespace rtsurvey

#endif
