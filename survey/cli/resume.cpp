// SPDX-License-Identifier: MIT
// Where a stopped survey stands in its journal, and whether it may go on here.
#include "resume.h"

#include "adapters.h"
#include "commands.h"
#include "contextitems.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <utility>

namespace rtsurvey {

namespace {

using nlohmann::json;

// Finds where a stopped survey stands in its journal and whether this machine may carry it on.
// readResumePoint replays the journal into a ResumePoint: the options, the next repetition and
// program, the gaps and the seconds measured. checkResumable holds that point against the present
// context and program files, and resumedNow makes the new resumption's record from it.
// tallyJournalRuns reads the journal once more, to put its earlier runs into the store. Grounds
// for not going on are thrown as UsageError.
template <typename T> std::optional<T> optionalOf(const json &options, const char *key)
{
    const json &value = options.at(key);
    return value.is_null() ? std::nullopt : std::optional<T>(value.get<T>());
}

// The survey's options back from the header's "options".
SurveyOptions optionsOf(const json &options, const std::string &journal)
{
    SurveyOptions survey;
    survey.programs = options.at("programs").get<std::vector<std::string>>();
    survey.repetitions = optionalOf<int>(options, "repetitions");
    survey.durationSeconds = optionalOf<double>(options, "duration_s");
    if (options.contains("precision_pct")) { // not in a journal made before --precision
        survey.precisionPct = optionalOf<double>(options, "precision_pct");
    }
    survey.count = optionalOf<std::uint64_t>(options, "count");
    survey.cpu = optionalOf<int>(options, "cpu");
    survey.timeoutSeconds = options.at("timeout_s").get<double>();
    survey.bindir = optionalOf<std::string>(options, "bindir");
    survey.cyclictest = optionalOf<std::string>(options, "cyclictest");
    survey.load = optionalOf<std::string>(options, "load");
    survey.loadCommand = optionalOf<std::string>(options, "load_command");
    survey.loadCpus = optionalOf<std::string>(options, "load_cpus");
    survey.latency.durationSeconds = options.at("latency_duration_s").get<int>();
    survey.latency.intervalUs = options.at("latency_interval_us").get<int>();
    survey.latency.histogramUs = options.at("latency_histogram_us").get<int>();
    // Not in a journal made before they were recorded: their defaults then, as that
    // survey could not have been given them.
    if (options.contains("latency_priority")) {
        survey.latency.priority = options.at("latency_priority").get<int>();
        survey.latency.policy = options.at("latency_policy").get<std::string>();
        survey.latencyCpus = optionalOf<std::string>(options, "latency_cpus");
        survey.limitSeconds = optionalOf<double>(options, "limit_s");
        survey.label = optionalOf<std::string>(options, "label");
    }
    survey.json = optionalOf<std::string>(options, "json");
    survey.csv = optionalOf<std::string>(options, "csv");
    survey.plot = optionalOf<std::string>(options, "plot");
    // Not read from the header: the caller passes the name of the journal being read.
    survey.journal = journal;
    return survey;
}

// -q is the one option a resumption takes beside --resume.
void checkResumeArguments(const std::vector<std::string> &commandLine)
{
    for (std::size_t i = 1; i < commandLine.size(); ++i) {
        const std::string &given = commandLine[i];
        if (given == "--resume") {
            // Steps over the option's value, so that it is not tested as an option itself: in
            // "--resume F -q", F is passed over and -q is looked at next.
            ++i;
        } else if (given.rfind("--resume=", 0) != 0 && given != "-q" && given != "--quiet") {
            throw UsageError("--resume: the survey goes on with its journal's options, so it "
                             "takes none but -q (got \"" +
                             given + "\")");
        }
    }
}

// The run after the last one journaled: the next program of its repetition, or the
// first of the next.
void placeNext(ResumePoint &point, std::size_t programs, int repetition, std::size_t program)
{
    // With 3 programs, program 1 of repetition 4 is followed by program 2 of repetition 4, and
    // program 2 by program 0 of repetition 5.
    point.nextRepetition = program + 1 < programs ? repetition : repetition + 1;
    point.nextProgram = program + 1 < programs ? program + 1 : 0;
}

} // namespace

// Opens the journal to go on with, telling on standard error when a cut last line was taken off.
// Any std::runtime_error from the opening becomes a UsageError.
Journal resumedJournal(const std::string &path)
{
    try {
        bool cutShort = false;
        Journal journal = Journal::resumed(path, cutShort);
        if (cutShort) {
            std::fprintf(stderr,
                         "rtsurvey: note: %s: its last line is cut short (the survey died while "
                         "writing it): cut off\n",
                         path.c_str());
        }
        return journal;
    } catch (const std::runtime_error &e) {
        throw UsageError(std::string("--resume: ") + e.what());
    }
}

// The command line is checked before the journal is read. The callbacks write over the point as
// records come, so what stands at the end is the state after the last record.
ResumePoint readResumePoint(const Journal &journal, const std::vector<std::string> &commandLine)
{
    checkResumeArguments(commandLine);
    ResumePoint point;
    // True while the latest end record came without a signal and no resumption has followed it.
    bool complete = false;
    double lastEndedS = 0.0;
    std::size_t programs = 0;
    JournalVisitor visit;
    visit.header = [&](Survey &&start, const json &) {
        point.start = std::move(start);
        // Kept for placeNext, which needs the count to know when a repetition is over.
        programs = point.start.programs.size();
    };
    visit.headerLine = [&](const json &header) {
        try {
            point.options = optionsOf(header.at("options"), journal.name());
            point.startedUnixS = header.at("started_unix_s").get<double>();
            point.programFiles = header.at("program_files");
        } catch (const json::exception &e) {
            // Rethrown as the journal's own error, so that the catch around readJournal turns it
            // into a UsageError like the others.
            throw JournalReadError(journal.name() + ": line 1: " + e.what());
        }
        // Until a run is read, the gap is reckoned from the survey's start.
        point.lastEndedUnixS = point.startedUnixS;
    };
    visit.run = [&](std::size_t p, RunResult &&run, const RunTimes &times, std::string_view) {
        ++point.runsBefore;
        noteSchedFifo(point.schedFifo, adapterOf(point.start.programs.at(p).name), run);
        placeNext(point, programs, run.repetition, p);
        lastEndedS = times.endedS;
        point.lastEndedUnixS = times.endedUnixS;
    };
    visit.resumed = [&](const Resumed &resumed) {
        point.resumptions.push_back({resumed.at, resumed.gapS});
        // A survey taken up again after an end record is open once more.
        complete = false;
    };
    // An end with a signal is a stop that can be resumed; one without is the survey's proper end.
    visit.end = [&](const JournalEnd &end) { complete = !end.signal; };
    try {
        readJournal(journal.fd(), journal.name(), visit);
    } catch (const JournalReadError &e) {
        throw UsageError(std::string("--resume: ") + e.what());
    }
    // A survey that died before writing an end record leaves this false, and so may go on.
    if (complete) {
        throw UsageError("--resume: " + journal.name() +
                         ": its survey ran to its end: there is nothing to go on with "
                         "(rtsurvey recover writes its survey file)");
    }
    double gaps = 0.0;
    for (const Resumption &resumption : point.resumptions) {
        gaps += resumption.gapSeconds;
    }
    // A last run ended at 500 s, with gaps of 120 s and 80 s before it, gives 300 s measured.
    point.measuredSeconds = std::max(0.0, lastEndedS - gaps);
    return point;
}

// Throws at the first difference and returns when there is none. Four context items and the
// program files decide; other changes in the context do not stop the survey.
void checkResumable(const ResumePoint &point, const Context &now,
                    const std::vector<std::string> &executables)
{
    static constexpr std::array<std::pair<std::string_view, const char *>, 4> kItems{
        {{item::kHost, "the host"},
         {item::kKernelRelease, "the kernel release"},
         {item::kKernelCmdline, "the kernel's command line"},
         {item::kCpuModel, "the CPU model"}}};
    // A missing item reads as null, so one absent both then and now counts as unchanged, and one
    // absent on one side only as changed.
    const auto valueIn = [](const Context &context, std::string_view key) {
        const auto found = context.find(std::string(key));
        return found == context.end() ? json(nullptr) : found->second.value;
    };
    for (const auto &[key, what] : kItems) {
        const json was = valueIn(point.start.context, key);
        const json is = valueIn(now, key);
        if (was != is) {
            throw UsageError("--resume: " + std::string(what) + " (" + std::string(key) +
                             ") changed since the survey started: was " + was.dump() + ", now " +
                             is.dump() + ", so its numbers would not be of one machine");
        }
    }
    // Described afresh and compared by position, so the executables must come in the order of the
    // journal's program files.
    json files = json::array();
    for (const std::string &executable : executables) {
        files.push_back(programFileJson(executable));
    }
    for (std::size_t i = 0; i < files.size(); ++i) {
        // An executable beyond the recorded list is compared with null, and so refused as changed.
        const json was = i < point.programFiles.size() ? point.programFiles[i] : json(nullptr);
        if (was != files[i]) {
            throw UsageError("--resume: the program " + files[i].at("path").dump() +
                             " changed since the survey started: was " + was.dump() + ", now " +
                             files[i].dump());
        }
    }
}

Resumed resumedNow(const ResumePoint &point)
{
    timespec now{};
    // The wall clock, as the last run's end was recorded in Unix time and the gap may span a
    // reboot, which a monotonic clock does not.
    clock_gettime(CLOCK_REALTIME, &now);
    const double at = static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
    // A last run ended at 1000.0 and a resumption at 1060.5 give a gap of 60.5 s; a clock since
    // set back to 990 gives 0, not a negative gap.
    return {isoUtcText(static_cast<std::int64_t>(now.tv_sec)), at,
            std::max(0.0, at - point.lastEndedUnixS), point.measuredSeconds};
}

// Only runs are listened for here. A JournalReadError passes to the caller as it is, unlike in
// readResumePoint.
void tallyJournalRuns(const Journal &journal, RunStore &store, PrecisionWatch *precision)
{
    JournalVisitor visit;
    visit.run = [&store, precision](std::size_t p, RunResult &&run, const RunTimes &,
                                    std::string_view) {
        store.count(p, run);
        // Null when no precision is being watched; the runs are then counted in the store alone.
        if (precision != nullptr) {
            precision->add(p, run);
        }
    };
    readJournal(journal.fd(), journal.name(), visit);
}

} // namespace rtsurvey
