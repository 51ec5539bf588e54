// SPDX-License-Identifier: MIT
// The runs of a survey being made, kept as they are made: each run goes at once, as
// a durable line, into the survey's journal, and in memory stays only each program's
// tally, without its metrics' values: a soak of millions of runs holds the same few
// numbers at its end as at its start. The values (for the exact percentiles) and the
// files are made from the journal at the end, in one reading of it, each run's texts
// copied from its line and kept in unnamed files until they are written.
#ifndef RTC_SURVEY_RUNSTORE_H
#define RTC_SURVEY_RUNSTORE_H

#include "journal.h"
#include "model.h"
#include "spillfile.h"
#include "surveystream.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rtsurvey {

// When the tallies get their metrics' values (RunTally::completed).
enum class RunValues {
    Kept,            // as each run is counted (rtsurvey recover, which reads the journal once)
    ReadBackAtTheEnd // from the journal, when the first tally is taken (a survey being made)
};

class RunStore {
public:
    // The programs in the plan's order, and the journal their runs go to.
    RunStore(std::vector<std::string> programs, Journal &journal,
             RunValues values = RunValues::Kept);

    // Keeps the run of the program at that index: written to the journal, then
    // tallied. False once the journal could not be written (a full disk): no more
    // runs should then be made (see failure()).
    bool add(std::size_t program, const RunResult &run, const RunTimes &times);
    // Tallies a run read back from the journal (rtsurvey recover, a resumption), with
    // its text as the line holds it (see JournalVisitor::run).
    void count(std::size_t program, const RunResult &run, std::string_view runJson = {});

    // The program's tally, whole: its values read back from the journal first, once,
    // where they were not kept (the texts of the files asked for made in the same
    // reading). Throws JournalReadError where the journal no longer reads.
    RunTally takeTally(std::size_t program);

    // The files whose texts the runs are to have, kept in unnamed files in folder.
    // Before any run is counted (rtsurvey recover, which reads the journal once):
    // each run's texts are made as it is counted. After (the survey's end): the
    // journal is read back once, for every program and both files, when the first
    // tally is taken (with the values) or else the first file is written. Where the
    // texts cannot be kept (a full disk), each file reads the journal back itself.
    void keepTexts(bool json, bool csv, const std::string &folder);

    // Why the journal could not be written; none while it can.
    const std::optional<std::string> &failure() const { return failure_; }

    // The program's runs as its list in the JSON file holds them (see RunsWriter).
    void writeJsonRuns(std::size_t program, const TextSink &write);
    // The program's records of the CSV file, after its header.
    void writeCsvRecords(std::size_t program, const TextSink &write);

private:
    // Each program's texts of one file.
    struct Texts {
        std::vector<SpillFile> files;
        std::vector<bool> started; // a JSON run written: the next one follows a comma
    };
    // The run's texts added to those kept (the JSON one from runJson where given);
    // on a failure none are kept any more.
    void keep(std::size_t program, const RunResult &run, std::string_view runJson);
    // The texts of the runs counted, from one reading of the journal, if not yet made.
    void makeTexts();
    // The values not kept, read back with the texts not yet made.
    void readBack();

    void forEachRun(std::size_t program,
                    const std::function<void(const RunResult &, bool first,
                                             std::string_view runJson)> &use) const;

    std::vector<std::string> programs_;
    std::vector<RunTally> tallies_;
    Journal &journal_;
    RunValues values_;
    bool valuesWhole_; // every run counted has its values in its tally
    std::optional<std::string> failure_;
    std::size_t counted_ = 0;
    bool textsAsked_ = false;
    std::optional<Texts> json_;
    std::optional<Texts> csv_;
    bool textsLive_ = false;  // each run counted has its texts made at once
    bool textsWhole_ = false; // every run counted has its texts kept
};

} // namespace rtsurvey

#endif
