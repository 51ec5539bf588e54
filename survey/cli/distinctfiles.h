// SPDX-License-Identifier: MIT
// Each output a file of its own, and none of them a file the command reads: checked
// once for every command before it measures, reads or writes anything, so that a
// typo never overwrites a survey or puts two outputs in one file.
#ifndef RTC_SURVEY_DISTINCTFILES_H
#define RTC_SURVEY_DISTINCTFILES_H

#include "commands.h"

#include <string>
#include <vector>

namespace rtsurvey {

// A file a command names, by the option or role that names it ("--json", "the
// journal", "the survey file"); a path that is not given is passed over.
struct NamedFile {
    std::string name;
    OutputPath path;
};

// Throws UsageError naming both when two outputs are standard output ("-"), or are
// one file, or an output is one of the inputs. One file: the same path once the
// folders and links are resolved (so also a symlink to it, or a file not there yet
// reached another way), or the same inode (a hard link). A character device
// (/dev/null) is written in place and replaces nothing, so it is never one file
// with another.
void checkDistinctFiles(const std::vector<NamedFile> &outputs,
                        const std::vector<NamedFile> &inputs);

// The files a command reads, each named "the survey file" (or as name says).
std::vector<NamedFile> namedInputs(const std::vector<std::string> &files,
                                   const std::string &name = "the survey file");

} // namespace rtsurvey

#endif
