// SPDX-License-Identifier: MIT
// Tests of the runs kept as a survey goes: the files written from them are the text
// the whole survey in memory gives, the table and the summaries are the same, and no
// file of them is ever seen in the folders they are kept in.
#include "runstore.h"

#include "cyclictest.h"
#include "histogram.h"
#include "outputforms.h"
#include "scratchfolder.h"
#include "stats.h"
#include "surveyoutput.h"
#include "surveystream.h"
#include "tally.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace rtsurvey;
namespace fs = std::filesystem;

RunResult fifoprobeRun(int repetition, RunStatus status, std::optional<std::string> error)
{
    RunResult r;
    r.repetition = repetition;
    r.status = status;
    r.exitCode = status == RunStatus::Ok ? std::optional<int>(0) : std::nullopt;
    r.signal = status == RunStatus::Killed ? std::optional<int>(2) : std::nullopt;
    r.wallSeconds = 0.004 + 1e-6 * repetition;
    const bool ok = status == RunStatus::Ok;
    // Values out of order, so that a tally kept sorted, or in another order, shows.
    r.metrics = {
        {"threaded_s", ok ? std::optional<double>(0.003 + 1e-5 * (repetition % 7)) : std::nullopt},
        {"sequential_s",
         ok && repetition % 5 != 0 ? std::optional<double>(0.001 * repetition) : std::nullopt},
        {"overflow_warnings", ok ? std::optional<double>(0.0) : std::nullopt}};
    r.error = std::move(error);
    r.loadRunning = repetition % 2 == 0;
    return r;
}

RunResult latencyRun(int repetition, std::int64_t peakUs, std::uint64_t overflows)
{
    RunResult r;
    r.repetition = repetition;
    r.status = RunStatus::Ok;
    r.exitCode = 0;
    r.wallSeconds = 1.5;
    RunLatency latency;
    latency.histogram = LatencyHistogram{100, {{3, 10}, {peakUs, 2}}, overflows};
    latency.cpus = {
        CpuLatency{
            0, 12 + overflows, overflows, 3e-6, 5e-6, static_cast<double>(peakUs) * 1e-6, {}},
        CpuLatency{1, 0, 0, 0.0, 0.0, 0.0, {}}};
    r.metrics = latencyMetrics(latency);
    r.latency = latency;
    return r;
}

// A survey of three programs with runs of every kind: hundreds of fifoprobe runs (more
// text than a file of runs holds before it writes, and than it reads at once), text
// that looks like the document's own structure, a latency program, and one program
// with no runs at all.
Survey wholeSurvey()
{
    Survey survey;
    survey.toolVersion = "0.2.0";
    survey.commandLine = {"rtsurvey", "\"runs\": []", "line\nbreak"};
    survey.started = "2026-12-18T15:30:54Z";
    survey.finished = "2026-12-18T16:30:54Z";
    survey.context["host"] = ContextItem{"\"runs\": [] host", "/proc/sys/kernel/hostname"};
    ProgramSurvey fifoprobe;
    fifoprobe.name = "fifoprobe";
    fifoprobe.argument = "32";
    for (int r = 1; r <= 400; ++r) {
        const RunStatus status = r % 97 == 0   ? RunStatus::Failed
                                 : r % 89 == 0 ? RunStatus::TimedOut
                                 : r == 400    ? RunStatus::Killed
                                               : RunStatus::Ok;
        fifoprobe.runs.push_back(fifoprobeRun(
            r, status,
            status == RunStatus::Ok ? std::nullopt
                                    : std::optional<std::string>("\"runs\": [] ],\n\x1b[2J")));
    }
    ProgramSurvey cyclictest;
    cyclictest.name = "cyclictest";
    cyclictest.commandLine = {"/usr/bin/cyclictest", "--json=/tmp/x/run.json"};
    cyclictest.version = "2.40";
    cyclictest.runs = {latencyRun(1, 40, 0), latencyRun(2, 70, 3)};
    ProgramSurvey none;
    none.name = "cyclemeter";
    survey.programs = {fifoprobe, cyclictest, none};
    for (ProgramSurvey &program : survey.programs) {
        program.summary = summariseRuns(program.name, program.runs);
        if (program.name == "cyclictest") {
            program.histogram = histogramOfRuns(program.runs);
        }
    }
    return survey;
}

std::vector<std::string> namesOf(const Survey &survey)
{
    std::vector<std::string> names;
    for (const ProgramSurvey &program : survey.programs) {
        names.push_back(program.name);
    }
    return names;
}

// The runs given to a store as the runner gives them, repetition by repetition.
void addAsTheRunnerDoes(const Survey &whole, RunStore &store)
{
    std::size_t most = 0;
    for (const ProgramSurvey &program : whole.programs) {
        most = std::max(most, program.runs.size());
    }
    for (std::size_t r = 0; r < most; ++r) {
        for (std::size_t p = 0; p < whole.programs.size(); ++p) {
            if (r < whole.programs[p].runs.size()) {
                EXPECT_TRUE(store.add(p, whole.programs[p].runs[r], RunTimes{}));
            }
        }
    }
}

// The runs given to the store; the survey that is left holds the store's tallies in
// place of its runs.
Survey keptInStore(const Survey &whole, RunStore &store)
{
    addAsTheRunnerDoes(whole, store);
    Survey kept = whole;
    for (std::size_t p = 0; p < kept.programs.size(); ++p) {
        kept.programs[p].runs.clear();
        kept.programs[p].tally = store.takeTally(p);
    }
    return kept;
}

// A journal with no name begun with the survey's header: its programs, no runs.
Journal journalOf(const Survey &whole, const std::string &folder)
{
    Journal journal = Journal::unnamed(folder);
    Survey start = whole;
    for (ProgramSurvey &program : start.programs) {
        program.runs.clear();
        program.summary.clear();
        program.histogram.reset();
    }
    journal.append(journalHeader(start, nlohmann::json::object()));
    return journal;
}

TEST(RunStore, FilesTablesAndSummariesAreThoseOfTheWholeSurvey)
{
    const testsupport::ScratchFolder folder("runstore-journal");
    const Survey whole = wholeSurvey();
    Journal journal = journalOf(whole, folder.path().string());
    RunStore store(namesOf(whole), journal);
    const Survey kept = keptInStore(whole, store);
    // Kept in a journal that has no name: nothing to find, nothing to leave behind.
    EXPECT_TRUE(fs::is_empty(folder.path()));
    EXPECT_FALSE(store.failure());

    std::string json;
    streamSurveyJson(
        kept, [&json](std::string_view text) { json += text; },
        [&store](std::size_t p, const TextSink &write) { store.writeJsonRuns(p, write); });
    EXPECT_EQ(json, dumpJson(toJson(whole)));
    std::string csv = csvHeader();
    for (std::size_t p = 0; p < kept.programs.size(); ++p) {
        store.writeCsvRecords(p, [&csv](std::string_view text) { csv += text; });
    }
    EXPECT_EQ(csv, toCsv(whole));

    EXPECT_EQ(formatTable(kept), formatTable(whole));
    for (std::size_t p = 0; p < kept.programs.size(); ++p) {
        const ProgramSurvey &program = kept.programs[p];
        SCOPED_TRACE(program.name);
        const auto expected = whole.programs[p].summary;
        const auto got = summariseTally(program.name, *program.tally);
        ASSERT_EQ(got.size(), expected.size());
        for (const auto &[metric, summary] : expected) {
            EXPECT_EQ(got.at(metric).n, summary.n) << metric;
            EXPECT_EQ(got.at(metric).p99, summary.p99) << metric;
            EXPECT_EQ(got.at(metric).stddev, summary.stddev) << metric;
        }
        const auto keptTotals = latencyTotals(program);
        const auto wholeTotals = latencyTotals(whole.programs[p]);
        ASSERT_EQ(keptTotals.has_value(), wholeTotals.has_value());
        if (keptTotals) {
            EXPECT_EQ(keptTotals->samples, wholeTotals->samples);
            EXPECT_EQ(keptTotals->p99S, wholeTotals->p99S);
            EXPECT_EQ(keptTotals->maxS, wholeTotals->maxS);
        }
    }
}

// The files' texts of the runs made once: kept as the runs are counted (recover), or
// from one reading of the journal at the first file (the survey's end). Past that
// point the journal is not read again: emptied, the files are still whole.
struct TextsCase {
    const char *name;
    bool keptFirst;     // keepTexts before the runs are counted
    bool keptAtTheEnd;  // keepTexts after
    bool emptiedBefore; // the journal emptied before the JSON is written (else after)
};

class RunStoreTexts : public testing::TestWithParam<TextsCase> {};

TEST_P(RunStoreTexts, AreMadeOnceAndAreTheWholeSurveysText)
{
    const TextsCase &c = GetParam();
    const testsupport::ScratchFolder folder("runstore-texts");
    const Survey whole = wholeSurvey();
    Journal journal = journalOf(whole, folder.path().string());
    RunStore store(namesOf(whole), journal);
    if (c.keptFirst) {
        store.keepTexts(true, true, folder.path().string());
    }
    const Survey kept = keptInStore(whole, store);
    if (c.keptAtTheEnd) {
        store.keepTexts(true, true, folder.path().string());
    }
    const auto emptyJournal = [&journal]() { ASSERT_EQ(ftruncate(journal.fd(), 0), 0); };
    if (c.emptiedBefore) {
        emptyJournal();
    }
    std::string json;
    streamSurveyJson(
        kept, [&json](std::string_view text) { json += text; },
        [&store](std::size_t p, const TextSink &write) { store.writeJsonRuns(p, write); });
    if (!c.emptiedBefore) {
        emptyJournal();
    }
    std::string csv = csvHeader();
    for (std::size_t p = 0; p < kept.programs.size(); ++p) {
        store.writeCsvRecords(p, [&csv](std::string_view text) { csv += text; });
    }
    EXPECT_EQ(json, dumpJson(toJson(whole)));
    EXPECT_EQ(csv, toCsv(whole));
    EXPECT_TRUE(fs::is_empty(folder.path())) << "the texts are kept in files with no name";
}

INSTANTIATE_TEST_SUITE_P(Kept, RunStoreTexts,
                         testing::Values(TextsCase{"AsTheRunsAreCounted", true, false, true},
                                         TextsCase{"FromOneReadingAtTheEnd", false, true, false}),
                         [](const auto &param) { return std::string(param.param.name); });

// A survey's store holds no metric's values while it runs: they are read back from the
// journal when the first tally is taken, together with the files' texts asked for
// before it, so that the journal is read once.
TEST(RunStore, ASurveysValuesComeFromTheJournalWithTheTexts)
{
    const testsupport::ScratchFolder folder("runstore-values");
    const Survey whole = wholeSurvey();
    Journal journal = journalOf(whole, folder.path().string());
    RunStore store(namesOf(whole), journal, RunValues::ReadBackAtTheEnd);
    addAsTheRunnerDoes(whole, store);
    store.keepTexts(true, true, folder.path().string());
    Survey kept = whole;
    for (std::size_t p = 0; p < kept.programs.size(); ++p) {
        kept.programs[p].runs.clear();
        kept.programs[p].tally = store.takeTally(p);
        const RunTally expected = tallyRuns(whole.programs[p].runs);
        EXPECT_EQ(kept.programs[p].tally->completed, expected.completed) << whole.programs[p].name;
        EXPECT_EQ(kept.programs[p].tally->runs, expected.runs);
    }
    ASSERT_EQ(ftruncate(journal.fd(), 0), 0); // read once: the files need it no more
    std::string json;
    streamSurveyJson(
        kept, [&json](std::string_view text) { json += text; },
        [&store](std::size_t p, const TextSink &write) { store.writeJsonRuns(p, write); });
    std::string csv = csvHeader();
    for (std::size_t p = 0; p < kept.programs.size(); ++p) {
        store.writeCsvRecords(p, [&csv](std::string_view text) { csv += text; });
    }
    EXPECT_EQ(json, dumpJson(toJson(whole)));
    EXPECT_EQ(csv, toCsv(whole));
}

TEST(RunStore, ASurveysTallyHoldsNoValueThatIsNotInTheJournal)
{
    const testsupport::ScratchFolder folder("runstore-novalues");
    const Survey whole = wholeSurvey();
    Journal journal = journalOf(whole, folder.path().string());
    struct stat header {};
    ASSERT_EQ(fstat(journal.fd(), &header), 0);
    RunStore store(namesOf(whole), journal, RunValues::ReadBackAtTheEnd);
    for (const RunResult &run : whole.programs[0].runs) {
        ASSERT_TRUE(store.add(0, run, RunTimes{}));
    }
    ASSERT_EQ(ftruncate(journal.fd(), header.st_size), 0); // its runs gone, its header left
    const RunTally tally = store.takeTally(0);
    EXPECT_EQ(tally.runs, whole.programs[0].runs.size()); // counted as they came
    EXPECT_TRUE(tally.completed.empty()) << "values kept in memory during the survey";
}

// A tally over the same runs as the runs themselves, value for value: the picture is
// drawn from it.
TEST(RunStore, TallyHoldsEveryCompletedValueInRunOrder)
{
    const Survey whole = wholeSurvey();
    const RunTally tally = tallyRuns(whole.programs[0].runs);
    std::vector<double> threaded;
    std::vector<double> sequential; // null in every fifth run
    for (const RunResult &run : whole.programs[0].runs) {
        if (run.status == RunStatus::Ok) {
            threaded.push_back(*run.metrics.at("threaded_s"));
            if (run.metrics.at("sequential_s")) {
                sequential.push_back(*run.metrics.at("sequential_s"));
            }
        }
    }
    EXPECT_EQ(tally.completed.at("threaded_s"), threaded);
    EXPECT_EQ(tally.completed.at("sequential_s"), sequential);
    EXPECT_LT(sequential.size(), threaded.size());
    EXPECT_EQ(tally.runs, 400U);
}

TEST(RunStore, AFolderThatCannotHoldTheJournalIsAnErrorNamingIt)
{
    EXPECT_THROW(
        {
            try {
                const Journal journal = Journal::unnamed("/nonexistent/folder");
            } catch (const std::runtime_error &e) {
                EXPECT_NE(std::string(e.what()).find("\"/nonexistent/folder\""), std::string::npos)
                    << e.what();
                EXPECT_NE(std::string(e.what()).find("No such file or directory"),
                          std::string::npos)
                    << e.what();
                throw;
            }
        },
        std::runtime_error);
}

} // namespace
