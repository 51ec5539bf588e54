// SPDX-License-Identifier: MIT
// Reading a whole file: the one reader of the survey's inputs, the machine's files
// and the pictures gnuplot writes. Opened with O_NONBLOCK, so that a FIFO where a
// file belongs cannot hang the reader, and read up to a limit, so that a huge file
// cannot take the memory.
#ifndef RTC_SUPPORT_WHOLEFILE_H
#define RTC_SUPPORT_WHOLEFILE_H

#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace rtsurvey {

inline constexpr std::size_t kNoFileLimit = std::numeric_limits<std::size_t>::max();

// The file's text. Throws std::runtime_error naming the call, the path and the
// error ("open(\"x.json\"): No such file or directory"), or saying the file is
// larger than limitBytes.
std::string readWholeFile(const std::string &path, std::size_t limitBytes = kNoFileLimit);

// The file's text, or null when it is absent, unreadable or larger than limitBytes.
// With enough, the reading goes in small pieces and stops as soon as enough(text so
// far) is true (the kernel makes some files as they are read, at a cost each part).
std::optional<std::string> readFileIfReadable(const std::string &path, std::size_t limitBytes,
                                              bool (*enough)(std::string_view) = nullptr);

} // namespace rtsurvey

#endif
