// SPDX-License-Identifier: MIT
// The runs of a survey being made, kept a run at a time in its journal and tallied in
// memory; the files' runs read back from the journal.
#include "runstore.h"

#include "surveyoutput.h"
#include "tally.h"

#include <stdexcept>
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
    ++counted_;
    if (textsLive_) {
        keep(program, run);
    }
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

void RunStore::keep(std::size_t program, const RunResult &run)
{
    try {
        if (json_) {
            const bool first = !json_->started[program];
            json_->files.at(program).append(runText(programs_.at(program), run, first));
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

void RunStore::makeTexts()
{
    if (textsWhole_ || (!json_ && !csv_)) {
        return;
    }
    JournalVisitor visit;
    visit.run = [this](std::size_t p, RunResult &&run, const RunTimes &) { keep(p, run); };
    readJournal(journal_.fd(), journal_.name(), visit);
    textsWhole_ = json_ || csv_;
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

void RunStore::writeJsonRuns(std::size_t program, const TextSink &write)
{
    makeTexts();
    if (json_ && textsWhole_) {
        json_->files.at(program).copyTo(write);
        return;
    }
    forEachRun(program, [&](const RunResult &run, bool first) {
        write(runText(programs_.at(program), run, first));
    });
}

void RunStore::writeCsvRecords(std::size_t program, const TextSink &write)
{
    makeTexts();
    if (csv_ && textsWhole_) {
        csv_->files.at(program).copyTo(write);
        return;
    }
    forEachRun(program, [&](const RunResult &run, bool) {
        write(csvRecordsOf(programs_.at(program), run));
    });
}

} // namespace rtsurvey
