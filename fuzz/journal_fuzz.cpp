// SPDX-License-Identifier: MIT
// Any byte string as a journal: reading it gives its lines or a JournalReadError of
// one line naming the journal, and never a crash or another exception; each run's
// text, as the survey file copies it, laid out reads as the same document.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "journal.h"
#include "jsonlayout.h"

#include <nlohmann/json.hpp>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    rtsurvey::JournalVisitor visit;
    visit.run = [](std::size_t, rtsurvey::RunResult &&, const rtsurvey::RunTimes &,
                   std::string_view runJson) {
        if (runJson.empty()) {
            return;
        }
        if (nlohmann::json::parse(rtsurvey::laidOut(runJson, 4)) !=
            nlohmann::json::parse(runJson)) {
            std::fprintf(stderr, "invariant broken: a run's text laid out is not its document's\n");
            std::abort();
        }
    };
    try {
        rtsurvey::readJournalText(text, "j.journal", visit);
    } catch (const rtsurvey::JournalReadError &e) {
        const std::string what = e.what();
        if (what.rfind("j.journal: ", 0) != 0 || what.find('\n') != std::string::npos) {
            std::fprintf(stderr, "invariant broken: error not one line naming the journal: %s\n",
                         what.c_str());
            std::abort();
        }
    }
    return 0;
}
