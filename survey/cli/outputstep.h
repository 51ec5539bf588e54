// SPDX-License-Identifier: MIT
// The last step of every command that writes files: each file written whole, then
// the table on standard output unless a file is written there. A file that cannot
// be written is told naming its option, and the others are still written.
#ifndef RTC_SURVEY_OUTPUTSTEP_H
#define RTC_SURVEY_OUTPUTSTEP_H

#include "outputforms.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace rtsurvey {

// One file to write: its option (--json), the file opened for it and what it holds.
// A throw of std::runtime_error from write is told as the file not written.
struct FileWriting {
    std::string_view option;
    OutputFile *file = nullptr;
    std::function<void(OutputFile &)> write;
};

struct CommandOutputs {
    std::vector<FileWriting> files; // written in this order, first
    // The table for standard output, made only when it is written.
    std::function<std::string()> table;
    // Written to standard error with the table, before it (the survey's warnings).
    std::string notesWithTable;
    // Written to standard error in the table's place when a file takes standard
    // output, which then holds the file alone.
    std::string notesWithoutTable;
};

// Whether one of the files is written to standard output.
bool standardOutputTaken(const std::vector<FileWriting> &files);

// Writes them: kExitOk, or kExitOutputFailed when any could not be written.
int writeOutputs(const CommandOutputs &outputs);

} // namespace rtsurvey

#endif
