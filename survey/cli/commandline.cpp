// SPDX-License-Identifier: MIT
// The command line's mistakes told in rtsurvey's words.
#include "commandline.h"

#include "commands.h"

#include <vector>

namespace rtsurvey {

namespace {

// An option of one value, which CLI11 refuses to take twice.
bool takesOneValue(const CLI::Option &option)
{
    // A list such as the survey files expects more than one value and is left as it is, and so is
    // an option whose policy already settles repeats.
    return option.get_expected_max() == 1 && option.get_type_size_max() == 1 &&
           option.get_multi_option_policy() == CLI::MultiOptionPolicy::Throw;
}

} // namespace

std::vector<const CLI::Option *> allowRepeatsToRefuse(CLI::App &app)
{
    std::vector<const CLI::Option *> refused;
    for (CLI::Option *option : app.get_options()) {
        if (takesOneValue(*option)) {
            // The parser now lets repeats pass and keeps the last, while count() still counts
            // them: after --alpha 0.1 --alpha 0.2 it is 2.
            option->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
            refused.push_back(option);
        }
    }
    // Without a filter get_subcommands gives only the parsed ones, and before parsing there are
    // none.
    for (CLI::App *sub : app.get_subcommands([](CLI::App *) { return true; })) {
        const std::vector<const CLI::Option *> more = allowRepeatsToRefuse(*sub);
        refused.insert(refused.end(), more.begin(), more.end());
    }
    return refused;
}

// To be called after parsing: count() is 0 until then, and every option would pass.
void checkGivenOnce(const std::vector<const CLI::Option *> &options)
{
    for (const CLI::Option *option : options) {
        if (option->count() > 1) {
            throw UsageError(option->get_name() + " is given " + std::to_string(option->count()) +
                             " times; give it once");
        }
    }
}

std::string parseErrorText(const CLI::ParseError &error, const CLI::App &app)
{
    if (dynamic_cast<const CLI::ExtrasError *>(&error) == nullptr) {
        return error.what();
    }
    const std::vector<std::string> extras = app.remaining(true);
    // The first extra decides: --foo bar is told as an unknown option, bar --foo as unexpected
    // arguments. A lone "-" counts as an argument, hence the size check.
    if (!extras.empty() && extras.front().size() > 1 && extras.front()[0] == '-') {
        return extras.front() + " is not an option";
    }
    std::string quoted;
    for (const std::string &extra : extras) {
        quoted += (quoted.empty() ? "\"" : " \"") + extra + "\"";
    }
    return std::string(extras.size() > 1 ? "unexpected arguments " : "unexpected argument ") +
           quoted + ": the survey takes none, and the commands are " +
           std::string(kCompareCommand) + ", " + std::string(kPlotCommand) + " and " +
           std::string(kFleetCommand);
}

} // namespace rtsurvey
