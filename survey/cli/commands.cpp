// SPDX-License-Identifier: MIT
// The set-up every command shares: output options and files, survey files read as
// input, number options, the picture.
#include "commands.h"

#include "surveyfile.h"

#include <CLI/CLI.hpp>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <system_error>
#include <type_traits>

namespace rtsurvey {

// The option keeps a reference to path and fills it while parsing, so path must outlive the parse;
// with the option left out it stays null.
CLI::Option *addOutputOption(CLI::App &app, const std::string &name, OutputPath &path,
                             const std::string &description)
{
    return app.add_option(name, path, description)
        ->type_name("FILE")
        ->check(CLI::Validator(
            [](const std::string &text) -> std::string {
                return text.empty() ? "the file name is empty" : "";
            },
            ""));
}

std::optional<OutputFile> openOutput(const OutputPath &path, std::string_view option)
{
    if (!path) {
        return std::nullopt;
    }
    try {
        return std::optional<OutputFile>(std::in_place, *path);
    } catch (const std::runtime_error &e) {
        throw UsageError(std::string(option) + " \"" + *path + "\" cannot be written: " + e.what());
    }
}

void checkPicture(const std::string &path, std::string_view option)
{
    // The name is checked first, so one refused here does not reach the trial opening below.
    try {
        checkPlotOutput(path);
    } catch (const std::invalid_argument &e) {
        throw UsageError(std::string(option) + ": " + e.what());
    }
    checkOutput(path, option);
}

void checkOutput(const OutputPath &path, std::string_view option)
{
    // The OutputFile is a temporary and goes at the end of this statement; a null path passes
    // unopened.
    openOutput(path, option);
}

int drawPicture(const std::vector<Survey> &surveys, const PlotOptions &plot, const PlotSize &size,
                std::string_view pictureOption, std::string_view scriptOption)
{
    try {
        plotSurveys(surveys, plot, size);
    } catch (const GnuplotMissing &e) {
        std::fprintf(stderr, "rtsurvey: %s\n", e.what());
        return kExitNoGnuplot;
    } catch (const PlotWriteError &e) {
        const bool script = e.output() == PlotWriteError::Output::Script;
        const std::string_view option = script ? scriptOption : pictureOption;
        const std::string path = script ? plot.script->string() : plot.output.string();
        // A string_view need not end in a null character, so its length goes along as the int that
        // %.*s takes.
        std::fprintf(stderr, "rtsurvey: %.*s \"%s\" not written: %s\n",
                     static_cast<int>(option.size()), option.data(), path.c_str(), e.what());
        return kExitOutputFailed;
    } catch (const std::runtime_error &e) {
        std::fprintf(stderr, "rtsurvey: %.*s \"%s\": %s\n", static_cast<int>(pictureOption.size()),
                     pictureOption.data(), plot.output.c_str(), e.what());
        return kExitRunFailed;
    }
    return kExitOk;
}

CLI::Option *addSurveyFiles(CLI::App &app, std::vector<std::string> &files,
                            const std::string &description, int fewest)
{
    return app.add_option("files", files, description)->required()->expected(fewest, -1);
}

std::vector<NamedSurvey> readSurveys(const std::vector<std::string> &files)
{
    std::vector<NamedSurvey> surveys;
    for (const std::string &file : files) {
        // The first file that fails ends the reading, and the surveys read before it are dropped.
        try {
            surveys.push_back({file, readSurveyFile(file)});
        } catch (const SurveyFileError &e) {
            throw UsageError(e.what());
        }
    }
    return surveys;
}

template <typename T> CLI::Validator numberIn(T lowest, T highest, const std::string &what)
{
    // The bounds and what are captured by value, since the validator outlives this call; text is a
    // mutable reference so that it can be rewritten.
    return CLI::Validator(
        [lowest, highest, what](std::string &text) -> std::string {
            T value{};
            const char *end = text.data() + text.size();
            std::from_chars_result read{};
            if constexpr (std::is_floating_point_v<T>) {
                read = std::from_chars(text.data(), end, value, std::chars_format::general);
            } else {
                read = std::from_chars(text.data(), end, value, 10);
            }
            // from_chars stops at the first character it cannot use: "0x10" reads as 0 with
            // read.ptr at the x, and is refused here. A number too big for the type is consumed
            // whole, so it goes on to the range check.
            if (read.ec == std::errc::invalid_argument || read.ptr != end) {
                return "\"" + text + "\" is not " + what;
            }
            // Out of range of the type, NaN, or outside the bounds.
            if (read.ec != std::errc() || !(value >= lowest && value <= highest)) {
                return text + " is not " + what;
            }
            // The shortest form of a double takes at most 24 characters and a uint64_t 20, so
            // to_chars has room.
            char canonical[64];
            const std::to_chars_result written =
                std::to_chars(canonical, canonical + sizeof canonical, value);
            // Leading zeros go: "010" was read in base 10 as ten and becomes "10", which cannot be
            // taken for octal. A double's shortest form reads back as the same value.
            text.assign(canonical, written.ptr);
            return {};
        },
        ""); // the option's help gives the range, its type name the type
}

// The template's body is in this file alone, so a further number type must be instantiated here or
// its users will not link.
template CLI::Validator numberIn<int>(int, int, const std::string &);
template CLI::Validator numberIn<std::uint64_t>(std::uint64_t, std::uint64_t, const std::string &);
template CLI::Validator numberIn<double>(double, double, const std::string &);

} // namespace rtsurvey
