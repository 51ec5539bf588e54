// SPDX-License-Identifier: MIT
// Temporary files and folders: made in one default place, registered so that an
// immediate stop (a second stop signal) removes them, and removed by their owner
// when it goes. Made with the stop signals held, so no stop falls between making
// one and registering it.
#ifndef RTC_SUPPORT_TEMPORARYFILE_H
#define RTC_SUPPORT_TEMPORARYFILE_H

#include "interruption.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rtsurvey {

// $TMPDIR when it is set and not empty, else /var/tmp (on disk, where /tmp may be
// in memory: the survey's temporary files can be large).
std::string temporaryFolder();

// A file made from folder/prefix + XXXXXX + suffix, mode 0600, its descriptor kept
// open (close-on-exec) for its owner; unlinked when the owner goes.
class TemporaryFile {
public:
    // Throws std::runtime_error naming the call and the pattern when it cannot.
    TemporaryFile(const std::string &folder, std::string_view prefix, std::string_view suffix = {});
    ~TemporaryFile();
    TemporaryFile(const TemporaryFile &) = delete;
    TemporaryFile &operator=(const TemporaryFile &) = delete;
    TemporaryFile(TemporaryFile &&) = delete;
    TemporaryFile &operator=(TemporaryFile &&) = delete;

    const std::string &path() const { return path_; }
    int fd() const { return fd_; }
    // The file stays (its owner has renamed it, or it is kept): not unlinked at the end.
    void keep();

private:
    std::string path_;
    int fd_ = -1;
    bool kept_ = false;
    std::optional<interruption::RegisteredTemporaryFile> registered_;
};

// A folder made from folder/prefix + XXXXXX; removed with what is in it when its owner goes.
class TemporaryFolder {
public:
    TemporaryFolder(const std::string &folder, std::string_view prefix);
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder &) = delete;
    TemporaryFolder &operator=(const TemporaryFolder &) = delete;
    TemporaryFolder(TemporaryFolder &&) = delete;
    TemporaryFolder &operator=(TemporaryFolder &&) = delete;

    const std::string &path() const { return path_; }
    // The path of a file in the folder, registered before it is made.
    std::string operator/(std::string_view name);

private:
    std::string path_;
    std::vector<interruption::RegisteredTemporaryFile> registered_;
};

} // namespace rtsurvey

#endif
