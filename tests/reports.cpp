// SPDX-License-Identifier: MIT
// Checks of the programs' reports, shared by the process tests.

#include "reports.h"

#include "child_limit.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <regex>
#include <sched.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#include <x86intrin.h>

#include <gtest/gtest.h>

namespace {

// The width of 7 counts the decimal point and digit, and the leading blank is separate: 2400 gives
// "  2400.0 Mhz" with two spaces, while 12400 gives only one.
std::string mhzText(double clkRate)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, " %7.1f Mhz", clkRate);
    return buf;
}

// Rounds to two decimals, so 1000 cycles over 712 instructions reads "CPI=1.40".
std::string cpiLine(double cpi)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "CPI=%4.2f", cpi);
    return buf;
}

// The pattern must cover the whole line and put the digits in its first group. A line that does
// not match is recorded as a non-fatal failure and yields 0, so the caller goes on and its later
// comparisons may fail as well.
std::uint64_t numberIn(const std::string &line, const std::regex &pattern, int base = 10)
{
    std::smatch m;
    if (!std::regex_match(line, m, pattern)) {
        ADD_FAILURE() << "line \"" << line << "\" does not match";
        return 0;
    }
    return std::strtoull(m[1].str().c_str(), nullptr, base);
}

// A phase line, with the overflow warning and 0.000000 when the two readings
// were equal, or a positive interval otherwise.
std::string phasePattern(const std::string &label, const std::string &fibN)
{
    // The label and fibN go into the pattern unescaped, so they must not hold characters special
    // to a regular expression; only the parentheses around the number are escaped here.
    const std::string head = label + "Fib\\(" + fibN + "\\)\t\t\t\t";
    // Zero is accepted only after the warning. Without it the time needs a nonzero digit:
    // "0.000123" matches the first form and "1.500000" the second, while a bare "0.000000" matches
    // neither.
    return "(WARNING: OVERFLOW\n" + head + "0\\.000000 secs\n|" + head +
           "(0\\.0*[1-9][0-9]*|[1-9][0-9]*\\.[0-9]{6}) secs\n)";
}

} // namespace

TimedRun runTimed(const std::vector<std::string> &argv)
{
    TimedRun run;
    // Nothing but the child's run belongs between the two readings: expectProfilerReport requires
    // the child's own samples to fall inside them.
    run.before = __rdtsc();
    run.result = runChild(argv);
    run.after = __rdtsc();
    return run;
}

double measuredCounterRate()
{
    // The clock is read outside the counter's reads, so a window can only read low
    // (by however long the test was switched out between the two); the highest of a
    // few stands even on a loaded machine.
    static const double rate = [] {
        double highest = 0.0;
        for (int window = 0; window < 5; ++window) {
            timespec t0{};
            timespec t1{};
            clock_gettime(CLOCK_MONOTONIC, &t0);
            const std::uint64_t c0 = __rdtsc();
            // Five pauses of 20 ms make up the 100 ms. A pause cut short does no harm, since the
            // rate is divided by the time measured and not by the time asked for.
            const timespec pause{0, 20000000};
            nanosleep(&pause, nullptr);
            const std::uint64_t c1 = __rdtsc();
            clock_gettime(CLOCK_MONOTONIC, &t1);
            // The nanosecond difference may be negative and the sum still holds: from 1.99 s to
            // 2.01 s it is 1 - 0.98 = 0.02.
            const double seconds = static_cast<double>(t1.tv_sec - t0.tv_sec) +
                                   static_cast<double>(t1.tv_nsec - t0.tv_nsec) / 1e9;
            highest = std::max(highest, static_cast<double>(c1 - c0) / seconds);
        }
        return highest;
    }();
    return rate;
}

void expectCalibrationLines(const std::string &countLine, const std::string &rateLine)
{
    const std::uint64_t calibration = numberIn(countLine, std::regex("Cycle Count=([0-9]+)"));
    const std::regex rateText(
        "Based on usleep accuracy, CPU clk rate = ([0-9]+) clks/sec, +[0-9]+\\.[0-9] Mhz");
    // The rate is printed as the count itself, so both numbers must agree to the last digit.
    EXPECT_EQ(numberIn(rateLine, rateText), calibration);
    const double clkRate = static_cast<double>(calibration) / 1000000.0;
    // The line has two commas, so the last one is sought to reach the MHz text. A count of
    // 2400000000 must end in ",  2400.0 Mhz".
    EXPECT_EQ(rateLine.substr(rateLine.rfind(',')), "," + mhzText(clkRate));
    const double rate = measuredCounterRate();
    // At a measured 2.4e9 ticks/s, counts from 2.376e9 to 3.6e9 pass. The upper margin is the
    // wider one because a sleep may overrun on a busy machine.
    EXPECT_GE(static_cast<double>(calibration), 0.99 * rate)
        << "the calibration counts fewer ticks than one second holds at the measured rate of "
        << rate << " ticks/s";
    EXPECT_LE(static_cast<double>(calibration), 1.5 * rate)
        << "the calibration counts far more ticks than one second holds at the measured rate of "
        << rate << " ticks/s";
}

LineRun runToAnnouncement(const std::string &program, const std::string &arg)
{
    std::vector<std::string> argv;
#if RTC_SANITIZED
    // stdbuf preloads a library ahead of the program's own, which a sanitizer's
    // runtime must be told to accept.
    const char *options = std::getenv("ASAN_OPTIONS");
    // Set through env, the option reaches only the child and not this test process. Options
    // already in the environment are kept in front of it, joined by a colon.
    argv = {RTC_TOOL_ENV, std::string("ASAN_OPTIONS=") +
                              (options != nullptr ? std::string(options) + ":" : "") +
                              "verify_asan_link_order=0"};
#endif
    // Output into a pipe is normally block-buffered, so without -oL the announcement could sit in
    // the program's buffer until long after it was due.
    argv.insert(argv.end(), {RTC_TOOL_STDBUF, "-oL", program, arg});
    // Searching backwards from position 0 can match only there, which makes this a test for the
    // prefix.
    return runUntilLine(
        argv, [](const std::string &line) { return line.rfind("Running ", 0) == 0; },
        std::chrono::seconds(60));
}

void expectAnnouncedRun(const LineRun &run, const std::string &announcement)
{
    ASSERT_TRUE(run.found) << "no announcement; timed out: " << run.timedOut << ", exit status "
                           << run.exitStatus << ", standard error: " << run.err;
    // Fatal, because the fixed indexes below would otherwise read past the end.
    ASSERT_EQ(run.lines.size(), 4u);
    expectCalibrationLines(run.lines[0], run.lines[1]);
    EXPECT_EQ(run.lines[2], "");
    EXPECT_EQ(run.lines[3], announcement);
    EXPECT_EQ(run.err, "");
}

void expectProfilerReport(const TimedRun &run, const char *firstLine,
                          const std::string &announcement, const std::string &fibLine,
                          std::uint64_t instCnt)
{
    const ProcessResult &r = run.result;
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.err, "");
    ASSERT_FALSE(r.out.empty());
    // Checked on the raw text, since splitting drops the final newline.
    EXPECT_EQ(r.out.back(), '\n');
    std::vector<std::string> lines = splitLines(r.out);
    // The optional line is removed first so that the report proper has the same indexes, 0 to 13,
    // with or without it.
    if (firstLine != nullptr) {
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front(), firstLine);
        lines.erase(lines.begin());
    }
    ASSERT_EQ(lines.size(), 14u) << r.out;

    expectCalibrationLines(lines[0], lines[1]);
    // The calibration happens within the child's run, so its ticks must be fewer than those
    // between the outer readings.
    EXPECT_LT(numberIn(lines[0], std::regex("Cycle Count=([0-9]+)")), run.after - run.before)
        << "the calibration is longer than the whole run";
    EXPECT_EQ(lines[2], "");
    EXPECT_EQ(lines[3], announcement);
    const std::uint64_t start = numberIn(lines[4], std::regex("startTSC =0x([0-9a-f]{16})"), 16);
    const std::uint64_t stop = numberIn(lines[5], std::regex("stopTSC =0x([0-9a-f]{16})"), 16);
    // The samples are whole 64-bit counter readings taken inside the run, in order.
    EXPECT_LE(run.before, start) << "startTSC lies before the run started";
    EXPECT_LE(start, stop) << "stopTSC lies before startTSC";
    EXPECT_LE(stop, run.after) << "stopTSC lies after the run ended";
    EXPECT_EQ(lines[6], "");
    EXPECT_EQ(lines[7], fibLine);
    EXPECT_EQ(lines[8], "");
    const std::uint64_t cycles = numberIn(lines[9], std::regex("Cycle Count=([0-9]+)"));
    // Ties the printed count to the two printed samples, exactly and without tolerance.
    EXPECT_EQ(cycles, stop - start);
    EXPECT_EQ(lines[10], "");
    EXPECT_EQ(lines[11], "Inst Count=" + std::to_string(instCnt));
    EXPECT_EQ(lines[12], "");
    // Recomputed from the printed cycles and the expected instruction count, which must not be 0:
    // 1424 cycles over 712 give "CPI=2.00".
    EXPECT_EQ(lines[13], cpiLine(static_cast<double>(cycles) / static_cast<double>(instCnt)));
}

std::string policyLine(int policy)
{
    // Policies not listed, and the -1 that sched_getscheduler returns on failure, end in the
    // UNKNOWN line.
    switch (policy) {
    case SCHED_FIFO:
        return "Pthread Policy is SCHED_FIFO";
    case SCHED_OTHER:
        return "Pthread Policy is SCHED_OTHER";
    case SCHED_RR:
        return "Pthread Policy is SCHED_RR";
    default:
        return "Pthread Policy is UNKNOWN";
    }
}

// The lines a run prints up to the start of the test thread.
std::string setUpLines(const std::string &firstLine, const std::string &startPolicy)
{
    return firstLine + "Before adjustments to scheduling policy:\n" + startPolicy + "\n";
}

// The priority bounds are asked of the system, as they differ between platforms; on Linux they are
// 1 and 99.
std::string realTimeLines()
{
    return "After adjustments to scheduling policy:\n"
           "Pthread Policy is SCHED_FIFO\n"
           "min prio = " +
           std::to_string(sched_get_priority_min(SCHED_FIFO)) +
           ", max prio = " + std::to_string(sched_get_priority_max(SCHED_FIFO)) +
           "\n"
           "PTHREAD SCOPE SYSTEM\n";
}

// Checks a complete run: every line in order. The initial thread's "Before main
// join: " is not ordered against the test thread's first line.
void expectFifoprobeRun(const ProcessResult &r, const std::string &firstLine,
                        const std::string &startPolicy, const std::string &fibN)
{
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    const std::string head = setUpLines(firstLine, startPolicy) + realTimeLines();
    // Fatal, because cutting the head off a shorter output would throw.
    ASSERT_EQ(r.out.substr(0, head.size()), head) << r.out;
    const std::string rest = r.out.substr(head.size());
    const std::string join = "Before main join: \n";
    // The join line may come before or after the threaded result, so it is optional in both
    // places. The pattern alone would also accept it twice or not at all.
    const std::regex tail("(" + join + ")?" + phasePattern("Threaded:   ", fibN) + "(" + join +
                          ")?" + phasePattern("Sequential: ", fibN) + "TEST COMPLETE\n");
    EXPECT_TRUE(std::regex_match(rest, tail)) << rest;
    // Equal first and last positions rule out a second join line, and the next check rules out its
    // absence, so together they demand exactly one.
    EXPECT_EQ(rest.find(join), rest.rfind(join)) << rest;
    EXPECT_NE(rest.find(join), std::string::npos) << rest;
}

std::string startPolicyOfThisProcess()
{
    // Process id 0 stands for the caller.
    return policyLine(sched_getscheduler(0));
}
