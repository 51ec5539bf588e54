// SPDX-License-Identifier: MIT
// Finds executables in folders and on PATH.
#include "pathsearch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace rtsurvey {

// Turns a program name into the path of an executable regular file. findProgram chooses where to
// look; inFolder joins one folder and the name and has the result checked, and searchPath does so
// for each entry of a colon-separated list until one matches.
bool isExecutableFile(const std::string &path)
{
    struct stat info {};
    // The regular-file test is needed because folders can pass X_OK too.
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           access(path.c_str(), X_OK) == 0;
}

std::optional<std::string> inFolder(std::string_view name, const std::string &folder)
{
    if (folder.empty()) {
        return std::nullopt;
    }
    std::string candidate = folder;
    if (candidate.back() != '/') {
        candidate += '/';
    }
    candidate += name;
    if (isExecutableFile(candidate)) {
        return candidate;
    }
    return std::nullopt;
}

std::optional<std::string> searchPath(std::string_view name, std::string_view path)
{
    std::size_t begin = 0;
    // <= lets an empty last entry count: for "/bin:" begin reaches 5, the size, and the current
    // folder is tried; then begin becomes 6 and the loop ends.
    while (begin <= path.size()) {
        std::size_t end = path.find(':', begin);
        if (end == std::string_view::npos) {
            end = path.size();
        }
        const std::string folder(path.substr(begin, end - begin));
        if (auto found = inFolder(name, folder.empty() ? "." : folder)) {
            return found;
        }
        begin = end + 1;
    }
    return std::nullopt;
}

std::optional<std::string> searchPath(std::string_view name)
{
    const char *path = std::getenv("PATH");
    return searchPath(name, path != nullptr ? path : "");
}

std::optional<std::string> findProgram(std::string_view name,
                                       const std::optional<std::string> &bindir,
                                       const std::string &selfFolder, std::string_view path)
{
    // A given bindir is the only place searched; a miss there does not fall back to the others.
    if (bindir) {
        return inFolder(name, *bindir);
    }
    if (auto found = inFolder(name, selfFolder)) {
        return found;
    }
    return searchPath(name, path);
}

} // namespace rtsurvey
