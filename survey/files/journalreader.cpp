// SPDX-License-Identifier: MIT
// The journal read back line by line, every field checked as the survey file's reader
// checks it: a line cut short at the end (the crash's mark) is told and dropped; any
// other bad line is an error naming its number.
#include "checkedjson.h"
#include "journal.h"
#include "jsonlayout.h"
#include "surveyfile.h"
#include "syserror.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace rtsurvey {

namespace {

using nlohmann::json;

// The size of one pread, not a bound on a line: a line that spans several pieces is joined in
// readJournal before it is parsed.
constexpr std::size_t kReadBytes = std::size_t{256} * 1024;
// A line holds at most one run, whose largest part, a latency histogram, stays far
// below a survey file's bound.
constexpr std::size_t kMaxLineBytes = kMaxSurveyFileBytes;

// Zero passes and a negative number is an error, so a run may start at the very moment the
// survey's clock does.
double seconds(const CheckedJson &line, std::string_view key)
{
    const CheckedJson field = line[key];
    const double value = field.number();
    if (value < 0) {
        field.expected("a time of 0 or more");
    }
    return value;
}

// The two text times are read only for the check on their type, and their values are dropped. The
// four numbers fill RunTimes by position, so their order here must follow the order of its fields.
RunTimes readTimes(const CheckedJson &line)
{
    line["started"].string();
    line["ended"].string();
    return {seconds(line, "started_unix_s"), seconds(line, "ended_unix_s"),
            seconds(line, "started_s"), seconds(line, "ended_s")};
}

// Reads one line after another, keeping only the header's programs between them.
class JournalParser {
public:
    // Both arguments are kept as references, so the name and the visitor must outlive the parser.
    JournalParser(const std::string &name, const JournalVisitor &visit) : name_(name), visit_(visit)
    {
    }

    void line(std::string_view text)
    {
        ++number_;
        try {
            // Tested before the parse, so that no document is built from an overlong line. The
            // shift by 20 turns bytes into MiB for the message.
            if (text.size() > kMaxLineBytes) {
                throw JsonFieldError("", "longer than " + std::to_string(kMaxLineBytes >> 20U) +
                                             " MiB");
            }
            const json document = parseJsonText(text, kMaxSurveyDepth);
            const CheckedJson parsedLine(document, "",
                                         JsonLimits{kMaxSurveyString, kMaxSurveyItems});
            // The header has to come first: run lines are checked against the program names it
            // leaves in programs_.
            if (number_ == 1) {
                header(parsedLine);
            } else {
                entry(parsedLine, text);
            }
        } catch (const JsonTextError &e) {
            throw error(e.what());
        } catch (const JsonFieldError &e) {
            throw error(e.what());
        } catch (const json::exception &e) {
            throw error(e.what()); // every access is checked first; this is the net under that
        }
    }

    // What follows the last newline: a line cut short, or nothing.
    void finish(std::string_view rest)
    {
        // number_ counts only lines that ended in a newline, so zero with nothing left over means
        // an empty file, and zero with some text means a header without its newline.
        if (number_ == 0 && rest.empty()) {
            throw JournalReadError(name_ + ": empty: not a journal (it has no header line)");
        }
        if (number_ == 0) {
            throw JournalReadError(name_ + ": line 1 is cut short: the survey died before its "
                                           "header was written whole, so it holds no run");
        }
        if (!rest.empty() && visit_.cutShort) {
            visit_.cutShort(number_ + 1);
        }
    }

private:
    JournalReadError error(const std::string &what) const
    {
        return JournalReadError(name_ + ": line " + std::to_string(number_) + ": " + what);
    }

    void header(const CheckedJson &line)
    {
        const CheckedJson format = line.object()["format"];
        // The type is tested before get, which would throw nlohmann's own type error for a number
        // or null instead of this clearer message.
        if (!format.value().is_string() || format.value().get<std::string>() != kJournalFormat) {
            format.fail("expected \"" + std::string(kJournalFormat) + "\", got " + format.shown() +
                        " (not a journal of rtsurvey)");
        }
        const CheckedJson version = line["format_version"];
        // Only an integer is accepted: a version written with a fraction, such as 1.0, is refused
        // even where its value would match.
        if (!version.value().is_number_integer() ||
            version.value().get<std::int64_t>() != kJournalVersion) {
            version.fail("expected " + std::to_string(kJournalVersion) + ", got " +
                         version.shown() + " (a version this rtsurvey cannot read)");
        }
        const CheckedJson options = line["options"];
        options.object();
        Survey start;
        try {
            start = surveyFromJson(line["survey"].value(), "survey");
        } catch (const SurveyFileError &e) {
            throw error(e.what()); // "survey: programs[0].name: ..."
        }
        // The names are copied before start is moved into the visitor's callback. Their order
        // gives the index that each run is later handed over with.
        for (const ProgramSurvey &program : start.programs) {
            programs_.push_back(program.name);
        }
        if (visit_.header) {
            visit_.header(std::move(start), options.value());
        }
        if (visit_.headerLine) {
            visit_.headerLine(line.value());
        }
    }

    void entry(const CheckedJson &line, std::string_view text)
    {
        const std::string type = line.object()["type"].string();
        if (type == "run") {
            run(line, text);
        } else if (type == "end") {
            end(line);
        } else if (type == "resume") {
            resumed(line);
        }
        // Other types are lines a later rtsurvey adds within this version: passed over.
    }

    void run(const CheckedJson &line, std::string_view text)
    {
        // A name the header does not list is refused here, so the find below cannot miss and the
        // index stays in range. With programs "a" and "b", a run of "b" is handed over as 1.
        const std::string program = line["program"].oneOf(programs_);
        const auto at = std::find(programs_.begin(), programs_.end(), program);
        RunResult result = readSurveyRun(line["run"], program);
        const RunTimes times = readTimes(line);
        // By now the run and its times have both been checked, so the visitor gets no part of a
        // bad line. The last argument is a view of the run's own text within the line, good only
        // during the call: a visitor that keeps it must copy it.
        if (visit_.run) {
            visit_.run(static_cast<std::size_t>(at - programs_.begin()), std::move(result), times,
                       memberText(text, "run"));
        }
    }

    void resumed(const CheckedJson &line) const
    {
        const Resumed resumed{line["at"].string(), seconds(line, "at_unix_s"),
                              seconds(line, "gap_s"), seconds(line, "measured_s")};
        if (visit_.resumed) {
            visit_.resumed(resumed);
        }
    }

    void end(const CheckedJson &line) const
    {
        const std::string how = line["how"].oneOf({"complete", "stopped"});
        std::optional<std::string> signal = line["signal"].stringOrNull();
        // A stopped survey must name its signal. On a "complete" line a signal is allowed but not
        // passed on, so read.signal is set only for a stop.
        if (how == "stopped" && !signal) {
            line["signal"].expected("the signal that stopped the survey");
        }
        line["ended"].string();
        JournalEnd read;
        if (how == "stopped") {
            read.signal = std::move(signal);
        }
        // Not in a journal written before it was recorded.
        if (const std::optional<CheckedJson> stoppedBy = line.find("stopped_by")) {
            // Null leaves stoppedBy unset, as a missing member does. The value is matched against
            // the known names only on a "complete" line.
            if (stoppedBy->stringOrNull() && how == "complete") {
                read.stoppedBy = stoppedByFromString(stoppedBy->oneOf(stoppedByNames()));
            }
        }
        line["versions"].forEachMember([&read](const std::string &key, const CheckedJson &value) {
            read.versions[key] = value.string();
        });
        if (visit_.end) {
            visit_.end(read);
        }
    }

    const std::string &name_;
    const JournalVisitor &visit_;
    // Whole lines taken so far; while line() runs, the number of the current one.
    std::size_t number_ = 0;
    std::vector<std::string> programs_;
};

} // namespace

void readJournalText(std::string_view text, const std::string &name, const JournalVisitor &visit)
{
    // Each line is handed over as a view into the text, without a copy. An empty line is not
    // skipped but parsed like the others.
    JournalParser parser(name, visit);
    for (std::size_t newline = text.find('\n'); newline != std::string_view::npos;
         newline = text.find('\n')) {
        parser.line(text.substr(0, newline));
        text.remove_prefix(newline + 1);
    }
    parser.finish(text);
}

// Reads from offset 0 with pread, so the descriptor's own position neither matters nor moves. The
// descriptor stays open for the caller to close.
void readJournal(int fd, const std::string &name, const JournalVisitor &visit)
{
    JournalParser parser(name, visit);
    const std::unique_ptr<char[]> piece(new char[kReadBytes]);
    std::string carried; // the start of a line the last piece did not end
    off_t at = 0;
    for (;;) {
        const ssize_t got = pread(fd, piece.get(), kReadBytes, at);
        // An interrupted read has not moved at, so the same piece is asked for again.
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            throw JournalReadError(describeSystemError("pread", name, errno));
        }
        if (got == 0) {
            break;
        }
        at += got;
        std::string_view text(piece.get(), static_cast<std::size_t>(got));
        for (std::size_t newline = text.find('\n'); newline != std::string_view::npos;
             newline = text.find('\n')) {
            // A line that lies within one piece is parsed in place. Otherwise its parts are joined
            // first: a piece ending in {"type":"r and a next one starting with un" make one line.
            if (carried.empty()) {
                parser.line(text.substr(0, newline));
            } else {
                carried.append(text.substr(0, newline));
                parser.line(carried);
                // Cleared only after the line is parsed, as the parser works on a view of it; left
                // uncleared, it would be put in front of the next line.
                carried.clear();
            }
            text.remove_prefix(newline + 1);
        }
        carried.append(text);
    }
    parser.finish(carried);
}

} // namespace rtsurvey
