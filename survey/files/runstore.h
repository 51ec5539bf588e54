// SPDX-License-Identifier: MIT
// The runs of a survey being made, kept as they are made: each run goes at once, as
// a durable line, into the survey's journal, and in memory stays only each program's
// tally. A soak of millions of runs then holds a few numbers a run, not the runs; the
// files are made from the journal at the end.
#ifndef RTC_SURVEY_RUNSTORE_H
#define RTC_SURVEY_RUNSTORE_H

#include "journal.h"
#include "model.h"
#include "surveystream.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace rtsurvey {

class RunStore {
public:
    // The programs in the plan's order, and the journal their runs go to.
    RunStore(std::vector<std::string> programs, Journal &journal);

    // Keeps the run of the program at that index: written to the journal, then
    // tallied. False once the journal could not be written (a full disk): no more
    // runs should then be made (see failure()).
    bool add(std::size_t program, const RunResult &run, const RunTimes &times);
    // Tallies a run read back from the journal (rtsurvey recover).
    void count(std::size_t program, const RunResult &run);

    RunTally takeTally(std::size_t program) { return std::move(tallies_.at(program)); }

    // Why the journal could not be written; none while it can.
    const std::optional<std::string> &failure() const { return failure_; }

    // The program's runs as its list in the JSON file holds them (see RunsWriter),
    // read back from the journal.
    void writeJsonRuns(std::size_t program, const TextSink &write) const;
    // The program's records of the CSV file, after its header.
    void writeCsvRecords(std::size_t program, const TextSink &write) const;

private:
    void forEachRun(std::size_t program,
                    const std::function<void(const RunResult &, bool first)> &use) const;

    std::vector<std::string> programs_;
    std::vector<RunTally> tallies_;
    Journal &journal_;
    std::optional<std::string> failure_;
};

} // namespace rtsurvey

#endif
