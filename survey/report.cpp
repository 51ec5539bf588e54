// SPDX-License-Identifier: MIT
// Reads the measurement programs' reports into metrics, line by line against the
// exact formats the programs print, cross-checking the values a report repeats.
#include "report.h"

#include "terminaltext.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <regex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace rtsurvey {

namespace {

using Match = std::match_results<std::string_view::const_iterator>;

// Why a report does not read; caught in readReport and turned into the error text.
class Unreadable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Long enough for every line a program prints, short enough to keep an error on one line.
constexpr std::size_t kQuotedMax = 100;

// A line as it appears in an error: quoted, safe for a terminal, very long lines cut.
std::string quoted(std::string_view line)
{
    return "\"" + terminalText(line.substr(0, kQuotedMax)) +
           (line.size() > kQuotedMax ? "...\"" : "\"");
}

// The report's lines, and a cursor over them that says precisely where reading stops.
class Lines {
public:
    explicit Lines(std::string_view text)
    {
        while (!text.empty()) {
            const std::size_t end = text.find('\n');
            if (end == std::string_view::npos) {
                lines_.push_back(text);
                lastCut_ = true;
                break;
            }
            lines_.push_back(text.substr(0, end));
            text.remove_prefix(end + 1);
        }
    }

    bool atEnd() const { return next_ == lines_.size(); }
    std::string_view peek() const { return atEnd() ? std::string_view{} : lines_[next_]; }

    // The next line, which must be there and end with its newline; `what` names the
    // line expected there.
    std::string_view take(std::string_view what)
    {
        if (atEnd()) {
            throw Unreadable(next_ == 0 ? "the report is empty; expected " + std::string(what)
                                        : "the report ends after line " + std::to_string(next_) +
                                              "; expected " + std::string(what));
        }
        if (lastCut_ && next_ + 1 == lines_.size()) {
            throw Unreadable(where(next_) + ": cut short (no newline at its end)");
        }
        return lines_[next_++];
    }

    // The next line, matched as a whole against the pattern.
    Match expect(const std::regex &pattern, std::string_view what)
    {
        const std::string_view line = take(what);
        Match match;
        if (!std::regex_match(line.begin(), line.end(), match, pattern)) {
            fail("expected " + std::string(what));
        }
        return match;
    }

    // Fails on the line taken last.
    [[noreturn]] void fail(const std::string &reason) const
    {
        throw Unreadable(where(next_ - 1) + ": " + reason);
    }

    void expectEnd(std::string_view last)
    {
        if (!atEnd()) {
            throw Unreadable(where(next_) + ": extra line after " + std::string(last));
        }
    }

private:
    std::string where(std::size_t index) const
    {
        return "line " + std::to_string(index + 1) + " " + quoted(lines_[index]);
    }

    std::vector<std::string_view> lines_;
    std::size_t next_ = 0;
    bool lastCut_ = false;
};

std::uint64_t toUnsigned(const Lines &lines, const std::string &text, int base)
{
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (error != std::errc{} || end != text.data() + text.size()) {
        lines.fail("the number " + text + " is out of range");
    }
    return value;
}

double toDouble(const Lines &lines, const std::string &text)
{
    double value = 0.0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) {
        lines.fail("the number " + text + " does not read");
    }
    return value;
}

// The value as the program's "%W.Df" prints it.
std::string printed(int width, int decimals, double value)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%*.*f", width, decimals, value);
    return buffer;
}

// The line the argument step may print first.
void skipArgumentLine(Lines &lines)
{
    if (lines.peek() == "Using defaults" || lines.peek() == "Usage: loopmark [Num iterations]") {
        lines.take("the argument line");
    }
}

void expectEmpty(Lines &lines)
{
    if (!lines.take("an empty line").empty()) {
        lines.fail("expected an empty line");
    }
}

MetricValues readProfiler(Lines &lines, std::optional<double> kernelTscHz)
{
    static const std::regex calibrationCount("Cycle Count=([0-9]+)");
    static const std::regex clockRate(
        "Based on usleep accuracy, CPU clk rate = ([0-9]+) clks/sec, ( *[0-9]+\\.[0-9]) Mhz");
    static const std::regex announcement(
        "Running Fibonacci\\(([0-9]+)\\) Test for (-?[0-9]+) iterations");
    static const std::regex start("startTSC =0x([0-9a-f]{16})");
    static const std::regex stop("stopTSC =0x([0-9a-f]{16})");
    static const std::regex fibonacci("Fibonacci\\(([0-9]+)\\)=([0-9]+) \\(0x([0-9a-f]{8,16})\\)");
    static const std::regex cycleCount("Cycle Count=([0-9]+)");
    static const std::regex instCount("Inst Count=([0-9]+)");
    static const std::regex cpiLine("CPI=( *(?:[0-9]+\\.[0-9]{2}|-?inf|-?nan))");

    skipArgumentLine(lines);
    Match match = lines.expect(calibrationCount, "the calibration line \"Cycle Count=N\"");
    const std::uint64_t calibration = toUnsigned(lines, match.str(1), 10);

    match =
        lines.expect(clockRate, "the clock rate line \"Based on usleep accuracy, CPU clk rate = N "
                                "clks/sec,  N.N Mhz\"");
    if (toUnsigned(lines, match.str(1), 10) != calibration) {
        lines.fail("the clock count differs from the calibration line's");
    }
    // The program prints the rate with "%7.1f" of count / 10^6: the same text or garbled.
    if (match.str(2) != printed(7, 1, static_cast<double>(calibration) / 1000000.0)) {
        lines.fail("the rate in MHz is not the count's");
    }

    expectEmpty(lines);
    match = lines.expect(announcement,
                         "the run announcement \"Running Fibonacci(N) Test for N iterations\"");
    const std::string sequenceLength = match.str(1);
    const std::uint64_t startTsc =
        toUnsigned(lines, lines.expect(start, "\"startTSC =0x...\"").str(1), 16);
    const std::uint64_t stopTsc =
        toUnsigned(lines, lines.expect(stop, "\"stopTSC =0x...\"").str(1), 16);

    expectEmpty(lines);
    match = lines.expect(fibonacci, "the result line \"Fibonacci(N)=N (0x...)\"");
    if (match.str(1) != sequenceLength) {
        lines.fail("the sequence length differs from the run announcement's");
    }
    if (toUnsigned(lines, match.str(2), 10) != toUnsigned(lines, match.str(3), 16)) {
        lines.fail("the decimal and hexadecimal results differ");
    }

    expectEmpty(lines);
    const std::uint64_t cycles =
        toUnsigned(lines, lines.expect(cycleCount, "\"Cycle Count=N\"").str(1), 10);
    if (cycles != stopTsc - startTsc) { // the counter difference wraps as the program's does
        lines.fail("the cycle count is not stopTSC - startTSC");
    }

    expectEmpty(lines);
    const std::uint64_t instructions =
        toUnsigned(lines, lines.expect(instCount, "\"Inst Count=N\"").str(1), 10);

    expectEmpty(lines);
    match = lines.expect(cpiLine, "\"CPI=N.NN\"");
    // The printed CPI has two decimals only: the metric is computed from the two counts
    // at full precision, and the printed text must be what those counts give.
    const double cpi = static_cast<double>(cycles) / static_cast<double>(instructions);
    if (match.str(1) != printed(4, 2, cpi)) {
        lines.fail("the CPI is not Cycle Count / Inst Count");
    }
    lines.expectEnd("the CPI line");

    const auto hz = static_cast<double>(calibration);
    std::optional<double> ppm;
    if (kernelTscHz && std::isfinite(*kernelTscHz) && *kernelTscHz > 0.0) {
        ppm = (hz - *kernelTscHz) / *kernelTscHz * 1e6;
    }
    return {{"calibration_hz", hz},
            {"calibration_ppm", ppm},
            {"cycles", static_cast<double>(cycles)},
            {"cpi", std::isfinite(cpi) ? std::optional<double>(cpi) : std::nullopt}};
}

MetricValues readThreadTest(Lines &lines)
{
    static const std::regex before("Before adjustments to scheduling policy:");
    static const std::regex after("After adjustments to scheduling policy:");
    static const std::regex policy("Pthread Policy is (SCHED_OTHER|SCHED_FIFO|SCHED_RR|UNKNOWN)");
    static const std::regex priorities("min prio = (-?[0-9]+), max prio = (-?[0-9]+)");
    static const std::regex scope("PTHREAD SCOPE (SYSTEM|PROCESS|UNKNOWN)");
    static const std::regex phase(
        "(Threaded:   |Sequential: )Fib\\(([0-9]+)\\)\t\t\t\t([0-9]+\\.[0-9]{6}) secs");
    constexpr std::string_view kJoin = "Before main join: ";
    constexpr std::string_view kOverflow = "WARNING: OVERFLOW";
    constexpr std::string_view kComplete = "TEST COMPLETE";

    skipArgumentLine(lines);
    lines.expect(before, "\"Before adjustments to scheduling policy:\"");
    lines.expect(policy, "the policy line \"Pthread Policy is ...\"");
    lines.expect(after, "\"After adjustments to scheduling policy:\"");
    lines.expect(policy, "the policy line \"Pthread Policy is ...\"");
    lines.expect(priorities, "\"min prio = N, max prio = N\"");
    lines.expect(scope, "the scope line \"PTHREAD SCOPE ...\"");

    // The rest: the two phase lines, each after at most one overflow warning, then
    // TEST COMPLETE. The initial thread's "Before main join: " is not ordered against
    // the test thread's lines, so it may stand anywhere among them, once.
    const std::string_view labels[] = {"Threaded:   ", "Sequential: "};
    double seconds[2] = {0.0, 0.0};
    std::string fibLabel;
    std::size_t phases = 0;
    bool joinSeen = false;
    bool warnedInPhase = false;
    int overflows = 0;
    for (;;) {
        std::string what = phases < 2
                               ? "the " + std::string(phases == 0 ? "threaded" : "sequential") +
                                     " phase line \"" + std::string(labels[phases]) +
                                     "Fib(N)\\t\\t\\t\\tN.NNNNNN secs\""
                               : "\"TEST COMPLETE\"";
        if (!joinSeen) {
            what += " or \"Before main join: \"";
        }
        const std::string_view line = lines.take(what);
        if (line == kJoin && !joinSeen) {
            joinSeen = true;
        } else if (line == kOverflow && phases < 2 && !warnedInPhase) {
            warnedInPhase = true;
            ++overflows;
        } else if (line == kComplete && phases == 2 && joinSeen) {
            break;
        } else {
            Match match;
            if (phases == 2 || !std::regex_match(line.begin(), line.end(), match, phase) ||
                match.str(1) != labels[phases]) {
                lines.fail("expected " + what);
            }
            if (phases == 0) {
                fibLabel = match.str(2);
            } else if (match.str(2) != fibLabel) {
                lines.fail("Fib(" + match.str(2) + ") differs from the threaded line's Fib(" +
                           fibLabel + ")");
            }
            seconds[phases++] = toDouble(lines, match.str(3));
            warnedInPhase = false;
        }
    }
    lines.expectEnd("\"TEST COMPLETE\"");
    return {{"threaded_s", seconds[0]},
            {"sequential_s", seconds[1]},
            {"overflow_warnings", static_cast<double>(overflows)}};
}

} // namespace

ReportReading readReport(std::string_view program, std::string_view standardOutput,
                         std::optional<double> kernelTscHz)
{
    Lines lines(standardOutput);
    try {
        if (program == "cyclemeter" || program == "cyclemeter32") {
            return {readProfiler(lines, kernelTscHz), std::nullopt};
        }
        if (program == "fifoprobe") {
            return {readThreadTest(lines), std::nullopt};
        }
        return {{}, "no report reader for the program " + quoted(program)};
    } catch (const Unreadable &error) {
        return {unknownMetrics(program), std::string(error.what())};
    }
}

} // namespace rtsurvey
