// SPDX-License-Identifier: MIT
// The runs of a survey being made, kept as they are made: each run's text for the
// JSON and CSV files goes at once to a file of its own with no name (so it is never
// left behind, however the survey ends), and in memory stays only each program's
// tally. A soak of millions of runs then holds a few numbers a run, not the runs.
#ifndef RTC_SURVEY_RUNSTORE_H
#define RTC_SURVEY_RUNSTORE_H

#include "model.h"
#include "surveystream.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rtsurvey {

// A file with no name in a folder, written through a buffer and read back whole.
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

class RunStore {
public:
    // The programs in the plan's order; the folders where the runs' JSON and CSV text
    // are kept, none for a file that is not written.
    RunStore(std::vector<std::string> programs, const std::optional<std::string> &jsonFolder,
             const std::optional<std::string> &csvFolder);

    // Keeps the run of the program at that index. False once the text for a file could
    // not be kept (a full disk): that file is then lost, and no more runs should be made.
    bool add(std::size_t program, const RunResult &run);

    RunTally takeTally(std::size_t program) { return std::move(tallies_.at(program)); }

    // Why the JSON's or the CSV's runs could not be kept; none while they are.
    const std::optional<std::string> &jsonFailure() const { return json_.failure; }
    const std::optional<std::string> &csvFailure() const { return csv_.failure; }

    // The program's runs as its list in the JSON file holds them (see RunsWriter).
    void writeJsonRuns(std::size_t program, const TextSink &write);
    // The program's records of the CSV file, after its header.
    void writeCsvRecords(std::size_t program, const TextSink &write);

private:
    // The kept text of one file: a spill file per program.
    struct Kept {
        std::vector<SpillFile> files;
        std::optional<std::string> failure;
    };
    static Kept keptIn(const std::optional<std::string> &folder, std::size_t programs);
    static void append(Kept &kept, std::size_t program, const std::string &text);

    std::vector<std::string> programs_;
    std::vector<RunTally> tallies_;
    Kept json_;
    Kept csv_;
};

} // namespace rtsurvey

#endif
