// SPDX-License-Identifier: MIT
// Unnamed files of text: O_TMPFILE where the file system has it, else a file whose
// name is removed at once.
#include "spillfile.h"

#include "syserror.h"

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
constexpr std::size_t kBufferBytes = std::size_t{256} * 1024;
constexpr std::size_t kReadBytes = std::size_t{256} * 1024;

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

} // namespace rtsurvey
