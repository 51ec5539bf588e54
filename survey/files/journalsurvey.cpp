// SPDX-License-Identifier: MIT
// A journal read as a survey: the header's survey with the runs journaled so far.
#include "journalsurvey.h"

#include "histogram.h"
#include "journal.h"
#include "stats.h"
#include "surveyfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <string_view>
#include <utility>

namespace rtsurvey {

namespace {

// The first line is a journal's header: an object whose format is the journal's. A
// first line longer than a run line may be is no journal's.
bool startsAsJournal(int fd)
{
    constexpr std::size_t kPiece = 4096;
    std::string line;
    char piece[kPiece];
    for (off_t at = 0; line.size() < kMaxSurveyFileBytes;) {
        const ssize_t got = pread(fd, piece, kPiece, at);
        // A read error, or a file that ends before its first newline, counts as no journal, so a
        // header cut short gives none here rather than an error.
        if (got <= 0) {
            return false;
        }
        at += got;
        const std::string_view text(piece, static_cast<std::size_t>(got));
        const std::size_t newline = text.find('\n');
        // Without a newline the position is npos, and substr then takes the whole piece; the loop
        // goes on until the line ends or reaches the bound.
        line.append(text.substr(0, newline));
        if (newline != std::string_view::npos) {
            // With exceptions turned off, text that is not JSON gives a discarded value, which is
            // not an object and so answers false.
            const nlohmann::json header = nlohmann::json::parse(line, nullptr, false);
            return header.is_object() && header.value("format", "") == kJournalFormat;
        }
    }
    return false;
}

} // namespace

std::optional<Survey> readJournalAsSurvey(const std::string &path)
{
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a named pipe; the check
    // for a regular file then turns it away.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return std::nullopt; // the survey-file reader tells why
    }
    // Closes the descriptor on every way out, the throw below included.
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer{fd};
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || !startsAsJournal(fd)) {
        return std::nullopt;
    }
    Survey survey;
    JournalVisitor visit;
    // Replaces the whole survey, which works because the header comes before any run. The journal
    // counts as not ended until an end line says otherwise.
    visit.header = [&survey](Survey &&start, const nlohmann::json &) {
        survey = std::move(start);
        survey.journalEnded = false;
    };
    // The index fits survey.programs because the parser took its names from this same header. Each
    // run overwrites lastRunEnded, so the last one in the journal stands, in whole seconds: 12.9
    // is rounded down to 12.
    visit.run = [&survey](std::size_t p, RunResult &&run, const RunTimes &times, std::string_view) {
        run.startedSeconds = times.startedS;
        survey.programs.at(p).runs.push_back(std::move(run));
        survey.lastRunEnded = isoUtcText(static_cast<std::int64_t>(std::floor(times.endedUnixS)));
    };
    visit.resumed = [&survey](const Resumed &resumed) {
        survey.resumptions.push_back({resumed.at, resumed.gapS});
    };
    visit.end = [&survey](const JournalEnd &end) {
        survey.interrupted = end.signal;
        survey.journalEnded = true;
        survey.stoppedBy = end.stoppedBy;
        for (ProgramSurvey &program : survey.programs) {
            // A program the end line gives no version for keeps what the header said.
            if (const auto found = end.versions.find(program.name); found != end.versions.end()) {
                program.version = found->second;
            }
        }
    };
    try {
        readJournal(fd, path, visit);
    } catch (const JournalReadError &e) {
        throw SurveyFileError(e.what());
    }
    // With no run journaled yet, the survey finishes when it started.
    survey.finished = survey.lastRunEnded.value_or(survey.started);
    // Done after the whole journal is read, as each summary and histogram is made from all of a
    // program's runs.
    for (ProgramSurvey &program : survey.programs) {
        program.summary = summariseRuns(program.name, program.runs);
        program.histogram = histogramOfRuns(program.runs); // null but for a latency program
    }
    return survey;
}

} // namespace rtsurvey
