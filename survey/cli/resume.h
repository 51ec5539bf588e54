// SPDX-License-Identifier: MIT
// rtsurvey --resume: where a survey that was stopped or died stands in its journal
// (its options, its start, the runs it made and the time they took), and the check
// that the machine and the programs are still those its numbers rest on.
#ifndef RTC_SURVEY_RESUME_H
#define RTC_SURVEY_RESUME_H

#include "journal.h"
#include "model.h"
#include "precisionrule.h"
#include "runner.h"
#include "runstore.h"
#include "survey_options.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <vector>

namespace rtsurvey {

// NOLINTNEXTLINE(bugprone-exception-escape): the JSON value's noexcept move, as in model.h
struct ResumePoint {
    SurveyOptions options; // the journal's, with its own path as --journal
    Survey start;          // the survey at its start (started, command line, context)
    double startedUnixS = 0.0;
    nlohmann::json programFiles;         // as the header recorded them
    std::vector<Resumption> resumptions; // the earlier ones
    // The next run: its repetition and its program's index; the runs made so far.
    int nextRepetition = 1;
    std::size_t nextProgram = 0;
    std::size_t runsBefore = 0;
    double measuredSeconds = 0.0; // from the start to the last run's end, less the gaps
    double lastEndedUnixS = 0.0;  // the last run's end, or the start
    SchedFifoRecord schedFifo;    // what the runs journaled told of SCHED_FIFO
};

// The journal at path opened to go on with (a last line cut short is told on
// standard error and cut off); UsageError when it cannot be.
Journal resumedJournal(const std::string &path);

// Reads the journal; throws UsageError naming the journal and the line for one that
// does not read, or for a survey that had already ended complete. commandLine is the
// resuming one: --resume takes no option but -q.
ResumePoint readResumePoint(const Journal &journal, const std::vector<std::string> &commandLine);

// The journal's runs tallied in the store, as the runs made before, and watched by
// the precision rule when there is one.
void tallyJournalRuns(const Journal &journal, RunStore &store, PrecisionWatch *precision);

// Throws UsageError naming the first thing that changed since the journal started:
// the host, the kernel release, its command line, the CPU model (from the context
// now), or a program's file (its path, size or modification time).
void checkResumable(const ResumePoint &point, const Context &now,
                    const std::vector<std::string> &executables);

// The journal's line for this resumption, made now, and the survey's record of it.
Resumed resumedNow(const ResumePoint &point);

} // namespace rtsurvey

#endif
