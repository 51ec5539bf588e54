// SPDX-License-Identifier: MIT
// The survey's options on the command line: their names, help, types in words and
// the checks of each value on its own; what they must be together is checked in
// survey_checks.
#include "survey_options.h"

#include "duration.h"
#include "model.h"
#include "terminaltext.h"

#include <CLI/CLI.hpp>

#include <sched.h>

#include <algorithm>
#include <cmath>
#include <string_view>

namespace rtsurvey {

namespace {

// CLI11 takes an empty string from a validator as acceptance and any other string as the error to
// show, so each path here returns one or the other. The empty second argument is the validator's
// description, which leaves the type name in the help as set by type_name.
CLI::Validator knownProgram()
{
    return CLI::Validator(
        [](const std::string &name) -> std::string {
            const std::vector<std::string_view> &known = knownPrograms();
            if (std::find(known.begin(), known.end(), name) != known.end()) {
                return {};
            }
            // Has its own message because the one below starts with the name, and with an empty
            // name it would begin at " is not a program".
            if (name.empty()) {
                return "a program's name is empty (the programs are " + joined(known) + ")";
            }
            return name + " is not a program rtsurvey surveys (" + joined(known) + ")";
        },
        "");
}

// Parses only to judge the text and drops the number. CLI11 runs an option's checks before its
// callback, so the callback of --duration parses the same text again, knowing that it gives a
// value.
CLI::Validator durationText()
{
    return CLI::Validator(
        [](const std::string &text) -> std::string {
            return parseDuration(text) ? std::string()
                                       : "\"" + text +
                                             "\" is not a time above 0 such as 90s, 30m or 8h "
                                             "(at most 366 days)";
        },
        "");
}

// The same split as durationText: the result is dropped here, and the callback of --limit parses
// the accepted text once more to store it.
CLI::Validator latencyTimeText()
{
    return CLI::Validator(
        [](const std::string &text) -> std::string {
            return parseLatencyTime(text)
                       ? std::string()
                       : "\"" + text + "\" is not a latency above 0 such as 100us, 1ms or 0.5ms";
        },
        "");
}

// Notes the option in the list of those only cyclictest takes, once given.
CLI::Option *cyclictestOnly(CLI::Option *option, SurveyOptions &options)
{
    // Copied into the lambda below, since that runs during parsing, long after this function has
    // returned. options is held by reference and so must outlive the parse.
    const std::string name = option->get_name();
    // each() hooks a function onto every value the option receives and returns the option. The
    // values themselves are ignored: only the fact that one came counts, and an option left out
    // adds no name.
    return option->each([&options, name](const std::string &) {
        auto &given = options.cyclictestOptions;
        // Keeps a name in the list once, even if the hook runs for several values, while the order
        // of first appearance stays.
        if (std::find(given.begin(), given.end(), name) == given.end()) {
            given.push_back(name);
        }
    });
}

// Starts with a space because it is appended straight to the end of a help text.
std::string defaultText(int value)
{
    return " (default: " + std::to_string(value) + ")";
}

// CLI11 keeps references to the fields bound here and fills them while parsing, so options must
// stay alive and in place until then.
void addRunOptions(CLI::App &app, SurveyOptions &options)
{
    // The optional stays empty without -n, which is how later code can tell "not given" from 10.
    // The 100000 in the help and in the error is typed by hand and has to change along with
    // kMaxRepetitions.
    app.add_option("-n,--repetitions", options.repetitions,
                   "runs of each program, from 1 to 100000 (default: 10; with --duration, no "
                   "limit)")
        ->type_name("N")
        ->check(numberIn(1, kMaxRepetitions, "a whole number from 1 to 100000"));
    app.add_option_function<std::string>(
           "--duration",
           [&options](const std::string &text) { options.durationSeconds = parseDuration(text); },
           "repeat until this time is up (90s, 30m, 8h); with -n, whichever comes first")
        ->type_name("TIME")
        ->check(durationText());
    // std::nextafter(0.0, 1.0) is the smallest double above 0. Used as the lower bound, it shuts
    // out 0 itself yet lets any positive per cent such as 0.1 through.
    app.add_option("--precision", options.precisionPct,
                   "repeat until the median of every time and tick count, and cyclictest's "
                   "all-samples p99.9, is known to within PCT % (95 % intervals), at most "
                   "100000 times; -n and --duration stay limits")
        ->type_name("PCT")
        ->check(numberIn(std::nextafter(0.0, 1.0), 100.0, "a per cent above 0, at most 100"));
    // The delimiter splits one argument into names before the check runs, so knownProgram judges
    // each name by itself and its error names the one that is wrong.
    app.add_option("--programs", options.programs,
                   "comma-separated, from " + joined(knownPrograms()) +
                       " (default: all, in that order, cyclictest when it is found)")
        ->type_name("PROGRAMS")
        ->delimiter(',')
        ->check(knownProgram());
    // The type is spelled out because the bounds differ, an int and a 64-bit unsigned value, and
    // the full range of the count must fit.
    app.add_option("--count", options.count,
                   "the iteration count passed as the one argument to every program "
                   "(default: none, so each runs its defaults)")
        ->type_name("N")
        ->check(numberIn<std::uint64_t>(1, UINT64_MAX, "a whole number, 1 or more"));
    // CPU_SETSIZE - 1 is the highest CPU number a fixed-size cpu_set_t can hold. Only that range
    // is tested here, not whether the CPU exists or may be used.
    app.add_option("--cpu", options.cpu,
                   "run every child on CPU N only; N must be one rtsurvey may run on")
        ->type_name("N")
        ->check(numberIn(0, CPU_SETSIZE - 1, "a CPU number"));
    // Bound to a plain double, so without the option the 60.0 set in SurveyOptions stands; the
    // default in the help repeats it by hand.
    app.add_option("--timeout", options.timeoutSeconds,
                   "seconds after which a run still going is killed and recorded as timed out"
                   " (default: 60)")
        ->type_name("SECONDS")
        ->check(numberIn(std::nextafter(0.0, 1.0), 1e7, "a number of seconds above 0"));
    app.add_option("--bindir", options.bindir,
                   "where the programs are (default: beside rtsurvey, then PATH)")
        ->type_name("FOLDER");
}

// Every option here goes through cyclictestOnly, so that its name lands in
// options.cyclictestOptions when given. An option added without the wrapper would still be parsed
// but would not be listed there.
void addLatencyOptions(CLI::App &app, SurveyOptions &options)
{
    // A fresh LatencySettings, read only for the help texts, so the defaults shown follow the
    // struct when its initial values change.
    const LatencySettings defaults;
    cyclictestOnly(app.add_option("--cyclictest", options.cyclictest,
                                  "the cyclictest to run (default: the first on PATH)")
                       ->type_name("FILE"),
                   options);
    // Written into options.latency over its default, so a given value equal to the default looks
    // the same there as none; the name noted by cyclictestOnly tells them apart. The upper bound,
    // 86400 * 7, is the 604800 seconds of one week.
    cyclictestOnly(
        app.add_option("--latency-duration", options.latency.durationSeconds,
                       "seconds each cyclictest run measures, from 1 to 604800" +
                           defaultText(defaults.durationSeconds))
            ->type_name("SECONDS")
            ->check(numberIn(1, 86400 * 7, "a whole number of seconds from 1 to 604800")),
        options);
    cyclictestOnly(
        app.add_option("--latency-interval", options.latency.intervalUs,
                       "microseconds between a cyclictest thread's wake-ups, from 50 to 1000000" +
                           defaultText(defaults.intervalUs))
            ->type_name("MICROSECONDS")
            ->check(numberIn(50, 1000000, "a whole number of microseconds from 50 to 1000000")),
        options);
    cyclictestOnly(
        app.add_option("--latency-histogram", options.latency.histogramUs,
                       "the latencies cyclictest counts in buckets, in microseconds; the samples "
                       "beyond are overflows; from 1 to 1000000" +
                           defaultText(defaults.histogramUs))
            ->type_name("MICROSECONDS")
            ->check(numberIn(1, 1000000, "a whole number of microseconds from 1 to 1000000")),
        options);
    // Kept as text with no check attached: a malformed list passes the parse and has to be caught
    // by whoever reads it.
    cyclictestOnly(app.add_option("--latency-cpus", options.latencyCpus,
                                  "the CPUs cyclictest measures, one thread on each, in the "
                                  "kernel's list syntax (0-3,8); beside --cpu, which ties the "
                                  "other programs (default: --cpu's CPU, else every CPU allowed)")
                       ->type_name("LIST"),
                   options);
    cyclictestOnly(app.add_option("--latency-priority", options.latency.priority,
                                  "the real-time priority of cyclictest's threads, from 1 to 99" +
                                      defaultText(defaults.priority))
                       ->type_name("PRIORITY")
                       ->check(numberIn(1, 99, "a priority from 1 to 99")),
                   options);
    cyclictestOnly(app.add_option("--latency-policy", options.latency.policy,
                                  "the scheduling policy of cyclictest's threads: fifo or rr "
                                  "(default: fifo)")
                       ->type_name("POLICY"),
                   options);
    // Goes through a callback because the text carries a unit while the field holds seconds: 100us
    // is stored as 0.0001.
    cyclictestOnly(app.add_option_function<std::string>(
                          "--limit",
                          [&options](const std::string &text) {
                              options.limitSeconds = parseLatencyTime(text);
                          },
                          "count cyclictest's samples at or above this latency (100us, 1ms, "
                          "0.5ms); exit status 5 when any reached it")
                       ->type_name("TIME")
                       ->check(latencyTimeText()),
                   options);
}

void addFileAndLoadOptions(CLI::App &app, SurveyOptions &options)
{
    addOutputOption(app, "--json", options.json,
                    "write the whole survey as JSON; - for standard output");
    addOutputOption(app, "--csv", options.csv,
                    "write every sample, one a row; - for standard output");
    addOutputOption(app, "--plot", options.plot,
                    "also draw the distributions to this .svg or .png");
    app.add_option("--journal", options.journal,
                   "keep the journal of the runs here (default: the --json FILE's name with "
                   ".journal added)")
        ->type_name("PATH");
    app.add_option("--resume", options.resume,
                   "go on with the survey of this journal, stopped or died, with its options, "
                   "until its -n or --duration is reached")
        ->type_name("JOURNAL");
    // The pointer is kept only to tie this option to --load-command below.
    auto *load = app.add_option("--load", options.load,
                                "run a load for the whole survey: stress-ng or hackbench")
                     ->type_name("NAME");
    auto *loadCommand =
        app.add_option("--load-command", options.loadCommand,
                       "run this command as the load ('PROGRAM ARGS...', split into words "
                       "with quotes as in a shell, not run by one)")
            ->type_name("COMMAND");
    // CLI11 makes an exclusion work both ways, so giving both options fails the parse whichever
    // comes first. It is the one rule between two options set in these functions.
    load->excludes(loadCommand);
    app.add_option("--load-cpus", options.loadCpus,
                   "where the load runs, a CPU list such as 0-3,6 (default: every CPU "
                   "rtsurvey may use)")
        ->type_name("CPUS");
    app.add_flag("-q,--quiet", options.quiet, "no progress display");
    app.add_option("--label", options.label,
                   "what to call this survey in legends, headings and reports (default: its "
                   "host and start time)")
        ->type_name("TEXT");
}

} // namespace

// The order of the three calls is the order in which the help lists the options. Both app and
// options are only set up here; the fields are filled when the caller parses.
void addSurveyOptions(CLI::App &app, SurveyOptions &options)
{
    addRunOptions(app, options);
    addLatencyOptions(app, options);
    addFileAndLoadOptions(app, options);
}

} // namespace rtsurvey
