// SPDX-License-Identifier: MIT
// A file with no name in a folder, written through a buffer and read back whole: the
// texts of a survey's runs kept on disk until its files are written, so that memory
// stays bounded however many runs there are, and nothing is left behind however the
// program ends.
#ifndef RTC_SURVEY_SPILLFILE_H
#define RTC_SURVEY_SPILLFILE_H

#include "surveystream.h"

#include <string>
#include <string_view>

namespace rtsurvey {

// Errors throw std::runtime_error naming the call, the folder and errno.
class SpillFile {
public:
    explicit SpillFile(const std::string &folder);
    ~SpillFile();
    SpillFile(const SpillFile &) = delete;
    SpillFile &operator=(const SpillFile &) = delete;
    SpillFile(SpillFile &&other) noexcept;
    SpillFile &operator=(SpillFile &&other) = delete;

    void append(std::string_view text);
    // Everything appended, in pieces, from the start.
    void copyTo(const TextSink &write);

private:
    void flush();

    std::string folder_;
    int fd_ = -1;
    std::string buffer_;
};

} // namespace rtsurvey

#endif
