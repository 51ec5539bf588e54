// SPDX-License-Identifier: MIT
// The journal written a durable line at a time, and read back line by line: a line
// cut short at the end is a crash's mark and is dropped; any other bad line is an
// error naming its number.
#include "journal.h"

#include "surveyoutput.h"
#include "syserror.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <utility>

namespace rtsurvey {

namespace {

using nlohmann::json;

// The error number is a parameter, not read from errno here, so that a caller can pass one it
// saved earlier or chose itself, as append does with ENOSPC.
[[noreturn]] void throwWriteError(const char *call, const std::string &name, int err)
{
    throw JournalWriteError(describeSystemError(call, name, err));
}

// The folder to open for the sync: "s.journal" gives ".", "/s.journal" gives "/" and
// "a/b/s.journal" gives "a/b". Without the case for slash 0, a file in the root would give an
// empty path.
std::string folderOf(const std::string &path)
{
    const std::string::size_type slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The folder's entry for the journal made durable, once.
void syncFolder(const std::string &path)
{
    const std::string folder = folderOf(path);
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        throwWriteError("open", folder, errno);
    }
    const int synced = fsync(fd);
    // Saved before close, which may set errno itself.
    const int err = errno;
    close(fd);
    if (synced != 0 && err != EINVAL) { // a folder some file systems cannot sync
        throwWriteError("fsync", folder, err);
    }
}

json timesJson(const RunTimes &times)
{
    // The texts hold whole seconds, rounded down: a start at 10.9 s reads as second 10. The
    // numbers beside them keep the fraction.
    return {{"started", isoUtcText(static_cast<std::int64_t>(std::floor(times.startedUnixS)))},
            {"ended", isoUtcText(static_cast<std::int64_t>(std::floor(times.endedUnixS)))},
            {"started_unix_s", times.startedUnixS},
            {"ended_unix_s", times.endedUnixS},
            {"started_s", times.startedS},
            {"ended_s", times.endedS}};
}

} // namespace

Journal Journal::named(const std::string &path)
{
    // O_EXCL makes the check for an existing file and the creation one step, so two surveys cannot
    // both take the same path. O_APPEND puts each write at the file's end.
    const int opened =
        open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (opened < 0 && errno == EEXIST) {
        throw JournalExistsError(path);
    }
    if (opened < 0) {
        throwWriteError("open", path, errno);
    }
    // The Journal owns the descriptor before the folder is synced, so its destructor closes it if
    // syncFolder throws.
    Journal journal(opened, path, true);
    syncFolder(path);
    return journal;
}

Journal Journal::unnamed(const std::string &folder)
{
    int opened = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, S_IRUSR | S_IWUSR);
    // These two errors mean that O_TMPFILE is not supported, by the file system or by the kernel;
    // any other is a real failure, such as a missing folder.
    if (opened < 0 && errno != EOPNOTSUPP && errno != EISDIR) {
        throwWriteError("open(O_TMPFILE)", folder, errno);
    }
    if (opened < 0) { // a file system that cannot make a file with no name: its name goes at once
        std::string pattern = folder + "/.rtsurvey-journal.XXXXXX";
        opened = mkostemp(pattern.data(), O_CLOEXEC);
        if (opened < 0) {
            throwWriteError("mkostemp", pattern, errno);
        }
        // The open descriptor keeps the file alive without its name, and the system frees it once
        // the last descriptor closes, even after a crash.
        unlink(pattern.c_str());
    }
    return Journal(opened, "the survey's unnamed journal in \"" + folder + "\"", false);
}

Journal Journal::existing(const std::string &path)
{
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO; the check for a
    // regular file then turns it away.
    const int opened = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (opened < 0) {
        throw JournalReadError(describeSystemError("open", path, errno));
    }
    struct stat info {};
    if (fstat(opened, &info) != 0 || !S_ISREG(info.st_mode)) {
        // No Journal owns the descriptor yet, so it is closed by hand.
        close(opened);
        throw JournalReadError(path + ": not a regular file");
    }
    return Journal(opened, path, true);
}

Journal Journal::resumed(const std::string &path, bool &cutShort)
{
    const int opened = open(path.c_str(), O_RDWR | O_APPEND | O_CLOEXEC | O_NONBLOCK);
    if (opened < 0) {
        throw JournalReadError(describeSystemError("open", path, errno));
    }
    // Owned from here on, so the throws below close the descriptor through the destructor.
    Journal journal(opened, path, true);
    struct stat info {};
    if (fstat(opened, &info) != 0 || !S_ISREG(info.st_mode)) {
        throw JournalReadError(path + ": not a regular file");
    }
    // The end of the last whole line: what follows it is a line the crash cut short.
    off_t end = info.st_size;
    char byte = '\n';
    // Walks back a byte at a time until the byte before end is a newline. With "ab\ncd", size 5,
    // end goes from 5 to 3 and "cd" is cut; a file that ends in a newline is left alone, and one
    // with no newline at all is cut to nothing. pread leaves the file offset where it was.
    while (end > 0 && pread(opened, &byte, 1, end - 1) == 1 && byte != '\n') {
        --end;
    }
    cutShort = end != info.st_size;
    // Synced here so that the cut is on disk before a new line is appended after it.
    if (cutShort && (ftruncate(opened, end) != 0 || fdatasync(opened) != 0)) {
        throwWriteError("ftruncate", path, errno);
    }
    return journal;
}

Journal::~Journal()
{
    if (fd_ >= 0) {
        close(fd_);
    }
}

// The source is left with -1, which its destructor skips, so the descriptor is closed once only.
Journal::Journal(Journal &&other) noexcept
    : fd_(std::exchange(other.fd_, -1)), name_(std::move(other.name_)), hasPath_(other.hasPath_)
{
}

void Journal::append(const json &line)
{
    // One write of the whole line: a crash leaves it whole or cut short, never mixed.
    const std::string text = line.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
    ssize_t written = -1;
    // A write interrupted before it took any byte returns -1 with EINTR, so trying again cannot
    // double part of the line.
    do {
        written = ::write(fd_, text.data(), text.size());
    } while (written < 0 && errno == EINTR);
    if (written < 0) {
        throwWriteError("write", name_, errno);
    }
    if (static_cast<std::size_t>(written) != text.size()) {
        // A full disk takes part of it and tells the rest as nothing written.
        throwWriteError("write", name_, ENOSPC);
    }
    // Once append returns, the line has been handed to the disk; a caller may count the run as
    // kept.
    if (fdatasync(fd_) != 0) {
        throwWriteError("fdatasync", name_, errno);
    }
}

// A name already gone counts as removed. hasPath_ is cleared only on success, so a second call
// does nothing while a failed one can be tried again. The descriptor stays open, and the contents
// can still be read through it.
void Journal::remove()
{
    if (hasPath_ && unlink(name_.c_str()) != 0 && errno != ENOENT) {
        throwWriteError("unlink", name_, errno);
    }
    hasPath_ = false;
}

// A file that cannot be read is recorded as an "error" field, not thrown, so the header can still
// be written.
json programFileJson(const std::string &path)
{
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        return {{"path", path}, {"error", describeSystemError("stat", path, errno)}};
    }
    // Widened to 64 bits before the multiplication, which a narrower time type would overflow. 1 s
    // and 5 ns give 1000000005.
    const std::int64_t mtimeNs = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 +
                                 static_cast<std::int64_t>(info.st_mtim.tv_nsec);
    return {
        {"path", path}, {"size", static_cast<std::int64_t>(info.st_size)}, {"mtime_ns", mtimeNs}};
}

json journalResumeLine(const Resumed &resumed)
{
    return {{"type", "resume"},
            {"at", resumed.at},
            {"at_unix_s", resumed.atUnixS},
            {"gap_s", resumed.gapS},
            {"measured_s", resumed.measuredS}};
}

json journalHeader(const Survey &start, const json &options, double startedUnixS,
                   const json &programFiles)
{
    return {{"type", "header"},
            {"started_unix_s", startedUnixS},
            {"program_files", programFiles},
            {"format", kJournalFormat},
            {"format_version", kJournalVersion},
            {"tool_version", start.toolVersion},
            {"command_line", start.commandLine},
            {"started", start.started},
            {"options", options},
            {"survey", toJsonWithoutRuns(start)}};
}

json journalRunLine(std::string_view program, const RunResult &run, const RunTimes &times)
{
    // Starts from the object of times, so the run's fields sit beside them in one flat line.
    json line = timesJson(times);
    line["type"] = "run";
    line["program"] = program;
    line["run"] = runToJson(program, run);
    return line;
}

json journalEndLine(const std::optional<std::string> &signal, std::optional<StoppedBy> stoppedBy,
                    double endedUnixS, const std::vector<ProgramSurvey> &programs)
{
    // Made an object at once, so that it is written as {} and not null when no program gave a
    // version; programs without one are left out.
    json versions = json::object();
    for (const ProgramSurvey &program : programs) {
        if (program.version) {
            versions[program.name] = *program.version;
        }
    }
    // A signal takes precedence: with one, "how" is "stopped" and "stopped_by" is null even if
    // stoppedBy was passed. Without one, "signal" is null and "stopped_by" tells what ended the
    // survey, where known.
    return {{"type", "end"},
            {"how", signal ? "stopped" : "complete"},
            {"signal", signal ? json(*signal) : json(nullptr)},
            {"stopped_by", stoppedBy && !signal ? json(toString(*stoppedBy)) : json(nullptr)},
            {"ended", isoUtcText(static_cast<std::int64_t>(std::floor(endedUnixS)))},
            {"versions", std::move(versions)}};
}

} // namespace rtsurvey
