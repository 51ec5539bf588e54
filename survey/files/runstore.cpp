// SPDX-License-Identifier: MIT
// The runs of a survey being made, kept a run at a time in its journal and tallied in
// memory; the files' runs read back from the journal.
#include "runstore.h"

#include "surveyoutput.h"
#include "tally.h"

#include <utility>

namespace rtsurvey {

RunStore::RunStore(std::vector<std::string> programs, Journal &journal)
    : programs_(std::move(programs)), tallies_(programs_.size()), journal_(journal)
{
}

bool RunStore::add(std::size_t program, const RunResult &run, const RunTimes &times)
{
    try {
        journal_.append(journalRunLine(programs_.at(program), run, times));
    } catch (const JournalWriteError &e) {
        failure_ = e.what();
        return false;
    }
    count(program, run);
    return true;
}

void RunStore::count(std::size_t program, const RunResult &run)
{
    addToTally(tallies_.at(program), run);
}

// Each run of the program read back from the journal, in order.
void RunStore::forEachRun(std::size_t program,
                          const std::function<void(const RunResult &, bool first)> &use) const
{
    bool first = true;
    JournalVisitor visit;
    visit.run = [&](std::size_t p, RunResult &&run, const RunTimes &) {
        if (p == program) {
            use(run, first);
            first = false;
        }
    };
    readJournal(journal_.fd(), journal_.name(), visit);
}

void RunStore::writeJsonRuns(std::size_t program, const TextSink &write) const
{
    forEachRun(program, [&](const RunResult &run, bool first) {
        write(runText(programs_.at(program), run, first));
    });
}

void RunStore::writeCsvRecords(std::size_t program, const TextSink &write) const
{
    forEachRun(program, [&](const RunResult &run, bool) {
        write(csvRecordsOf(programs_.at(program), run));
    });
}

} // namespace rtsurvey
