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
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace rtsurvey {

namespace {

// One line read left to right against the exact shape a program prints it in: each
// step takes its part of the line, or marks the line as not of that shape. A field's
// text is a view into the line. (The shapes are fixed and plain, so that reading them
// costs no pattern compilation at the survey's start.)
class LineShape {
public:
    explicit LineShape(std::string_view line) : rest_(line) {}

    LineShape &text(std::string_view literal)
    {
        fits_ = fits_ && rest_.substr(0, literal.size()) == literal;
        return advance(fits_ ? literal.size() : 0, nullptr);
    }
    // [0-9]+
    LineShape &digits(std::string_view &field) { return advance(digitsAt(0), &field); }
    // -?[0-9]+
    LineShape &signedDigits(std::string_view &field)
    {
        const std::size_t sign = rest_.substr(0, 1) == "-" ? 1 : 0;
        const std::size_t count = digitsAt(sign);
        return advance(count == 0 ? 0 : sign + count, &field);
    }
    // [0-9a-f]{least,most}
    LineShape &hexDigits(std::string_view &field, std::size_t least, std::size_t most)
    {
        std::size_t count = 0;
        while (count < rest_.size() && isLowerHex(rest_[count])) {
            ++count;
        }
        return advance(count >= least && count <= most ? count : 0, &field);
    }
    // ( *)[0-9]+\.[0-9]{decimals}, the blanks taken into the field only where padded;
    // with nonFinite, ( *)-?inf and ( *)-?nan as well.
    LineShape &fixed(std::string_view &field, std::size_t decimals, bool padded,
                     bool nonFinite = false)
    {
        std::size_t at = 0;
        while (padded && at < rest_.size() && rest_[at] == ' ') {
            ++at;
        }
        if (nonFinite) {
            const std::size_t sign = rest_.substr(at, 1) == "-" ? 1 : 0;
            const std::string_view word = rest_.substr(at + sign, 3);
            if (word == "inf" || word == "nan") {
                return advance(at + sign + 3, &field);
            }
        }
        const std::size_t integerDigits = digitsAt(at);
        const std::size_t point = at + integerDigits;
        if (integerDigits == 0 || rest_.substr(point, 1) != "." || digitsAt(point + 1) < decimals) {
            return advance(0, &field);
        }
        return advance(point + 1 + decimals, &field);
    }
    // One of the words, as a whole.
    LineShape &oneOf(std::string_view &field, std::initializer_list<std::string_view> words)
    {
        for (const std::string_view word : words) {
            if (rest_.substr(0, word.size()) == word) {
                return advance(word.size(), &field);
            }
        }
        return advance(0, &field);
    }

    // Every step fitted and the line has nothing after them.
    bool whole() const { return fits_ && rest_.empty(); }

private:
    static bool isDigit(char c) { return c >= '0' && c <= '9'; }
    static bool isLowerHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f'); }

    std::size_t digitsAt(std::size_t at) const
    {
        std::size_t end = at;
        while (end < rest_.size() && isDigit(rest_[end])) {
            ++end;
        }
        return end - at;
    }
    // Takes count characters (none: the step did not fit) into the field, if any.
    LineShape &advance(std::size_t count, std::string_view *field)
    {
        if (count == 0 && field != nullptr) {
            fits_ = false;
        }
        if (fits_) {
            if (field != nullptr) {
                *field = rest_.substr(0, count);
            }
            rest_.remove_prefix(count);
        }
        return *this;
    }

    std::string_view rest_;
    bool fits_ = true;
};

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

    // The next line, which must have the shape that read gives it as a whole.
    template <typename Read> void expect(std::string_view what, Read read)
    {
        LineShape shape(take(what));
        read(shape);
        if (!shape.whole()) {
            fail("expected " + std::string(what));
        }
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

std::uint64_t toUnsigned(const Lines &lines, std::string_view text, int base)
{
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (error != std::errc{} || end != text.data() + text.size()) {
        lines.fail("the number " + std::string(text) + " is out of range");
    }
    return value;
}

double toDouble(const Lines &lines, std::string_view text)
{
    double value = 0.0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) {
        lines.fail("the number " + std::string(text) + " does not read");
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

// The calibration and the clock rate printed from it: the counter's rate in Hz.
std::uint64_t readCalibration(Lines &lines)
{
    skipArgumentLine(lines);
    std::string_view calibrationText;
    lines.expect("the calibration line \"Cycle Count=N\"",
                 [&](LineShape &line) { line.text("Cycle Count=").digits(calibrationText); });
    const std::uint64_t calibration = toUnsigned(lines, calibrationText, 10);

    std::string_view clockCount;
    std::string_view mhz;
    lines.expect("the clock rate line \"Based on usleep accuracy, CPU clk rate = N "
                 "clks/sec,  N.N Mhz\"",
                 [&](LineShape &line) {
                     line.text("Based on usleep accuracy, CPU clk rate = ")
                         .digits(clockCount)
                         .text(" clks/sec, ")
                         .fixed(mhz, 1, true)
                         .text(" Mhz");
                 });
    if (toUnsigned(lines, clockCount, 10) != calibration) {
        lines.fail("the clock count differs from the calibration line's");
    }
    // The program prints the rate with "%7.1f" of count / 10^6: the same text or garbled.
    if (mhz != printed(7, 1, static_cast<double>(calibration) / 1000000.0)) {
        lines.fail("the rate in MHz is not the count's");
    }
    expectEmpty(lines);
    return calibration;
}

// The timed run from its announcement to its result: the counter's difference over
// it, which wraps as the program's does.
std::uint64_t readTimedRun(Lines &lines)
{
    std::string_view sequenceLength;
    std::string_view iterations;
    lines.expect("the run announcement \"Running Fibonacci(N) Test for N iterations\"",
                 [&](LineShape &line) {
                     line.text("Running Fibonacci(")
                         .digits(sequenceLength)
                         .text(") Test for ")
                         .signedDigits(iterations)
                         .text(" iterations");
                 });
    std::string_view startText;
    lines.expect("\"startTSC =0x...\"",
                 [&](LineShape &line) { line.text("startTSC =0x").hexDigits(startText, 16, 16); });
    const std::uint64_t startTsc = toUnsigned(lines, startText, 16);
    std::string_view stopText;
    lines.expect("\"stopTSC =0x...\"",
                 [&](LineShape &line) { line.text("stopTSC =0x").hexDigits(stopText, 16, 16); });
    const std::uint64_t stopTsc = toUnsigned(lines, stopText, 16);

    expectEmpty(lines);
    std::string_view resultLength;
    std::string_view result;
    std::string_view resultHex;
    lines.expect("the result line \"Fibonacci(N)=N (0x...)\"", [&](LineShape &line) {
        line.text("Fibonacci(")
            .digits(resultLength)
            .text(")=")
            .digits(result)
            .text(" (0x")
            .hexDigits(resultHex, 8, 16)
            .text(")");
    });
    if (resultLength != sequenceLength) {
        lines.fail("the sequence length differs from the run announcement's");
    }
    if (toUnsigned(lines, result, 10) != toUnsigned(lines, resultHex, 16)) {
        lines.fail("the decimal and hexadecimal results differ");
    }
    expectEmpty(lines);
    return stopTsc - startTsc;
}

struct ProfilerCounts {
    std::uint64_t cycles = 0;
    double cpi = 0.0;
};

// The cycle and instruction counts and the CPI printed from them, to the report's end.
ProfilerCounts readCounts(Lines &lines, std::uint64_t counterDifference)
{
    std::string_view cyclesText;
    lines.expect("\"Cycle Count=N\"",
                 [&](LineShape &line) { line.text("Cycle Count=").digits(cyclesText); });
    const std::uint64_t cycles = toUnsigned(lines, cyclesText, 10);
    if (cycles != counterDifference) {
        lines.fail("the cycle count is not stopTSC - startTSC");
    }

    expectEmpty(lines);
    std::string_view instructionsText;
    lines.expect("\"Inst Count=N\"",
                 [&](LineShape &line) { line.text("Inst Count=").digits(instructionsText); });
    const std::uint64_t instructions = toUnsigned(lines, instructionsText, 10);

    expectEmpty(lines);
    std::string_view cpiText;
    lines.expect("\"CPI=N.NN\"",
                 [&](LineShape &line) { line.text("CPI=").fixed(cpiText, 2, true, true); });
    // The printed CPI has two decimals only: the metric is computed from the two counts
    // at full precision, and the printed text must be what those counts give.
    const double cpi = static_cast<double>(cycles) / static_cast<double>(instructions);
    if (cpiText != printed(4, 2, cpi)) {
        lines.fail("the CPI is not Cycle Count / Inst Count");
    }
    lines.expectEnd("the CPI line");
    return {cycles, cpi};
}

MetricValues readProfiler(Lines &lines, std::optional<double> kernelTscHz)
{
    const std::uint64_t calibration = readCalibration(lines);
    const std::uint64_t counterDifference = readTimedRun(lines);
    const ProfilerCounts counts = readCounts(lines, counterDifference);

    const auto hz = static_cast<double>(calibration);
    std::optional<double> ppm;
    if (kernelTscHz && std::isfinite(*kernelTscHz) && *kernelTscHz > 0.0) {
        ppm = (hz - *kernelTscHz) / *kernelTscHz * 1e6;
    }
    return {{"calibration_hz", hz},
            {"calibration_ppm", ppm},
            {"cycles", static_cast<double>(counts.cycles)},
            {"cpi", std::isfinite(counts.cpi) ? std::optional<double>(counts.cpi) : std::nullopt}};
}

// The policy lines before and after the switch, the priority range and the scope.
void readSchedulingHeader(Lines &lines)
{
    const auto policyLine = [](LineShape &line) {
        std::string_view policy;
        line.text("Pthread Policy is ")
            .oneOf(policy, {"SCHED_OTHER", "SCHED_FIFO", "SCHED_RR", "UNKNOWN"});
    };
    skipArgumentLine(lines);
    lines.expect("\"Before adjustments to scheduling policy:\"",
                 [](LineShape &line) { line.text("Before adjustments to scheduling policy:"); });
    lines.expect("the policy line \"Pthread Policy is ...\"", policyLine);
    lines.expect("\"After adjustments to scheduling policy:\"",
                 [](LineShape &line) { line.text("After adjustments to scheduling policy:"); });
    lines.expect("the policy line \"Pthread Policy is ...\"", policyLine);
    lines.expect("\"min prio = N, max prio = N\"", [](LineShape &line) {
        std::string_view least;
        std::string_view most;
        line.text("min prio = ").signedDigits(least).text(", max prio = ").signedDigits(most);
    });
    lines.expect("the scope line \"PTHREAD SCOPE ...\"", [](LineShape &line) {
        std::string_view scope;
        line.text("PTHREAD SCOPE ").oneOf(scope, {"SYSTEM", "PROCESS", "UNKNOWN"});
    });
}

// What the phase lines gave, as they are read.
struct Phases {
    static constexpr std::string_view kLabels[] = {"Threaded:   ", "Sequential: "};
    double seconds[2] = {0.0, 0.0};
    std::string_view fibLabel;
    std::size_t done = 0;
    bool joinSeen = false;
    bool warnedInPhase = false;
    int overflows = 0;

    // What the next line may be, for a message.
    std::string expected() const
    {
        std::string what = done < 2 ? "the " + std::string(done == 0 ? "threaded" : "sequential") +
                                          " phase line \"" + std::string(kLabels[done]) +
                                          "Fib(N)\\t\\t\\t\\tN.NNNNNN secs\""
                                    : "\"TEST COMPLETE\"";
        if (!joinSeen) {
            what += " or \"Before main join: \"";
        }
        return what;
    }
};

// One phase line ("Threaded:   Fib(N)\t\t\t\tN.NNNNNN secs"), the next in order.
void readPhaseLine(const Lines &lines, std::string_view line, Phases &phases)
{
    std::string_view label;
    std::string_view fib;
    std::string_view secondsText;
    if (phases.done == 2 ||
        !LineShape(line)
             .oneOf(label, {Phases::kLabels[0], Phases::kLabels[1]})
             .text("Fib(")
             .digits(fib)
             .text(")\t\t\t\t")
             .fixed(secondsText, 6, false)
             .text(" secs")
             .whole() ||
        label != Phases::kLabels[phases.done]) {
        lines.fail("expected " + phases.expected());
    }
    if (phases.done == 0) {
        phases.fibLabel = fib;
    } else if (fib != phases.fibLabel) {
        lines.fail("Fib(" + std::string(fib) + ") differs from the threaded line's Fib(" +
                   std::string(phases.fibLabel) + ")");
    }
    phases.seconds[phases.done++] = toDouble(lines, secondsText);
    phases.warnedInPhase = false;
}

MetricValues readThreadTest(Lines &lines)
{
    constexpr std::string_view kJoin = "Before main join: ";
    constexpr std::string_view kOverflow = "WARNING: OVERFLOW";
    constexpr std::string_view kComplete = "TEST COMPLETE";
    readSchedulingHeader(lines);
    // The rest: the two phase lines, each after at most one overflow warning, then
    // TEST COMPLETE. The initial thread's "Before main join: " is not ordered against
    // the test thread's lines, so it may stand anywhere among them, once.
    Phases phases;
    for (;;) {
        const std::string_view line = lines.take(phases.expected());
        if (line == kJoin && !phases.joinSeen) {
            phases.joinSeen = true;
        } else if (line == kOverflow && phases.done < 2 && !phases.warnedInPhase) {
            phases.warnedInPhase = true;
            ++phases.overflows;
        } else if (line == kComplete && phases.done == 2 && phases.joinSeen) {
            break;
        } else {
            readPhaseLine(lines, line, phases);
        }
    }
    lines.expectEnd("\"TEST COMPLETE\"");
    return {{"threaded_s", phases.seconds[0]},
            {"sequential_s", phases.seconds[1]},
            {"overflow_warnings", static_cast<double>(phases.overflows)}};
}

} // namespace

namespace {

// A report read by one of the readers above; no metrics when it does not read.
template <typename Read> ReportReading readWith(std::string_view standardOutput, Read read)
{
    Lines lines(standardOutput);
    try {
        return {read(lines), std::nullopt, std::nullopt, std::nullopt};
    } catch (const Unreadable &error) {
        return {{}, std::string(error.what()), std::nullopt, std::nullopt};
    }
}

} // namespace

ReportReading readProfilerReport(std::string_view standardOutput, std::optional<double> kernelTscHz)
{
    return readWith(standardOutput,
                    [kernelTscHz](Lines &lines) { return readProfiler(lines, kernelTscHz); });
}

ReportReading readThreadTestReport(std::string_view standardOutput)
{
    return readWith(standardOutput, readThreadTest);
}

} // namespace rtsurvey
