// SPDX-License-Identifier: MIT
// Any byte string as a survey file: reading it gives a survey or a SurveyFileError of
// one line naming the file, and never a crash or another exception.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "surveyfile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    try {
        const nlohmann::json document = rtsurvey::parseSurveyText(text, "f.json");
        rtsurvey::surveyFromJson(document, "f.json");
    } catch (const rtsurvey::SurveyFileError &e) {
        const std::string what = e.what();
        if (what.rfind("f.json: ", 0) != 0 || what.find('\n') != std::string::npos) {
            std::fprintf(stderr, "invariant broken: error not one line naming the file: %s\n",
                         what.c_str());
            std::abort();
        }
    }
    return 0;
}
