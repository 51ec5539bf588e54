// SPDX-License-Identifier: MIT
// The command line's mistakes in rtsurvey's own words: an option given twice, and
// arguments that no option or command takes, where the parser's words would be its
// own ("At Most 1 required but received 2") or in reverse order.
#ifndef RTC_SURVEY_COMMANDLINE_H
#define RTC_SURVEY_COMMANDLINE_H

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

namespace rtsurvey {

// Lets each option of one value (of the app and its commands) be given more than
// once, so that checkGivenOnce can refuse it in these words; gives those options.
// Call once all options are added, before parsing.
std::vector<const CLI::Option *> allowRepeatsToRefuse(CLI::App &app);

// A UsageError for the first of the options given more than once.
void checkGivenOnce(const std::vector<const CLI::Option *> &options);

// The text for a parse error: the extras, in the order given, otherwise the parser's.
std::string parseErrorText(const CLI::ParseError &error, const CLI::App &app);

} // namespace rtsurvey

#endif
