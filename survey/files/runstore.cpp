// SPDX-License-Identifier: MIT
// The runs of a survey being made, kept a run at a time in its journal and tallied in
// memory; the files' runs and the tallies' values read back from the journal.
#include "runstore.h"

#include "surveyoutput.h"
#include "tally.h"

#include <stdexcept>
#include <utility>

namespace rtsurvey {

namespace {

// A run's text in its program's list: copied from its journal line where given.
std::string jsonRunText(std::string_view program, const RunResult &run, std::string_view runJson,
                        bool first)
{
    return runJson.empty() ? runText(program, run, first) : runTextOf(runJson, first);
}

} // namespace

RunStore::RunStore(std::vector<std::string> programs, Journal &journal, RunValues values)
    : programs_(std::move(programs)), tallies_(programs_.size()), journal_(journal),
      values_(values), valuesWhole_(values == RunValues::Kept)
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

void RunStore::count(std::size_t program, const RunResult &run, std::string_view runJson)
{
    RunTally &tally = tallies_.at(program);
    addRunCounts(tally, run);
    if (values_ == RunValues::Kept) {
        addRunValues(tally, run);
    }
    ++counted_;
    if (textsLive_) {
        keep(program, run, runJson);
    }
}

RunTally RunStore::takeTally(std::size_t program)
{
    if (!valuesWhole_) {
        readBack();
    }
    return std::move(tallies_.at(program));
}

void RunStore::keepTexts(bool json, bool csv, const std::string &folder)
{
    if (textsAsked_ || (!json && !csv)) {
        return;
    }
    textsAsked_ = true;
    const auto made = [this, &folder](bool wanted) {
        std::optional<Texts> texts;
        if (wanted) {
            texts.emplace();
            for (std::size_t p = 0; p < programs_.size(); ++p) {
                texts->files.emplace_back(folder);
            }
            texts->started.assign(programs_.size(), false);
        }
        return texts;
    };
    try {
        json_ = made(json);
        csv_ = made(csv);
    } catch (const std::runtime_error &) {
        json_.reset(); // the files read the journal back instead
        csv_.reset();
        return;
    }
    textsLive_ = counted_ == 0;
    textsWhole_ = textsLive_;
}

void RunStore::keep(std::size_t program, const RunResult &run, std::string_view runJson)
{
    try {
        if (json_) {
            const bool first = !json_->started[program];
            json_->files.at(program).append(
                jsonRunText(programs_.at(program), run, runJson, first));
            json_->started[program] = true;
        }
        if (csv_) {
            csv_->files.at(program).append(csvRecordsOf(programs_.at(program), run));
        }
    } catch (const std::runtime_error &) {
        json_.reset(); // the space they took is given back; the journal still holds it all
        csv_.reset();
        textsLive_ = false;
        textsWhole_ = false;
    }
}

void RunStore::readBack()
{
    const bool texts = !textsWhole_ && (json_ || csv_);
    JournalVisitor visit;
    visit.run = [this, texts](std::size_t p, RunResult &&run, const RunTimes &,
                              std::string_view runJson) {
        if (!valuesWhole_) {
            addRunValues(tallies_.at(p), run);
        }
        if (texts) {
            keep(p, run, runJson);
        }
    };
    readJournal(journal_.fd(), journal_.name(), visit);
    valuesWhole_ = true;
    textsWhole_ = textsWhole_ || (texts && (json_ || csv_));
}

void RunStore::makeTexts()
{
    if (textsWhole_ || (!json_ && !csv_)) {
        return;
    }
    readBack(); // the values, if still to read, come with the texts
}

// Each run of the program read back from the journal, in order.
void RunStore::forEachRun(
    std::size_t program,
    const std::function<void(const RunResult &, bool first, std::string_view runJson)> &use) const
{
    bool first = true;
    JournalVisitor visit;
    visit.run = [&](std::size_t p, RunResult &&run, const RunTimes &, std::string_view runJson) {
        if (p == program) {
            use(run, first, runJson);
            first = false;
        }
    };
    readJournal(journal_.fd(), journal_.name(), visit);
}

void RunStore::writeJsonRuns(std::size_t program, const TextSink &write)
{
    makeTexts();
    if (json_ && textsWhole_) {
        json_->files.at(program).copyTo(write);
        return;
    }
    forEachRun(program, [&](const RunResult &run, bool first, std::string_view runJson) {
        write(jsonRunText(programs_.at(program), run, runJson, first));
    });
}

void RunStore::writeCsvRecords(std::size_t program, const TextSink &write)
{
    makeTexts();
    if (csv_ && textsWhole_) {
        csv_->files.at(program).copyTo(write);
        return;
    }
    forEachRun(program, [&](const RunResult &run, bool, std::string_view) {
        write(csvRecordsOf(programs_.at(program), run));
    });
}

} // namespace rtsurvey
