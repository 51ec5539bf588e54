// SPDX-License-Identifier: MIT
// A whole file as text, for the tests: also the /proc files of a process that may go
// while it is read (a stream's read then throws; here the text read so far is kept).
#ifndef RTC_TESTS_READFILE_H
#define RTC_TESTS_READFILE_H

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>

// The file's text; empty when it cannot be opened, what was read when a read fails.
inline std::string readFile(const std::string &path)
{
    std::string text;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return text;
    }
    std::array<char, 4096> buffer{};
    for (;;) {
        const ssize_t got = read(fd, buffer.data(), buffer.size());
        if (got > 0) {
            text.append(buffer.data(), static_cast<std::size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            break;
        }
    }
    close(fd);
    return text;
}

#endif
