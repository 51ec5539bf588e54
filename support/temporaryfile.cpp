// SPDX-License-Identifier: MIT
// Temporary files and folders in one default place, registered for an immediate stop.
#include "temporaryfile.h"

#include "syserror.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

namespace rtsurvey {

std::string temporaryFolder()
{
    const char *folder = std::getenv("TMPDIR");
    return folder != nullptr && *folder != '\0' ? folder : "/var/tmp";
}

TemporaryFile::TemporaryFile(const std::string &folder, std::string_view prefix,
                             std::string_view suffix)
{
    const std::string pattern = folder + "/" + std::string(prefix) + "XXXXXX" + std::string(suffix);
    std::string name = pattern;               // filled in even where the call fails
    const interruption::StopSignalsHeld held; // no stop between making and registering
    fd_ = mkostemps(name.data(), static_cast<int>(suffix.size()), O_CLOEXEC);
    if (fd_ < 0) {
        throwSystemError("mkostemps", pattern, errno);
    }
    path_ = std::move(name);
    try {
        registered_.emplace(path_);
    } catch (...) {
        ::close(fd_);
        ::unlink(path_.c_str());
        throw;
    }
}

TemporaryFile::~TemporaryFile()
{
    if (!kept_) {
        ::unlink(path_.c_str());
    }
    ::close(fd_);
}

void TemporaryFile::keep()
{
    kept_ = true;
}

TemporaryFolder::TemporaryFolder(const std::string &folder, std::string_view prefix)
{
    const std::string pattern = folder + "/" + std::string(prefix) + "XXXXXX";
    std::string name = pattern;               // filled in even where the call fails
    const interruption::StopSignalsHeld held; // no stop between making and registering
    if (mkdtemp(name.data()) == nullptr) {
        throwSystemError("mkdtemp", pattern, errno);
    }
    path_ = std::move(name);
    try {
        registered_.emplace_back(path_);
    } catch (...) {
        ::rmdir(path_.c_str());
        throw;
    }
}

TemporaryFolder::~TemporaryFolder()
{
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string TemporaryFolder::operator/(std::string_view name)
{
    std::string file = path_ + "/" + std::string(name);
    registered_.emplace_back(file);
    return file;
}

} // namespace rtsurvey
