// SPDX-License-Identifier: MIT
// Reading a whole file through one descriptor, with a limit.
#include "wholefile.h"

#include "descriptor.h"
#include "syserror.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <stdexcept>

namespace rtsurvey {

namespace {

// What a reading came to: the text, or the call that failed and its error, or too big.
struct Reading {
    std::string text;
    // Null when no call failed; error means nothing then.
    const char *failedCall = nullptr;
    int error = 0;
    bool tooBig = false;
};

// A failed call is told in the Reading and not thrown, so that one caller can make an exception of
// it and the other a null.
Reading readUpTo(const std::string &path, std::size_t limitBytes, bool (*enough)(std::string_view))
{
    // Small pieces where enough() may stop the reading early.
    constexpr std::size_t kPieceBytes = 256;
    Reading reading;
    // With O_NONBLOCK a FIFO that no process writes to opens at once and reads as empty.
    const Descriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd.isOpen()) {
        reading.failedCall = "open";
        reading.error = errno;
        return reading;
    }
    std::array<char, 65536> buffer{};
    while (true) {
        const ssize_t n =
            ::read(fd.get(), buffer.data(), enough != nullptr ? kPieceBytes : buffer.size());
        // A signal came before any byte was read, so the same read is tried again.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            reading.failedCall = "read";
            reading.error = errno;
            return reading;
        }
        if (n == 0) {
            return reading;
        }
        // Subtracted, not added, since a sum could wrap at kNoFileLimit; the text never exceeds
        // the limit, so the difference cannot. With a limit of 300 and 256 bytes held, 44 more are
        // taken and 45 are too big.
        if (static_cast<std::size_t>(n) > limitBytes - reading.text.size()) {
            reading.tooBig = true;
            return reading;
        }
        reading.text.append(buffer.data(), static_cast<std::size_t>(n));
        if (enough != nullptr && enough(reading.text)) {
            return reading;
        }
    }
}

} // namespace

std::string readWholeFile(const std::string &path, std::size_t limitBytes)
{
    Reading reading = readUpTo(path, limitBytes, nullptr);
    if (reading.failedCall != nullptr) {
        throwSystemError(reading.failedCall, path, reading.error);
    }
    if (reading.tooBig) {
        throw std::runtime_error("\"" + path + "\" is larger than " + std::to_string(limitBytes) +
                                 " bytes");
    }
    // A member of a local is not moved on return by itself; without std::move the whole text would
    // be copied.
    return std::move(reading.text);
}

std::optional<std::string> readFileIfReadable(const std::string &path, std::size_t limitBytes,
                                              bool (*enough)(std::string_view))
{
    Reading reading = readUpTo(path, limitBytes, enough);
    if (reading.failedCall != nullptr || reading.tooBig) {
        return std::nullopt;
    }
    return std::move(reading.text);
}

} // namespace rtsurvey
