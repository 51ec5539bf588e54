// SPDX-License-Identifier: MIT
// The survey's lines at its start and at its stop signals.
#include "surveystart.h"

#include "journal.h"
#include "progress.h"
#include "terminaltext.h"

namespace rtsurvey {

namespace {

// A set latencySeconds is the sign that cyclictest is surveyed; the callers below dereference it
// only after this test.
bool hasCyclictest(const SurveyOutlook &outlook)
{
    return outlook.latencySeconds.has_value();
}

// The part after "expected length: " when --duration bounds the survey.
std::string durationPart(const SurveyOutlook &outlook)
{
    // Dereferences durationLeft unchecked, so it may be called only when that is set.
    std::string text = "about " + roughDuration(*outlook.durationLeft) +
                       " (--duration; the repetition under way then is finished";
    // A cyclictest run begun just before the time is up still runs its full length, so with 10 s
    // runs the survey may end up to 10 s late.
    if (hasCyclictest(outlook)) {
        text += ", up to " + std::to_string(*outlook.latencySeconds) + " s more for cyclictest";
    }
    return text + ")";
}

std::string repetitionsText(int repetitions)
{
    return std::to_string(repetitions) + (repetitions == 1 ? " repetition" : " repetitions");
}

// The part after "expected length: " when -n bounds it, cyclictest's runs the part known.
std::string repetitionsPart(const SurveyOutlook &outlook)
{
    const int repetitions = *outlook.repetitionsLeft;
    // Without cyclictest no run has a length known in advance, so the line gives the number of
    // repetitions in place of a time.
    if (!hasCyclictest(outlook)) {
        return "told by the progress line once the first runs are timed (" +
               repetitionsText(repetitions) + " of " + joined(outlook.programs, ", ") + ")";
    }
    const int runs = outlook.latencyRunsLeft.value_or(repetitions);
    // Multiplied as doubles, since the largest values the options take, 100000 runs of 604800 s,
    // make 60480000000, more than a 32-bit int holds.
    const double known = static_cast<double>(runs) * *outlook.latencySeconds;
    const std::string each = std::to_string(*outlook.latencySeconds) + " s each";
    // With cyclictest surveyed, a single program must be cyclictest itself, so the product is the
    // whole length: 10 runs of 10 s give 100 s. With others beside it, it is only a lower bound.
    if (outlook.programs.size() == 1) {
        return "about " + roughDuration(known) + " (" + std::to_string(runs) +
               (runs == 1 ? " run" : " runs") + " of cyclictest, " + each + ")";
    }
    return "at least " + roughDuration(known) + " (" + repetitionsText(repetitions) + ": " +
           std::to_string(runs) + " cyclictest runs of " + each +
           ", and the other programs' runs on top)";
}

} // namespace

// At least one of repetitionsLeft and durationLeft must be set: with neither, the first branch
// would dereference an empty duration.
std::string expectedLengthLine(const SurveyOutlook &outlook)
{
    std::string part;
    if (!outlook.repetitionsLeft) {
        part = durationPart(outlook);
    } else if (!outlook.durationLeft) {
        part = repetitionsPart(outlook);
    } else {
        const int runs = outlook.latencyRunsLeft.value_or(*outlook.repetitionsLeft);
        const double known =
            hasCyclictest(outlook) ? static_cast<double>(runs) * *outlook.latencySeconds : 0.0;
        // With 10 runs of 10 s, a --duration of 90 s is sure to end first (100 >= 90), so -n goes
        // unmentioned; one of 1800 s leaves a range from 100 s to 1800 s.
        if (known >= *outlook.durationLeft) {
            part = durationPart(outlook);
        } else {
            part = (known > 0.0 ? "between " + roughDuration(known) + " and about "
                                : std::string("at most about ")) +
                   roughDuration(*outlook.durationLeft) + " (" +
                   repetitionsText(*outlook.repetitionsLeft) +
                   " or --duration, whichever ends first)";
        }
    }
    return "rtsurvey: expected length: " + part + "\n";
}

std::string firstStopNotice(bool cyclictest, bool load, bool lineShown)
{
    // Returns to the line's start and erases to its end, so no remains of the progress line trail
    // the notice.
    std::string text = lineShown ? "\r\033[K" : "";
    text += "rtsurvey: stopping: no more runs are made, the one under way is ended";
    if (cyclictest) {
        text += " (cyclictest's is asked to end, and keeps the samples it took)";
    }
    if (load) {
        text += ", the load is stopped (which may take up to 5 s)";
    }
    return text + " and the files are written; a second Ctrl-C stops at once\n";
}

std::string immediateStopNotice(const std::optional<std::string> &journal)
{
    if (!journal) {
        return "rtsurvey: stopped at once: its runs were kept only in a journal with no name, "
               "which goes with it (--json FILE or --journal PATH keeps one)\n";
    }
    // For display only; the suffix test below works on the path as given.
    const std::string path = terminalText(*journal);
    // recover names the file after the journal only when its name ends so.
    const std::size_t suffix = kJournalSuffix.size();
    // Strictly longer, so a name that is nothing but the suffix does not count: no file name would
    // be left once it is removed. Otherwise the advice adds --json FILE.
    const bool named = journal->size() > suffix &&
                       journal->compare(journal->size() - suffix, suffix, kJournalSuffix) == 0;
    return "rtsurvey: stopped at once: every run finished is kept in the journal " + path +
           "; rtsurvey recover " + path + (named ? "" : " --json FILE") +
           " writes its survey file\n";
}

} // namespace rtsurvey
