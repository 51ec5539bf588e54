// SPDX-License-Identifier: MIT
// The journal read back by rtsurvey recover, run as a process: torn and corrupted
// journals one case a row with the exact line told, a journal of no runs, and a
// survey that refuses to start over a journal already there.
#include "child_limit.h"
#include "journal.h"
#include "process.h"
#include "readfile.h"
#include "scratchfolder.h"
#include "surveyoutput.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace rtsurvey;

// Runs the rtsurvey program as a child process and checks how it treats journals: recovering them,
// and refusing to start over one. journalLines() builds a sound journal with the library's own
// journal functions, and tornCases() damages copies of its lines, one damage a row. The
// parameterized test writes a row's text into a scratch folder, runs recover on it and compares
// the exit status, the standard error, the recovered document and the files left behind. The
// expected messages quote line and column numbers, so a change to the sample lines has to be
// followed in the rows.
const std::string kSurvey = RTSURVEY_PATH;
const std::string kFakes = std::string(RTC_SURVEY_FIXTURES) + "/programs";

// A journal's lines as a survey of fifoprobe writes them: the header, then two runs.
std::vector<std::string> journalLines()
{
    // The header is made from a survey that names its programs but holds no runs yet. Those names
    // are what a run line's program is checked against, as the AProgramNotSurveyed row shows.
    Survey start;
    start.toolVersion = "0.2.0";
    start.commandLine = {"rtsurvey", "-n", "2", "--programs", "fifoprobe"};
    start.started = "2026-12-21T01:00:00Z";
    start.finished = start.started;
    ProgramSurvey fifoprobe;
    fifoprobe.name = "fifoprobe";
    start.programs.push_back(fifoprobe);
    std::vector<std::string> lines{journalHeader(start, json::object()).dump()};
    for (int repetition = 1; repetition <= 2; ++repetition) {
        RunResult run;
        run.repetition = repetition;
        run.status = RunStatus::Ok;
        run.exitCode = 0;
        run.wallSeconds = 0.25;
        // Scaled by the repetition, 0.00251 then 0.00502, so that the test can tell from the
        // recovered values that the runs came back in order.
        run.metrics = {{"threaded_s", 0.00251 * repetition},
                       {"sequential_s", 1.2e-05},
                       {"overflow_warnings", 0.0}};
        // 1797814800 is 2026-12-21T01:00:00Z, the start given above. The second run therefore goes
        // from 01:00:02.5 to 01:00:02.75, a span equal to its wallSeconds of 0.25, and its end is
        // what last_run_ended is checked against.
        const RunTimes times{1797814800.5 + repetition, 1797814800.75 + repetition,
                             0.5 + repetition, 0.75 + repetition};
        lines.push_back(journalRunLine("fifoprobe", run, times).dump());
    }
    return lines;
}

// One journal and what recover must make of it. The runs and stoppedBy members are looked at only
// when status is 0, since otherwise no survey file may exist.
struct TornCase {
    const char *name;
    std::string text; // the journal's whole text
    int status;
    std::string err;          // the exact standard error, the warnings left out, JOURNAL its path
    std::size_t runs;         // in the recovered file, when it is written
    json stoppedBy = nullptr; // in the recovered file
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// TornCase. A failure then shows the row's name in place of the whole struct.
void PrintTo(const TornCase &c, std::ostream *os) // NOLINT(readability-identifier-naming)
{
    *os << c.name;
}

// Ends the last line with a newline too, so that text appended to the result starts a line of its
// own.
std::string joinedLines(const std::vector<std::string> &lines, std::size_t from = 0)
{
    std::string text;
    for (std::size_t i = from; i < lines.size(); ++i) {
        text += lines[i] + "\n";
    }
    return text;
}

std::vector<TornCase> tornCases()
{
    const std::vector<std::string> lines = journalLines();
    const std::string whole = joinedLines(lines);
    const std::string name = "JOURNAL"; // the journal's path, once it is made
    std::string badStatus = lines[2];
    // The lengths given to replace are those of the text searched for, quotes included: 4 here, 11
    // for "fifoprobe", 18 for the version member. The search relies on dump() writing no spaces.
    // Were the text not found, replace would throw while the cases are being listed, before any
    // test runs.
    badStatus.replace(badStatus.find("\"ok\""), 4, "\"crashed\"");
    std::string otherProgram = lines[1];
    otherProgram.replace(otherProgram.find("\"fifoprobe\""), 11, "\"cyclemeter\"");
    std::string laterVersion = lines[0];
    laterVersion.replace(laterVersion.find("\"format_version\":1"), 18, "\"format_version\":2");
    const std::string e = "rtsurvey: " + name + ": ";
    const std::string endLine =
        journalEndLine(std::nullopt, StoppedBy::Precision, 1797814803.0, {}).dump();
    std::string endedForever = endLine;
    endedForever.replace(endedForever.find("\"precision\""), 11, "\"forever\"");
    // Count is passed along with the signal, yet the row expects stopped_by to be null: the signal
    // takes precedence.
    const std::string stoppedLine =
        journalEndLine("SIGINT", StoppedBy::Count, 1797814803.0, {}).dump();
    // A last line without its newline is dropped with a note, while the same kind of damage
    // followed by a newline is an error. Cutting at 40 characters is why the parser complains at
    // column 41, and "ended_s" is the piece of a key left there, so the cut and the line's key
    // order are both tied to that message.
    return {
        {"Whole", whole, 0, "", 2},
        // What ended the survey, from its end line; a stopped one's is none.
        {"EndedByThePrecision", whole + endLine + "\n", 0, "", 2, "precision"},
        {"StoppedByASignal", whole + stoppedLine + "\n", 0, "", 2, nullptr},
        {"EndedByWhatIsNotKnown", whole + endedForever + "\n", 2,
         e + "line 4: stopped_by: expected one of count, duration, precision, got \"forever\"\n",
         0},
        {"LastLineCutShort", whole + lines[2].substr(0, 40), 0,
         "rtsurvey: note: " + name +
             ": line 4 is cut short (the survey died while writing it): dropped\n",
         2},
        {"OnlyTheHeader", lines[0] + "\n", 0, "", 0},
        {"HeaderCutShort", lines[0].substr(0, 30), 2,
         e + "line 1 is cut short: the survey died before its header was written whole, so it "
             "holds no run\n",
         0},
        {"Empty", "", 2, e + "empty: not a journal (it has no header line)\n", 0},
        {"NotJsonInTheMiddle", lines[0] + "\n" + lines[1].substr(0, 40) + "\n" + lines[2] + "\n", 2,
         e + "line 2: not JSON: parse error at line 1, column 41: syntax error while parsing "
             "object key - invalid string: missing closing quote; last read: '\"ended_s'; "
             "expected string literal\n",
         0},
        {"ABadValue", lines[0] + "\n" + lines[1] + "\n" + badStatus + "\n", 2,
         e + "line 3: run.status: expected one of ok, failed, timed-out, killed, not-permitted, "
             "got \"crashed\"\n",
         0},
        {"AProgramNotSurveyed", lines[0] + "\n" + otherProgram + "\n", 2,
         e + "line 2: program: expected one of fifoprobe, got \"cyclemeter\"\n", 0},
        {"AnEmptyLine", lines[0] + "\n\n" + lines[1] + "\n", 2,
         e + "line 2: not JSON: parse error at line 1, column 1: syntax error while parsing "
             "value - unexpected end of input; expected '[', '{', or a literal\n",
         0},
        {"AnotherToolsFile", "{\"format\":\"rtsurvey\",\"format_version\":1}\n", 2,
         e + "line 1: format: expected \"rtsurvey-journal\", got \"rtsurvey\" (not a journal of "
             "rtsurvey)\n",
         0},
        {"ALaterVersion", laterVersion + "\n", 2,
         e + "line 1: format_version: expected 1, got 2 (a version this rtsurvey cannot read)\n",
         0},
    };
}

class TornJournal : public testing::TestWithParam<TornCase> {};

TEST_P(TornJournal, IsRecoveredOrRefusedNamingTheLine)
{
    const TornCase &c = GetParam();
    const testsupport::ScratchFolder folder("journal-torn");
    const fs::path journal = folder.path() / "j.journal";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the child reads it.
    std::ofstream(journal, std::ios::binary) << c.text;
    const ProcessResult recovered =
        runChild({kSurvey, "recover", journal.string()}, timeLimited(60));
    EXPECT_EQ(recovered.exitStatus, c.status) << recovered.err;
    std::string err;
    for (const std::string &line : splitLines(recovered.err)) {
        // rfind from position 0 can match only at the start of the line, so this tests for a
        // prefix. Warnings are left out because the rows do not list them.
        if (line.rfind("warning: ", 0) != 0) {
            err += line + "\n";
        }
    }
    std::string expected = c.err;
    // The folder is made anew for the test, so a row can hold only a placeholder for the path. One
    // replacement is enough, as no row names the journal twice.
    if (const std::size_t at = expected.find("JOURNAL"); at != std::string::npos) {
        expected.replace(at, 7, journal.string());
    }
    EXPECT_EQ(err, expected);
    // The journal is left as it was; the survey file is whole, or not there at all.
    EXPECT_EQ(readFile(journal.string()), c.text);
    // Without --json the survey file takes the journal's name less its ".journal" ending.
    const fs::path file = folder.path() / "j";
    ASSERT_EQ(fs::exists(file), c.status == 0);
    if (c.status == 0) {
        const json document = json::parse(readFile(file.string()));
        EXPECT_EQ(document.at("recovered"), true);
        EXPECT_EQ(document.at("stopped_by"), c.stoppedBy);
        const json &runs = document.at("programs").at(0).at("runs");
        ASSERT_EQ(runs.size(), c.runs);
        for (std::size_t r = 0; r < runs.size(); ++r) {
            // Exact equality holds because the sample multiplied the same two doubles and the
            // value must survive being written and read back unchanged.
            EXPECT_EQ(runs[r].at("metrics").at("threaded_s"), 0.00251 * static_cast<double>(r + 1));
        }
        // The second run ended at 01:00:02.75, and the fraction is dropped. A journal of no runs
        // has no such time, hence null.
        EXPECT_EQ(document.at("last_run_ended"),
                  c.runs == 0 ? json(nullptr) : json("2026-12-21T01:00:02Z"));
    }
    std::vector<std::string> left;
    for (const auto &entry : fs::directory_iterator(folder.path())) {
        left.push_back(entry.path().filename().string());
    }
    // A directory is iterated in no particular order, so the names are sorted before they are
    // compared. Listing the whole folder also catches a temporary file left behind.
    std::sort(left.begin(), left.end());
    const std::vector<std::string> expectedLeft = c.status == 0
                                                      ? std::vector<std::string>{"j", "j.journal"}
                                                      : std::vector<std::string>{"j.journal"};
    EXPECT_EQ(left, expectedLeft);
}

// The row's name becomes part of the test's name, so it must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Journal, TornJournal, testing::ValuesIn(tornCases()),
                         [](const testing::TestParamInfo<TornCase> &param) {
                             return std::string(param.param.name);
                         });

// A journal already there is of a survey that was stopped or died: never overwritten.
TEST(Journal, AlreadyThereRefusesTheSurvey)
{
    const testsupport::ScratchFolder folder("journal-there");
    const std::string bin = (folder.path() / "bin").string();
    fs::create_directory(bin);
    // The fake is linked under the plain name because the survey looks for "fifoprobe" in
    // --bindir.
    fs::create_symlink(fs::path(kFakes) / "fifoprobe-ok", fs::path(bin) / "fifoprobe");
    // With no --journal given, the journal's path is the --json path with ".journal" added, so
    // this file stands exactly where the survey would put its own.
    const std::string journal = (folder.path() / "s.json.journal").string();
    // The content is no valid journal, so the refusal must come from the file being there, not
    // from reading it.
    std::ofstream(journal) << "kept\n";
    const std::string file = (folder.path() / "s.json").string();
    const ProcessResult survey =
        runChild({kSurvey, "-n", "1", "--programs", "fifoprobe", "--bindir", bin, "--json", file},
                 timeLimited(60));
    EXPECT_EQ(survey.exitStatus, 2);
    EXPECT_EQ(survey.err, "rtsurvey: the journal \"" + journal +
                              "\" is already there (of a survey that was stopped or died): "
                              "rtsurvey recover " +
                              journal +
                              " writes its survey file; remove it to start a new survey\n");
    EXPECT_EQ(readFile(journal), "kept\n");
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(fs::exists(bin + "/runs.log")); // nothing was run
}

} // namespace
