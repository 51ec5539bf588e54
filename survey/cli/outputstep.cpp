// SPDX-License-Identifier: MIT
// The one output step of the commands: the files, then the table.
#include "outputstep.h"

#include "commands.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace rtsurvey {

namespace {

// Writes and commits the file; false, with the failure told, when it could not be.
bool writeWhole(OutputFile &file, const std::string &what,
                const std::function<void(OutputFile &)> &write)
{
    try {
        write(file);
        file.commit();
        return true;
    } catch (const std::runtime_error &e) {
        std::fprintf(stderr, "rtsurvey: %s not written: %s\n", what.c_str(), e.what());
        return false;
    }
}

// In one write: standard error is unbuffered, and a reader through a pipe is woken by
// each.
void writeNotes(const std::string &notes)
{
    std::fwrite(notes.data(), 1, notes.size(), stderr);
}

} // namespace

bool standardOutputTaken(const std::vector<FileWriting> &files)
{
    return std::any_of(files.begin(), files.end(), [](const FileWriting &writing) {
        return writing.file != nullptr && writing.file->isStandardOutput();
    });
}

int writeOutputs(const CommandOutputs &outputs)
{
    // The files first, so that nothing measured is lost to a later failure.
    bool written = true;
    for (const FileWriting &writing : outputs.files) {
        if (writing.file != nullptr) {
            const std::string what =
                std::string(writing.option) + " \"" + writing.file->path() + "\"";
            written = writeWhole(*writing.file, what, writing.write) && written;
        }
    }
    if (standardOutputTaken(outputs.files)) {
        writeNotes(outputs.notesWithoutTable);
    } else {
        writeNotes(outputs.notesWithTable);
        OutputFile out("-");
        written = writeWhole(out, "the table",
                             [&outputs](OutputFile &file) { file.write(outputs.table()); }) &&
                  written;
    }
    return written ? kExitOk : kExitOutputFailed;
}

} // namespace rtsurvey
