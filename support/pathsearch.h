// SPDX-License-Identifier: MIT
// Where an executable is: the one search of folders and of PATH that finds the
// measurement programs, gnuplot and the other tools the survey runs.
#ifndef RTC_SUPPORT_PATHSEARCH_H
#define RTC_SUPPORT_PATHSEARCH_H

#include <optional>
#include <string>
#include <string_view>

namespace rtsurvey {

// True for a regular file (or a link to one) this process may execute.
bool isExecutableFile(const std::string &path);

// folder/name when that is an executable file, else null.
std::optional<std::string> inFolder(std::string_view name, const std::string &folder);

// The first executable called name in the folders of path (a value of PATH; an
// empty entry is the current folder, as the shell takes it), or null.
std::optional<std::string> searchPath(std::string_view name, std::string_view path);
// The same on this process's PATH.
std::optional<std::string> searchPath(std::string_view name);

// The executable of a program: in bindir when one is given (nothing else is looked
// at), else beside selfFolder, else on the PATH given. Null when not found there.
std::optional<std::string> findProgram(std::string_view name,
                                       const std::optional<std::string> &bindir,
                                       const std::string &selfFolder, std::string_view path);

} // namespace rtsurvey

#endif
