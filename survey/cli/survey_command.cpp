// SPDX-License-Identifier: MIT
// The survey command: its options, their checks before anything runs, the runs with
// their progress display, and the survey's table, JSON, CSV and picture.
#include "commands.h"
#include "context.h"
#include "cpulist.h"
#include "cyclictest.h"
#include "interruption.h"
#include "load.h"
#include "outputforms.h"
#include "pathsearch.h"
#include "plot.h"
#include "runner.h"
#include "runstore.h"
#include "surveyoutput.h"
#include "surveystream.h"
#include "tally.h"
#include "temporaryfile.h"
#include "warnings.h"

#include <poll.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace rtsurvey {

namespace {

namespace fs = std::filesystem;

constexpr int kMaxRepetitions = 100000;
// How long the load runs before the first run.
constexpr int kLoadStartMs = 500;

constexpr int kDefaultRepetitions = 10;
// The longest --duration: a year, far beyond any soak, well within a double's seconds.
constexpr double kMaxDurationSeconds = 366.0 * 24 * 3600;

struct SurveyOptions {
    std::optional<int> repetitions; // none: 10, or no limit with a duration
    std::optional<double> durationSeconds;
    std::vector<std::string> programs; // empty: all
    std::vector<std::string> commandLine;
    std::optional<std::uint64_t> count;
    std::optional<int> cpu;
    double timeoutSeconds = 60.0;
    std::optional<std::string> bindir;
    OutputPath json;
    OutputPath csv;
    OutputPath plot;
    std::optional<std::string> load;
    std::optional<std::string> loadCommand;
    std::optional<std::string> loadCpus;
    bool quiet = false;
    std::optional<std::string> cyclictest;
    LatencySettings latency;
};

std::vector<std::string> allPrograms()
{
    return {knownPrograms().begin(), knownPrograms().end()};
}

// "90s", "30m", "8h" or "1.5h" (a number alone is seconds) in seconds; none when the
// text is not such a time or not above 0.
std::optional<double> secondsIn(const std::string &text)
{
    static const std::map<char, double> kUnits{{'s', 1.0}, {'m', 60.0}, {'h', 3600.0}};
    std::string number = text;
    double factor = 1.0;
    if (!number.empty() && kUnits.count(number.back()) != 0) {
        factor = kUnits.at(number.back());
        number.pop_back();
    }
    if (number.empty() || number.find_first_not_of("0123456789.") != std::string::npos) {
        return std::nullopt;
    }
    double value = 0.0;
    const char *end = number.data() + number.size();
    const auto [stop, error] = std::from_chars(number.data(), end, value);
    if (error != std::errc() || stop != end || !(value > 0.0) ||
        value * factor > kMaxDurationSeconds) {
        return std::nullopt;
    }
    return value * factor;
}

std::string joined(const std::vector<std::string_view> &names)
{
    std::string text;
    for (const std::string_view name : names) {
        text += text.empty() ? "" : ",";
        text += name;
    }
    return text;
}

// CLI11 has checked that each is a known program; each may be asked for once.
void checkEachOnce(const std::vector<std::string> &programs)
{
    for (auto at = programs.begin(); at != programs.end(); ++at) {
        if (std::find(programs.begin(), at, *at) != at) {
            throw UsageError("--programs: \"" + *at + "\" is given twice");
        }
    }
}

std::string cpuSetText(const cpu_set_t &set)
{
    std::vector<int> cpus;
    for (int c = 0; c < CPU_SETSIZE; ++c) {
        if (CPU_ISSET(static_cast<std::size_t>(c), &set)) {
            cpus.push_back(c);
        }
    }
    return formatCpuList(cpus);
}

// The CPU must exist and be one the survey itself may run on, so that the children
// (which inherit the survey's set) can be tied to it.
void checkCpu(int cpu)
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) {
        throw UsageError("--cpu " + std::to_string(cpu) +
                         ": sched_getaffinity failed: " + std::strerror(errno));
    }
    const bool exists = cpu < CPU_SETSIZE && std::filesystem::exists("/sys/devices/system/cpu/cpu" +
                                                                     std::to_string(cpu));
    if (!exists) {
        throw UsageError("--cpu " + std::to_string(cpu) + ": this machine has no CPU " +
                         std::to_string(cpu) + " (rtsurvey may use " + cpuSetText(allowed) + ")");
    }
    if (!CPU_ISSET(static_cast<std::size_t>(cpu), &allowed)) {
        throw UsageError("--cpu " + std::to_string(cpu) + ": CPU " + std::to_string(cpu) +
                         " is not among those rtsurvey may run on (" + cpuSetText(allowed) + ")");
    }
}

std::string selfFolder()
{
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : self.parent_path().string();
}

std::vector<std::string> findExecutables(const std::vector<std::string> &programs,
                                         const std::optional<std::string> &bindir,
                                         const std::optional<std::string> &cyclictest)
{
    const std::string beside = selfFolder();
    const char *path = std::getenv("PATH");
    std::vector<std::string> executables;
    for (const std::string &name : programs) {
        if (name == kCyclictest && cyclictest) {
            executables.push_back(*cyclictest); // found on its own, outside the project
            continue;
        }
        std::optional<std::string> found =
            findProgram(name, bindir, beside, path != nullptr ? path : "");
        if (!found) {
            std::string message = name;
            message += bindir ? " not found in --bindir \"" + *bindir + "\""
                              : " not found beside rtsurvey (\"" + beside + "\") or on PATH";
            throw UsageError(message);
        }
        // Absolute, so that the privilege notice names a path that works anywhere.
        std::error_code error;
        const fs::path absolute = fs::absolute(*found, error);
        executables.push_back(error ? *found : absolute.string());
    }
    return executables;
}

std::string isoUtcNow()
{
    return isoUtcText(static_cast<std::int64_t>(std::time(nullptr)));
}

std::string duration(double seconds)
{
    const long total = std::lround(seconds);
    if (total >= 3600) {
        return std::to_string(total / 3600) + " h " + std::to_string(total % 3600 / 60) + " min";
    }
    if (total >= 60) {
        return std::to_string(total / 60) + " min " + std::to_string(total % 60) + " s";
    }
    return std::to_string(total) + " s";
}

// One line on a terminal, rewritten in place; nothing at all when it is not shown.
class Progress {
public:
    Progress(bool shown, std::optional<double> durationSeconds)
        : shown_(shown), durationSeconds_(durationSeconds),
          started_(std::chrono::steady_clock::now())
    {
    }
    ~Progress() { clear(); }
    Progress(const Progress &) = delete;
    Progress &operator=(const Progress &) = delete;
    Progress(Progress &&) = delete;
    Progress &operator=(Progress &&) = delete;

    void show(std::size_t done, std::optional<std::size_t> total, std::string_view program)
    {
        if (!shown_) {
            return;
        }
        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
        // The sooner of the runs' estimate and the duration's end.
        std::optional<double> left;
        if (total && done > 0) {
            left = elapsed / static_cast<double>(done) * static_cast<double>(*total - done);
        }
        if (durationSeconds_) {
            const double untilEnd = std::max(0.0, *durationSeconds_ - elapsed);
            left = left ? std::min(*left, untilEnd) : untilEnd;
        }
        const std::string leftText =
            left ? "about " + duration(*left) + " left" : "time left unknown";
        const std::string doneText =
            total ? std::to_string(done) + "/" + std::to_string(*total) : std::to_string(done);
        std::fprintf(stderr, "\r\033[Krtsurvey: %s runs done, running %.*s, %s", doneText.c_str(),
                     static_cast<int>(program.size()), program.data(), leftText.c_str());
        std::fflush(stderr);
        onScreen_ = true;
    }

    void clear()
    {
        if (onScreen_) {
            std::fputs("\r\033[K", stderr);
            std::fflush(stderr);
            onScreen_ = false;
        }
    }

private:
    bool shown_;
    std::optional<double> durationSeconds_;
    bool onScreen_ = false;
    std::chrono::steady_clock::time_point started_;
};

void explainSchedFifo(std::string_view program, const RunResult &refused,
                      const std::string &executable)
{
    std::fprintf(stderr,
                 "rtsurvey: %.*s may not select SCHED_FIFO (%s); its later runs are "
                 "recorded as not-permitted and not made.\n"
                 "rtsurvey: to give it the privilege, run the survey as root, or give the "
                 "user an rtprio limit in /etc/security/limits.conf (\"USER - rtprio 99\", "
                 "then log in again), or give the program the capability: sudo setcap "
                 "cap_sys_nice+ep %s\n",
                 static_cast<int>(program.size()), program.data(),
                 refused.error ? refused.error->c_str() : "refused", executable.c_str());
}

// cyclictest is surveyed when asked for, or by default when it is found; the project's
// programs are found as ever. Says once when the default leaves it out.
std::optional<std::string> chooseCyclictest(std::vector<std::string> &programs, bool asked,
                                            const std::optional<std::string> &given)
{
    const auto at = std::find(programs.begin(), programs.end(), kCyclictest);
    if (at == programs.end()) {
        return std::nullopt;
    }
    const char *path = std::getenv("PATH");
    std::optional<std::string> found = findCyclictest(given, path != nullptr ? path : "");
    if (!found) {
        if (given) {
            throw UsageError("--cyclictest \"" + *given +
                             "\": no executable file there (cyclictest comes with the " +
                             std::string(kCyclictestPackage) + " package)");
        }
        if (asked) {
            throw UsageError("cyclictest not found on PATH (it comes with the " +
                             std::string(kCyclictestPackage) + " package)");
        }
        std::fprintf(stderr,
                     "rtsurvey: cyclictest not found on PATH: wake-up latency is not measured "
                     "(install the %.*s package for it)\n",
                     static_cast<int>(kCyclictestPackage.size()), kCyclictestPackage.data());
        programs.erase(at);
        return std::nullopt;
    }
    std::error_code error;
    const fs::path absolute = fs::absolute(*found, error);
    return error ? *found : absolute.string();
}

// Pinned, one thread on that CPU; otherwise one on each CPU the survey may use.
LatencyCpus latencyCpus(std::optional<int> pinned)
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) {
        throw std::runtime_error(std::string("sched_getaffinity: ") + std::strerror(errno));
    }
    return LatencyCpus{pinned, CPU_COUNT(&allowed), cpuSetText(allowed)};
}

std::optional<double> kernelTscHzOf(const Context &context)
{
    const auto found = context.find(std::string(item::kKernelTscHz));
    if (found == context.end() || !found->second.value.is_number()) {
        return std::nullopt;
    }
    return found->second.value.get<double>();
}

// The load's output goes beside the survey's first file, or nowhere.
std::optional<std::string> loadLog(const SurveyOptions &options)
{
    for (const auto *output : {&options.json, &options.csv, &options.plot}) {
        if (*output && **output != "-" && !(*output)->empty()) {
            return logBeside(**output);
        }
    }
    return std::nullopt;
}

// Each run's text for the files is kept beside the file it is for, as it is made;
// a folder that cannot hold it is found before the first run.
RunStore storeFor(const std::vector<std::string> &programs, const std::optional<OutputFile> &json,
                  const std::optional<OutputFile> &csv)
{
    const auto folder = [](const std::optional<OutputFile> &file) -> std::optional<std::string> {
        if (!file) {
            return std::nullopt;
        }
        const std::string own = file->temporaryFolder();
        return own.empty() ? temporaryFolder() : own;
    };
    try {
        return RunStore(programs, folder(json), folder(csv));
    } catch (const std::runtime_error &e) {
        throw UsageError(std::string("the runs' text cannot be kept for the files (beside each "
                                     "file; for standard output in $TMPDIR, else /var/tmp): ") +
                         e.what());
    }
}

int runSurveyCommand(const SurveyOptions &options, const std::function<Context()> &machineContext)
{
    // Every check before the first run: a long survey never ends in a usage error.
    std::vector<std::string> programs = options.programs.empty() ? allPrograms() : options.programs;
    checkEachOnce(programs);
    const std::optional<std::string> cyclictest =
        chooseCyclictest(programs, !options.programs.empty(), options.cyclictest);
    if (options.cpu) {
        checkCpu(*options.cpu);
    }
    checkOneStandardOutput("--json", options.json, "--csv", options.csv);
    const std::vector<std::string> executables =
        findExecutables(programs, options.bindir, cyclictest);
    if (options.plot) {
        checkPicture(*options.plot, "--plot");
    }
    std::optional<LoadPlan> loadPlan;
    try {
        loadPlan = planLoad(options.load, options.loadCommand, options.loadCpus, allowedCpus());
    } catch (const LoadError &e) {
        throw UsageError(e.what());
    }
    // From here a stop signal ends the runs and the survey still writes what it has.
    interruption::installStopSignals(interruption::FirstStop::Finish);
    std::optional<OutputFile> json = openOutput(options.json, "--json");
    std::optional<OutputFile> csv = openOutput(options.csv, "--csv");
    RunStore store = storeFor(programs, json, csv);
    std::optional<LatencyRunFile> latencyFile;
    if (cyclictest) {
        latencyFile.emplace();
    }
    // A file on standard output is often read together with standard error (on a
    // terminal, through 2>&1): then only the file and errors are written, and the
    // table, the warnings (which the file holds) and the progress display are left out.
    const bool stdoutTaken = (json && json->isStandardOutput()) || (csv && csv->isStandardOutput());

    Survey survey;
    survey.toolVersion = std::string(toolVersion());
    survey.commandLine = options.commandLine;
    survey.started = isoUtcNow();
    survey.context = machineContext();

    SurveyPlan plan;
    plan.programs = programs;
    plan.executables = executables;
    plan.repetitions = options.repetitions;
    if (!options.repetitions && !options.durationSeconds) {
        plan.repetitions = kDefaultRepetitions;
    }
    plan.durationSeconds = options.durationSeconds;
    if (options.count) {
        plan.argument = std::to_string(*options.count);
    }
    plan.cpu = options.cpu;
    plan.timeoutSeconds = options.timeoutSeconds;
    plan.kernelTscHz = kernelTscHzOf(survey.context);
    if (cyclictest) {
        plan.latency = LatencyPlan{*cyclictest, options.latency, latencyCpus(options.cpu),
                                   latencyFile->path()};
    }

    // Started last, so that nothing above is slowed by it, and stopped as soon as the
    // runs end, however they end: the files and the picture are made without it.
    std::optional<RunningLoad> load;
    if (loadPlan) {
        load.emplace(*loadPlan, loadLog(options));
        // Its workers under way before the first run is made; a stop signal cuts it short.
        pollfd stop{interruption::stopFd(), POLLIN, 0};
        poll(&stop, 1, kLoadStartMs);
    }
    SurveyRuns runs;
    {
        Progress progress(!options.quiet && !stdoutTaken && isatty(STDERR_FILENO) != 0,
                          options.durationSeconds);
        RunHooks hooks;
        hooks.starting = [&progress](std::size_t done, std::optional<std::size_t> total,
                                     std::string_view program) {
            progress.show(done, total, program);
        };
        hooks.schedFifoRefused = [&progress, &plan](std::string_view program,
                                                    const RunResult &refused) {
            progress.clear();
            const auto at = std::find(plan.programs.begin(), plan.programs.end(), program);
            explainSchedFifo(program, refused,
                             plan.executables[static_cast<std::size_t>(
                                 std::distance(plan.programs.begin(), at))]);
        };
        hooks.finished = [&load](RunResult &run) {
            if (load) {
                run.loadRunning = load->running();
            }
        };
        hooks.record = [&store](std::size_t program, const RunResult &run) {
            return store.add(program, run);
        };
        runs = runSurvey(plan, hooks);
    }
    bool loadLasted = true;
    survey.context[std::string(item::kLoad)] = ContextItem{nullptr, "--load, --load-command"};
    if (load) {
        const LoadRecord record = load->stop();
        load.reset();
        loadLasted = record.ranToEnd;
        survey.context[std::string(item::kLoad)] = ContextItem{toJson(record), loadPlan->option};
    }
    survey.finished = isoUtcNow();
    survey.durationSeconds = options.durationSeconds;
    if (interruption::stopRequested()) {
        survey.interrupted = interruption::signalName(interruption::stopSignal());
    }

    survey.context[std::string(item::kPinnedCpu)] =
        ContextItem{options.cpu ? nlohmann::json(*options.cpu) : nlohmann::json(nullptr), "--cpu"};
    survey.context[std::string(item::kSchedFifoPermitted)] =
        ContextItem{runs.schedFifoPermitted ? nlohmann::json(*runs.schedFifoPermitted)
                                            : nlohmann::json(nullptr),
                    "fifoprobe runs"};
    survey.warnings = assessContext(survey.context);
    bool allOk = true;
    for (std::size_t p = 0; p < runs.programs.size(); ++p) {
        ProgramSurvey &program = runs.programs[p];
        program.tally = store.takeTally(p);
        program.summary = summariseTally(program.name, *program.tally);
        if (program.name == kCyclictest && plan.latency) {
            program.commandLine =
                cyclictestCommand(plan.latency->executable, plan.latency->settings,
                                  plan.latency->cpus, plan.latency->jsonPath);
            program.histogram = program.tally->histogram;
        }
        const std::map<RunStatus, std::size_t> &byStatus = program.tally->byStatus;
        allOk = allOk && byStatus.size() == byStatus.count(RunStatus::Ok);
    }
    survey.programs = std::move(runs.programs);

    // The files first, so that nothing measured is lost to a later failure; one that
    // cannot be written is told and the others are still written.
    bool outputFailed = false;
    const auto writeWhole = [&outputFailed](OutputFile &file, const std::string &what,
                                            const std::function<void(OutputFile &)> &write) {
        try {
            write(file);
            file.commit();
        } catch (const std::runtime_error &e) {
            std::fprintf(stderr, "rtsurvey: %s not written: %s\n", what.c_str(), e.what());
            outputFailed = true;
        }
    };
    if (json) {
        writeWhole(*json, "--json \"" + json->path() + "\"", [&survey, &store](OutputFile &file) {
            if (store.jsonFailure()) {
                throw std::runtime_error(*store.jsonFailure());
            }
            const TextSink write = [&file](std::string_view text) { file.write(text); };
            streamSurveyJson(survey, write, [&store](std::size_t program, const TextSink &sink) {
                store.writeJsonRuns(program, sink);
            });
        });
    }
    if (csv) {
        writeWhole(*csv, "--csv \"" + csv->path() + "\"", [&survey, &store](OutputFile &file) {
            if (store.csvFailure()) {
                throw std::runtime_error(*store.csvFailure());
            }
            file.write(csvHeader());
            for (std::size_t p = 0; p < survey.programs.size(); ++p) {
                store.writeCsvRecords(p, [&file](std::string_view text) { file.write(text); });
            }
        });
    }
    if (!stdoutTaken) {
        // In one write: standard error is unbuffered, and a reader through a pipe is
        // woken by each.
        std::string warnings;
        for (const Warning &warning : survey.warnings) {
            warnings += "warning: " + warning.message + "\n";
        }
        std::fwrite(warnings.data(), 1, warnings.size(), stderr);
        OutputFile out("-");
        writeWhole(out, "the table",
                   [&survey](OutputFile &file) { file.write(formatTable(survey)); });
    }
    int status = allOk && loadLasted ? kExitOk : kExitRunFailed;
    if (options.plot) {
        // After the files and the table, so that a missing gnuplot loses nothing. The
        // survey is moved, not copied: its tallies may hold millions of values.
        std::vector<Survey> surveys;
        surveys.push_back(std::move(survey));
        const int drawn =
            drawPicture(surveys, PlotOptions{*options.plot, std::nullopt}, PlotSize{}, "--plot");
        if (drawn != kExitOk) {
            status = drawn;
        }
    }
    // The weightier cause wins: the stop, then a lost output.
    if (interruption::stopRequested()) {
        return interruption::exitStatusFor(interruption::stopSignal());
    }
    return outputFailed ? kExitOutputFailed : status;
}

} // namespace

Command addSurveyCommand(CLI::App &app, std::vector<std::string> commandLine,
                         std::function<Context()> machineContext)
{
    auto options = std::make_shared<SurveyOptions>();
    options->commandLine = std::move(commandLine);
    app.add_option("-n,--repetitions", options->repetitions,
                   "runs of each program (default: 10; with --duration, no limit)")
        ->check(numberIn(1, kMaxRepetitions, "a whole number from 1 to 100000"));
    app.add_option_function<std::string>(
           "--duration",
           [options](const std::string &text) { options->durationSeconds = secondsIn(text); },
           "repeat until this time is up (90s, 30m, 8h); with -n, whichever comes first")
        ->type_name("TIME")
        ->check(CLI::Validator(
            [](const std::string &text) -> std::string {
                return secondsIn(text) ? std::string()
                                       : "\"" + text +
                                             "\" is not a time above 0 such as "
                                             "90s, 30m or 8h (at most 366 days)";
            },
            "TIME"));
    app.add_option("--programs", options->programs,
                   "comma-separated, from " + joined(knownPrograms()) +
                       " (default: all, in that order, cyclictest when it is found)")
        ->delimiter(',')
        ->check(CLI::IsMember(allPrograms()));
    app.add_option("--count", options->count,
                   "the iteration count passed as the one argument to every program "
                   "(default: none, so each runs its defaults)")
        ->check(numberIn<std::uint64_t>(1, UINT64_MAX, "a whole number, 1 or more"));
    app.add_option("--cpu", options->cpu,
                   "run every child on CPU N only; N must be one rtsurvey may run on")
        ->check(numberIn(0, CPU_SETSIZE - 1, "a CPU number"));
    app.add_option("--timeout", options->timeoutSeconds,
                   "seconds after which a run still going is killed and recorded as timed out")
        ->check(numberIn(std::nextafter(0.0, 1.0), 1e7, "a number of seconds above 0"))
        ->capture_default_str();
    app.add_option("--bindir", options->bindir,
                   "where the programs are (default: beside rtsurvey, then PATH)");
    app.add_option("--cyclictest", options->cyclictest,
                   "the cyclictest to run (default: the first on PATH)");
    app.add_option("--latency-duration", options->latency.durationSeconds,
                   "seconds each cyclictest run measures")
        ->check(numberIn(1, 86400 * 7, "a whole number of seconds from 1 to 604800"))
        ->capture_default_str();
    app.add_option("--latency-interval", options->latency.intervalUs,
                   "microseconds between a cyclictest thread's wake-ups")
        ->check(numberIn(50, 1000000, "a whole number of microseconds from 50 to 1000000"))
        ->capture_default_str();
    app.add_option("--latency-histogram", options->latency.histogramUs,
                   "the latencies cyclictest counts in buckets, in microseconds; the samples "
                   "beyond are overflows")
        ->check(numberIn(1, 1000000, "a whole number of microseconds from 1 to 1000000"))
        ->capture_default_str();
    addOutputOption(app, "--json", options->json,
                    "write the whole survey as JSON; - for standard output");
    addOutputOption(app, "--csv", options->csv,
                    "write every sample, one a row; - for standard output");
    addOutputOption(app, "--plot", options->plot,
                    "also draw the distributions to this .svg or .png");
    auto *load = app.add_option("--load", options->load,
                                "run a load for the whole survey: stress-ng or hackbench");
    auto *loadCommand =
        app.add_option("--load-command", options->loadCommand,
                       "run this command as the load ('PROGRAM ARGS...', split into words "
                       "with quotes as in a shell, not run by one)");
    load->excludes(loadCommand);
    app.add_option("--load-cpus", options->loadCpus,
                   "where the load runs, a CPU list such as 0-3,6 (default: every CPU "
                   "rtsurvey may use)");
    app.add_flag("-q,--quiet", options->quiet, "no progress display");
    return {nullptr, [options, machineContext = std::move(machineContext)]() {
                return runSurveyCommand(*options, machineContext);
            }};
}

} // namespace rtsurvey
