// SPDX-License-Identifier: MIT
// The runs of a survey being made, kept a run at a time in unnamed files beside the
// outputs they are for, and tallied in memory.
#include "runstore.h"

#include "surveyoutput.h"
#include "syserror.h"
#include "tally.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <utility>

namespace rtsurvey {

namespace {

// Written out at this size: few system calls, little memory.
constexpr std::size_t kBufferBytes = std::size_t{32} * 1024;
constexpr std::size_t kReadBytes = std::size_t{64} * 1024;

// A file in the folder that has no name from the start, or, where the file system
// cannot make one, whose name is removed at once.
int unnamedFile(const std::string &folder)
{
    int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd >= 0) {
        return fd;
    }
    if (errno != EOPNOTSUPP && errno != EISDIR) {
        throwSystemError("open(O_TMPFILE)", folder, errno);
    }
    std::string pattern = folder + "/.rtsurvey-runs.XXXXXX";
    fd = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) {
        throwSystemError("mkostemp", pattern, errno);
    }
    unlink(pattern.c_str());
    return fd;
}

// The file has no name to give: "write(a file of runs in \"/data\"): No space left on device".
[[noreturn]] void throwSpillError(const char *call, const std::string &folder, int err)
{
    throw std::runtime_error(std::string(call) + "(a file of runs in \"" + folder +
                             "\"): " + std::strerror(err));
}

} // namespace

SpillFile::SpillFile(const std::string &folder) : folder_(folder), fd_(unnamedFile(folder))
{
    buffer_.reserve(kBufferBytes);
}

SpillFile::~SpillFile()
{
    if (fd_ >= 0) {
        close(fd_);
    }
}

SpillFile::SpillFile(SpillFile &&other) noexcept
    : folder_(std::move(other.folder_)), fd_(std::exchange(other.fd_, -1)),
      buffer_(std::move(other.buffer_))
{
}

void SpillFile::append(std::string_view text)
{
    buffer_ += text;
    if (buffer_.size() >= kBufferBytes) {
        flush();
    }
}

void SpillFile::flush()
{
    std::string_view left = buffer_;
    while (!left.empty()) {
        const ssize_t written = ::write(fd_, left.data(), left.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            // A full disk writes nothing and tells it as ENOSPC.
            throwSpillError("write", folder_, written < 0 ? errno : ENOSPC);
        }
        left.remove_prefix(static_cast<std::size_t>(written));
    }
    buffer_.clear();
}

void SpillFile::copyTo(const TextSink &write)
{
    flush();
    // Not filled first: it is read into at once.
    const std::unique_ptr<char[]> piece(new char[kReadBytes]);
    off_t at = 0;
    for (;;) {
        const ssize_t got = pread(fd_, piece.get(), kReadBytes, at);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            throwSpillError("pread", folder_, errno);
        }
        if (got == 0) {
            return;
        }
        write(std::string_view(piece.get(), static_cast<std::size_t>(got)));
        at += got;
    }
}

RunStore::RunStore(std::vector<std::string> programs, const std::optional<std::string> &jsonFolder,
                   const std::optional<std::string> &csvFolder)
    : programs_(std::move(programs)), tallies_(programs_.size()),
      json_(keptIn(jsonFolder, programs_.size())), csv_(keptIn(csvFolder, programs_.size()))
{
}

RunStore::Kept RunStore::keptIn(const std::optional<std::string> &folder, std::size_t programs)
{
    Kept kept;
    for (std::size_t p = 0; folder && p < programs; ++p) {
        kept.files.emplace_back(*folder);
    }
    return kept;
}

void RunStore::append(Kept &kept, std::size_t program, const std::string &text)
{
    try {
        kept.files.at(program).append(text);
    } catch (const std::runtime_error &e) {
        kept.failure = e.what();
        kept.files.clear(); // the space they took is given back at once
    }
}

bool RunStore::add(std::size_t program, const RunResult &run)
{
    RunTally &tally = tallies_.at(program);
    const std::string &name = programs_.at(program);
    const bool first = tally.runs == 0;
    addToTally(tally, run);
    if (!json_.files.empty()) {
        append(json_, program, runText(name, run, first));
    }
    if (!csv_.files.empty()) {
        append(csv_, program, csvRecordsOf(name, run));
    }
    return !json_.failure && !csv_.failure;
}

void RunStore::writeJsonRuns(std::size_t program, const TextSink &write)
{
    if (json_.failure) {
        throw std::runtime_error(*json_.failure);
    }
    json_.files.at(program).copyTo(write);
}

void RunStore::writeCsvRecords(std::size_t program, const TextSink &write)
{
    if (csv_.failure) {
        throw std::runtime_error(*csv_.failure);
    }
    csv_.files.at(program).copyTo(write);
}

} // namespace rtsurvey
