// SPDX-License-Identifier: MIT
// Tests of the survey's context unit: the CPU-list and kernel-log readers, the
// items read from fixture trees and from this machine, and the warnings.
#include "child_limit.h"
#include "context.h"
#include "context_samples.h"
#include "cpulist.h"
#include "kernellog.h"
#include "scratchfolder.h"
#include "surveyfile.h"
#include "surveyoutput.h"
#include "warnings.h"

#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using nlohmann::json;
using rtsurvey::Context;
using rtsurvey::Warning;

namespace {

// A reference to the header's path, so the tests in here use one fixture root under a short name
// and no second copy exists.
const fs::path &kFixtures = kContextFixtures;

// A machine's tree of files in a scratch folder, readable by any user.
class TempTree {
public:
    // Sets the root to mode 0755: all for the owner, read and enter for everybody else.
    // contextAsOtherUser() depends on it, since uid 4242 must be able to pass through the root
    // before the mode of a single file inside can matter.
    TempTree()
    {
        // With no perm_options given, the call replaces the whole mode instead of adding to it, so
        // the result does not depend on how the scratch folder was made.
        fs::permissions(root_, fs::perms::owner_all | fs::perms::group_read |
                                   fs::perms::group_exec | fs::perms::others_read |
                                   fs::perms::others_exec);
    }

    const fs::path &root() const { return root_; }
    // relative_path() drops the leading slash: "/proc/cpuinfo" becomes root/proc/cpuinfo. Without
    // it, operator/ would take the absolute right side alone and throw root_ away, and the tests
    // would write to the real machine's files.
    fs::path at(const std::string &live) const { return root_ / fs::path(live).relative_path(); }
    // Writes text exactly as given, with no newline added, so a case decides for itself whether
    // its file ends in one. A second write to the same path replaces the first.
    void write(const std::string &live, const std::string &text) const
    {
        // The parents have to come first, because an ofstream creates a file but not the folders
        // above it.
        fs::create_directories(at(live).parent_path());
        std::ofstream(at(live)) << text;
    }

private:
    // Must stay declared above root_: members are initialised in the order of declaration, and
    // root_ takes its value from scratch_.path().
    testsupport::ScratchFolder scratch_{"rtc-context"};
    fs::path root_ = scratch_.path();
};

using ::asTable; // the context's, beside the warnings' below

// The warnings as [[id, source, value]].
json asTable(const std::vector<Warning> &warnings)
{
    // Starts as an array and not as a default json, so that no warnings gives [] and compares
    // equal to json::array(); a default json would stay null.
    json table = json::array();
    for (const auto &warning : warnings) {
        // The braces make one nested array of three per warning. The message is left out, so the
        // tests that compare these tables say nothing about its wording; messages are checked on
        // their own.
        table.push_back({warning.id, warning.evidenceSource, warning.evidenceValue});
    }
    return table;
}

// Turns a missing rate into JSON null, the form in which a context holds an unknown value, so that
// a parser's optional can be compared with an item directly.
json orNullJson(const std::optional<std::int64_t> &value)
{
    return value ? json(*value) : json(nullptr);
}

// Keeps the order of the warnings and any duplicates, so comparing with a list of ids also checks
// the order in which they were given.
std::vector<std::string> idsOf(const std::vector<Warning> &warnings)
{
    std::vector<std::string> ids;
    ids.reserve(warnings.size());
    for (const auto &warning : warnings) {
        ids.push_back(warning.id);
    }
    return ids;
}

// The context of root read in a child once prepare (run in the child) has changed
// what it may see, as a table in JSON text; nullopt when the child failed.
std::optional<std::string> contextInChild(const fs::path &root, bool (*prepare)())
{
    // The child has its own copy of memory after the fork, so its result comes back through this
    // pipe as JSON text.
    std::array<int, 2> pipeEnds{};
    if (::pipe(pipeEnds.data()) != 0) {
        return std::nullopt;
    }
    // The change of user or of mounts is made in a child because it could not be undone: the test
    // process keeps its own uid and its own view of the files for the tests that follow.
    const pid_t child = ::fork();
    if (child == 0) {
        // The child leaves only through _exit, so it neither runs the test program's exit handlers
        // nor flushes output buffers copied from the parent. Its status tells what went wrong: 3
        // when prepare failed, 4 when the text was not written in full.
        limitForkedChild();
        ::close(pipeEnds[0]);
        // Has to succeed before anything is read; otherwise the context would be that of the
        // unchanged process and the test would compare the wrong thing.
        if (!prepare()) {
            ::_exit(3);
        }
        // The context is read only now, after prepare, and made into text because a json object
        // cannot cross the pipe.
        const std::string text = asTable(rtsurvey::readContext(root)).dump();
        // A short write counts as failure, so the parent does not parse half a document.
        const bool written =
            ::write(pipeEnds[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ::_exit(written ? 0 : 4);
    }
    ::close(pipeEnds[1]);
    // The parent has closed its own copy of the write end by now. If it kept it open, the read
    // loop would not see the end of the pipe after the child's exit and would wait for ever.
    std::string text;
    std::array<char, 4096> buffer{};
    ssize_t n = 0;
    // The pipe is emptied before the wait: a child whose text is larger than the pipe holds would
    // block in write, and a parent already in waitpid would never free it. After a failed fork
    // there is no writer and the loop is skipped.
    while (child > 0 && (n = ::read(pipeEnds[0], buffer.data(), buffer.size())) > 0) {
        text.append(buffer.data(), static_cast<std::size_t>(n));
    }
    ::close(pipeEnds[0]);
    int status = 0;
    // The test for child < 0 must come first, since waitpid(-1) would wait for whatever child
    // there is. A child ended by a signal fails WIFEXITED, so its partial text is dropped as well.
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        return std::nullopt;
    }
    return text;
}

// The context of root read as uid 4242 (root gives up every privilege in the change).
std::optional<std::string> contextAsOtherUser(const fs::path &root)
{
    // The lambda captures nothing, and so converts to the plain function pointer contextInChild()
    // takes.
    return contextInChild(root, []() {
        constexpr uid_t kOtherUser = 4242;
        // The group goes first: once the uid is no longer 0, the process may not change its gid
        // freely. Real, effective and saved ids are all set, so no saved 0 is left to switch back
        // to.
        return ::setresgid(kOtherUser, kOtherUser, kOtherUser) == 0 &&
               ::setresuid(kOtherUser, kOtherUser, kOtherUser) == 0;
    });
}

// ---------------------------------------------------------------- CPU lists

struct CpuListCase {
    // Handed to the parser as it stands, with the trailing newline where the case has one, as
    // sysfs files do.
    const char *text;
    // Tells two results apart: an empty vector is a valid list with no CPUs, and nullopt is text
    // the parser must refuse.
    std::optional<std::vector<int>> cpus;
};

// GoogleTest shows a case by its text, quoted and escaped, in the test list.
void PrintTo(const CpuListCase &c, std::ostream *os) // NOLINT(readability-identifier-naming)
{
    *os << ::testing::PrintToString(std::string(c.text == nullptr ? "(none)" : c.text));
}

// Holds no state of its own; it only ties the cases to the test, as do the other empty fixture
// classes in here.
class CpuListTest : public testing::TestWithParam<CpuListCase> {};

TEST_P(CpuListTest, ParsesTheKernelsSyntax)
{
    // Compares optionals, so a refused text and an empty list cannot pass for each other.
    EXPECT_EQ(rtsurvey::parseCpuList(GetParam().text), GetParam().cpus) << GetParam().text;
}

// "0-3,8,10-11" has to expand to seven CPUs, and the overlapping "0-1,1-2" to 0, 1, 2 with the
// shared CPU once. A reversed range, an open end, an empty member between or after commas and a
// space between numbers refuse the whole text, not just the bad part. "0-99999999" is well formed
// but must be refused too, so the parser needs an upper bound and not only a syntax check.
INSTANTIATE_TEST_SUITE_P(
    Lists, CpuListTest,
    testing::Values(CpuListCase{"0-3,8,10-11\n", std::vector<int>{0, 1, 2, 3, 8, 10, 11}},
                    CpuListCase{"5", std::vector<int>{5}}, CpuListCase{"", std::vector<int>{}},
                    CpuListCase{"\n", std::vector<int>{}},
                    CpuListCase{"0-1,1-2", std::vector<int>{0, 1, 2}},
                    CpuListCase{"12-12", std::vector<int>{12}}, CpuListCase{"3-1", std::nullopt},
                    CpuListCase{"0-", std::nullopt}, CpuListCase{"-1", std::nullopt},
                    CpuListCase{"0,,2", std::nullopt}, CpuListCase{"0,", std::nullopt},
                    CpuListCase{"a", std::nullopt}, CpuListCase{"1 2", std::nullopt},
                    CpuListCase{"0-99999999", std::nullopt}));

// ---------------------------------------------------------------- kernel log

struct MhzCase {
    // The number alone, as it stands before the unit in a log line.
    const char *text;
    // Whole hertz; nullopt where the text must be refused.
    std::optional<std::int64_t> hz;
};

// GoogleTest shows a case by its text, quoted and escaped, in the test list.
void PrintTo(const MhzCase &c, std::ostream *os) // NOLINT(readability-identifier-naming)
{
    *os << ::testing::PrintToString(std::string(c.text == nullptr ? "(none)" : c.text));
}

class MhzTest : public testing::TestWithParam<MhzCase> {};

TEST_P(MhzTest, ExactInHertz)
{
    // An exact comparison with no tolerance: an error of a single hertz fails.
    EXPECT_EQ(rtsurvey::parseMhzAsHz(GetParam().text), GetParam().hz) << GetParam().text;
}

// Up to three decimals are taken and count by place: "2995.2" is 2995 * 1000000 + 200 * 1000 =
// 2995200000, and "0.001" is 1000. A fourth decimal is refused rather than rounded, and a number
// needs digits on both sides of its point. "99999999999" would be about 1e17 Hz, which still fits
// 64 bits, so its refusal comes from a limit on the rate and not from overflow.
INSTANTIATE_TEST_SUITE_P(
    Rates, MhzTest,
    testing::Values(
        // 2445.406 * 1e6 in double is 2445405999.9999995: truncation would lose a hertz.
        MhzCase{"2445.406", 2445406000}, MhzCase{"2445.434", 2445434000},
        MhzCase{"2995.2", 2995200000}, MhzCase{"3000", 3000000000}, MhzCase{"0.001", 1000},
        MhzCase{"1.050", 1050000}, MhzCase{"2445.4065", std::nullopt},
        MhzCase{"2445.", std::nullopt}, MhzCase{".5", std::nullopt}, MhzCase{"", std::nullopt},
        MhzCase{"-2445.406", std::nullopt}, MhzCase{"2445.-1", std::nullopt},
        MhzCase{"24x5", std::nullopt}, MhzCase{"99999999999", std::nullopt}));

// A whole log as one string, which may hold several lines, and the one rate that must come out of
// it.
struct LogCase {
    // Becomes part of the test's name, so it may hold only letters and digits and must differ from
    // the others in its list.
    const char *name;
    const char *log;
    std::optional<std::int64_t> hz;
};

// GoogleTest shows a case by its name in the test list.
void PrintTo(const LogCase &c, std::ostream *os) // NOLINT(readability-identifier-naming)
{
    *os << c.name;
}

class KernelLogTest : public testing::TestWithParam<LogCase> {};

TEST_P(KernelLogTest, FindsTheCounterRate)
{
    // Works on a string alone, with no file involved; readKmsg() and the choice of where to stop
    // reading have tests of their own below.
    EXPECT_EQ(rtsurvey::tscHzFromKernelLog(GetParam().log), GetParam().hz);
}

// A Refined line beats a Detected one whichever comes first: both orders give 2995212000 and not
// 2995200000. Among Detected lines the last one counts, here 2000 MHz over 1000. The prefix may be
// that of a /dev/kmsg record or of a syslog line. The number and its MHz must stand on the same
// line, and a garbled number gives no rate at all instead of the digits that can be read.
INSTANTIATE_TEST_SUITE_P(
    Logs, KernelLogTest,
    testing::Values(
        LogCase{"KmsgDetected", "6,17,69,-;tsc: Detected 2445.434 MHz processor\n", 2445434000},
        LogCase{"SyslogDetected", "<6>[    0.000069] tsc: Detected 2445.434 MHz processor\n",
                2445434000},
        LogCase{"RefinedAfterDetected",
                "6,1,0,-;tsc: Detected 2995.200 MHz processor\n"
                "6,2,9,-;tsc: Refined TSC clocksource calibration: 2995.212 MHz\n"
                "6,3,9,-;clocksource: Switched to clocksource tsc\n",
                2995212000},
        LogCase{"RefinedBeforeDetected",
                "6,2,9,-;tsc: Refined TSC clocksource calibration: 2995.212 MHz\n"
                "6,1,0,-;tsc: Detected 2995.200 MHz processor",
                2995212000},
        LogCase{"LastDetectedCounts",
                "tsc: Detected 1000.000 MHz processor\ntsc: Detected 2000.000 MHz processor\n",
                2000000000},
        LogCase{"OtherTscLinesAround",
                "6,5,1,-;clocksource: tsc: mask: 0xffffffffffffffff max_cycles: 0x398caf77d7a\n"
                "6,6,1,-;tsc: Detected 1996.250 MHz processor\n"
                "6,7,2,-;clocksource: tsc: Switched to clocksource tsc\n",
                1996250000},
        LogCase{"NoRate", "6,3,9,-;clocksource: Switched to clocksource tsc\n", std::nullopt},
        LogCase{"UnitOnTheNextLine", "6,1,0,-;tsc: Detected 2445.434\n MHz processor\n",
                std::nullopt},
        LogCase{"GarbledRate", "6,1,0,-;tsc: Detected 2x45.434 MHz processor\n", std::nullopt},
        LogCase{"NoUnit", "6,1,0,-;tsc: Detected 2445.434\n", std::nullopt},
        LogCase{"Empty", "", std::nullopt}),
    [](const auto &each) { return std::string(each.param.name); });

TEST(KmsgTest, ReadsAPlainFileAndRefusesWhatCannotBeRead)
{
    using rtsurvey::SettledBy;
    // The fixture's "Detected" line is its 18th record of 20.
    for (const auto &[settled, records] :
         {std::pair{SettledBy::Refined, 20}, std::pair{SettledBy::DetectedOrRefined, 18}}) {
        // Refined reads on to the end here and returns all 20 records, while DetectedOrRefined
        // stops after the 18th. Both hold the same Detected line, so the rate is the same.
        const auto log = rtsurvey::readKmsg(kFixtures / "kvm/dev/kmsg", settled);
        ASSERT_TRUE(log.has_value());
        // Each record ends in one newline, so the count of newlines is the count of records. The
        // record that settles the rate is part of the text returned; without it there would be no
        // rate to find.
        EXPECT_EQ(std::count(log->begin(), log->end(), '\n'), records);
        EXPECT_EQ(rtsurvey::tscHzFromKernelLog(*log), 2445434000);
    }

    const TempTree tree;
    // The tree is still empty, so not even the dev folder exists at this point.
    EXPECT_EQ(rtsurvey::readKmsg(tree.at("/dev/kmsg"), SettledBy::Refined),
              std::nullopt); // absent
    // Opening a folder for reading succeeds on Linux and only the read fails, so this covers a
    // failure later than the missing file above. It must give nullopt and not an empty log.
    fs::create_directories(tree.at("/dev/kmsg"));
    EXPECT_EQ(rtsurvey::readKmsg(tree.at("/dev/kmsg"), SettledBy::Refined),
              std::nullopt); // a folder
}

// One machine reduced to the three files that decide how far the log is read, and the rate that
// shows where the reading ended.
struct SettlingCase {
    const char *name;
    const char *flags;   // the first CPU's flags in /proc/cpuinfo; nullptr: no file
    const char *cmdline; // nullptr: no /proc/cmdline
    // Stored as a plain file at /dev/kmsg in the scratch tree, one record to a line.
    const char *log;
    // Not optional, because each case has a rate to find; what differs is which of the log's lines
    // it comes from.
    std::int64_t hz;
};

// GoogleTest finds a printer by its name and by the namespace of the type it prints, so PrintTo
// must keep this name and stay in the namespace of the struct. Without it a failing case would be
// shown as raw bytes.
void PrintTo(const SettlingCase &c, std::ostream *os) // NOLINT(readability-identifier-naming)
{
    *os << c.name;
}

class SettlingLineTest : public testing::TestWithParam<SettlingCase> {};

// The log is read up to the line that settles the rate, and no further: two
// "Detected" lines (which no kernel prints) show where the reading stopped.
TEST_P(SettlingLineTest, EndsTheReadingOfTheLog)
{
    const SettlingCase &c = GetParam();
    const TempTree tree;
    // A null leaves the file out altogether, which is a different case from a file without the
    // flag.
    if (c.flags != nullptr) {
        // Builds a single CPU record in the layout of /proc/cpuinfo, tabs before the colon and a
        // blank line at the end.
        tree.write("/proc/cpuinfo", std::string("processor\t: 0\nflags\t\t: ") + c.flags + "\n\n");
    }
    if (c.cmdline != nullptr) {
        tree.write("/proc/cmdline", std::string(c.cmdline) + "\n");
    }
    tree.write("/dev/kmsg", c.log);
    // at() throws when the item is missing, so the test fails instead of comparing with an entry
    // it has just created.
    const auto item = rtsurvey::readContext(tree.root()).at("kernel_tsc_hz");
    EXPECT_EQ(item.value, c.hz);
    // Shows that the rate was taken from the log of this tree and not from another of the item's
    // places.
    EXPECT_EQ(item.source, "/dev/kmsg");
}

// As the last Detected line counts, the result tells where the reading ended: 1000000000 when it
// stopped at the first record, 2000000000 when it went on to the third.
constexpr const char *kTwoDetected = "6,1,0,-;tsc: Detected 1000.000 MHz processor\n"
                                     "6,2,5,-;clocksource: Switched to clocksource tsc-early\n"
                                     "6,3,9,-;tsc: Detected 2000.000 MHz processor\n";
// 1500000000 shows two things at once: the reader did not stop at the first Detected line, and the
// later 2000 MHz line did not replace the refined rate.
constexpr const char *kRefinedBetween = "6,1,0,-;tsc: Detected 1000.000 MHz processor\n"
                                        "6,2,5,-;tsc: Refined TSC clocksource calibration: "
                                        "1500.000 MHz\n"
                                        "6,3,9,-;tsc: Detected 2000.000 MHz processor\n";

// A Detected line ends the reading only when the CPU has tsc_known_freq and the command line can
// be read and does not hold tsc=recalibrate. If either file is missing the reader goes on, so a
// doubt costs a longer read and not a wrong rate. Another option such as tsc=reliable changes
// nothing. A Refined line ends the reading in either mode, as the last case shows with 1500 MHz
// ahead of a Detected 1000.
INSTANTIATE_TEST_SUITE_P(
    Kernels, SettlingLineTest,
    testing::Values(SettlingCase{"KnownRateStopsAtDetected", "fpu tsc tsc_known_freq", "ro quiet",
                                 kTwoDetected, 1000000000},
                    SettlingCase{"KnownRateToldToRecalibrate", "fpu tsc tsc_known_freq",
                                 "ro tsc=recalibrate quiet", kTwoDetected, 2000000000},
                    SettlingCase{"OtherTscOptionsDoNotRecalibrate", "fpu tsc tsc_known_freq",
                                 "ro tsc=reliable", kTwoDetected, 1000000000},
                    SettlingCase{"RateNotKnownReadsOn", "fpu tsc constant_tsc", "ro quiet",
                                 kTwoDetected, 2000000000},
                    SettlingCase{"NoFlagsReadOn", nullptr, "ro quiet", kTwoDetected, 2000000000},
                    SettlingCase{"NoCommandLineReadsOn", "fpu tsc tsc_known_freq", nullptr,
                                 kTwoDetected, 2000000000},
                    SettlingCase{"RefinedStopsIt", "fpu tsc", "ro quiet", kRefinedBetween,
                                 1500000000},
                    SettlingCase{"RefinedBeforeAKnownRatesDetected", "fpu tsc tsc_known_freq", "ro",
                                 "6,1,0,-;tsc: Refined TSC clocksource calibration: 1500.000 MHz\n"
                                 "6,2,5,-;tsc: Detected 1000.000 MHz processor\n",
                                 1500000000}),
    [](const auto &each) { return std::string(each.param.name); });

// ---------------------------------------------------------------- fixture trees

// Every item of the PREEMPT_RT machine, exactly.
const json kRtItems = json::parse(R"json({
  "host": ["rt-box", "/proc/sys/kernel/hostname"],
  "kernel_release": ["6.12.0-rt5", "/proc/sys/kernel/osrelease"],
  "kernel_version": ["#1 SMP PREEMPT_RT Thu Nov 12 10:00:00 UTC 2026", "/proc/sys/kernel/version"],
  "realtime": [1, "/sys/kernel/realtime"],
  "preemption": ["PREEMPT_RT", "/sys/kernel/realtime"],
  "cpu_model": ["Example 8-Core Processor @ 3.00GHz", "/proc/cpuinfo"],
  "cpu_flags": [{"constant_tsc": true, "nonstop_tsc": true, "tsc_known_freq": false,
                 "tsc_reliable": true, "hypervisor": false}, "/proc/cpuinfo"],
  "cpus_online": [[0, 1, 2, 3, 4, 5, 6, 7], "/sys/devices/system/cpu/online"],
  "isolated_cpus": [[2, 3, 6, 7], "/sys/devices/system/cpu/isolated"],
  "nohz_full_cpus": [[2, 3, 6, 7], "/sys/devices/system/cpu/nohz_full"],
  "kernel_cmdline": [{"isolcpus": "managed_irq,domain,2-3,6-7", "nohz_full": "2-3,6-7",
                      "rcu_nocbs": "2-3,6-7", "irqaffinity": "0-1,4-5", "idle": null,
                      "max_cstate": "1"}, "/proc/cmdline"],
  "smt_control": ["off", "/sys/devices/system/cpu/smt/control"],
  "smt_active": [false, "/sys/devices/system/cpu/smt/active"],
  "cpufreq_governors": [{"performance": 8},
                        "/sys/devices/system/cpu/cpu*/cpufreq/scaling_governor"],
  "cpuidle_driver": ["intel_idle", "/sys/devices/system/cpu/cpuidle/current_driver"],
  "cpuidle_governor": ["menu", "/sys/devices/system/cpu/cpuidle/current_governor_ro"],
  "cpuidle_states": [[{"name": "POLL", "disabled": false, "latency_us": 0},
                      {"name": "C1", "disabled": false, "latency_us": 2},
                      {"name": "C6", "disabled": true, "latency_us": 170}],
                     "/sys/devices/system/cpu/cpu0/cpuidle"],
  "clocksource_current": ["tsc",
                          "/sys/devices/system/clocksource/clocksource0/current_clocksource"],
  "clocksource_available": [["tsc", "hpet", "acpi_pm"],
                            "/sys/devices/system/clocksource/clocksource0/available_clocksource"],
  "sched_rt_runtime_us": [-1, "/proc/sys/kernel/sched_rt_runtime_us"],
  "sched_rt_period_us": [1000000, "/proc/sys/kernel/sched_rt_period_us"],
  "transparent_hugepage": ["never", "/sys/kernel/mm/transparent_hugepage/enabled"],
  "lockup_watchdog": [0, "/proc/sys/kernel/watchdog"],
  "rlimit_rtprio": [null, "getrlimit(RLIMIT_RTPRIO)"],
  "dmesg_restrict": [null, "/proc/sys/kernel/dmesg_restrict"],
  "kernel_tsc_hz": [2995212000, "/dev/kmsg"]
})json");

// The desktop machine differs in almost every item.
const json kDesktopItems = json::parse(R"json({
  "host": ["desk", "/proc/sys/kernel/hostname"],
  "kernel_release": ["6.8.0-45-generic", "/proc/sys/kernel/osrelease"],
  "kernel_version": ["#45 SMP PREEMPT Mon Oct  5 09:00:00 UTC 2026", "/proc/sys/kernel/version"],
  "realtime": [null, "/sys/kernel/realtime"],
  "preemption": ["PREEMPT", "/proc/sys/kernel/version"],
  "cpu_model": ["Example 4-Core Processor", "/proc/cpuinfo"],
  "cpu_flags": [{"constant_tsc": true, "nonstop_tsc": false, "tsc_known_freq": false,
                 "tsc_reliable": false, "hypervisor": false}, "/proc/cpuinfo"],
  "cpus_online": [[0, 1, 2, 3], "/sys/devices/system/cpu/online"],
  "isolated_cpus": [[], "/sys/devices/system/cpu/isolated"],
  "nohz_full_cpus": [null, "/sys/devices/system/cpu/nohz_full"],
  "kernel_cmdline": [{"isolcpus": null, "nohz_full": null, "rcu_nocbs": null,
                      "irqaffinity": null, "idle": null, "max_cstate": null}, "/proc/cmdline"],
  "smt_control": ["on", "/sys/devices/system/cpu/smt/control"],
  "smt_active": [true, "/sys/devices/system/cpu/smt/active"],
  "cpufreq_governors": [{"performance": 1, "powersave": 2, "schedutil": 1},
                        "/sys/devices/system/cpu/cpu*/cpufreq/scaling_governor"],
  "cpuidle_driver": ["intel_idle", "/sys/devices/system/cpu/cpuidle/current_driver"],
  "cpuidle_governor": ["menu", "/sys/devices/system/cpu/cpuidle/current_governor"],
  "cpuidle_states": [[{"name": "POLL", "disabled": false, "latency_us": 0},
                      {"name": "C1", "disabled": false, "latency_us": 10},
                      {"name": "C1E", "disabled": false, "latency_us": 40},
                      {"name": "C6", "disabled": false, "latency_us": 90}],
                     "/sys/devices/system/cpu/cpu0/cpuidle"],
  "clocksource_current": ["hpet",
                          "/sys/devices/system/clocksource/clocksource0/current_clocksource"],
  "clocksource_available": [["hpet", "acpi_pm"],
                            "/sys/devices/system/clocksource/clocksource0/available_clocksource"],
  "sched_rt_runtime_us": [950000, "/proc/sys/kernel/sched_rt_runtime_us"],
  "sched_rt_period_us": [1000000, "/proc/sys/kernel/sched_rt_period_us"],
  "transparent_hugepage": ["always", "/sys/kernel/mm/transparent_hugepage/enabled"],
  "lockup_watchdog": [1, "/proc/sys/kernel/watchdog"],
  "rlimit_rtprio": [null, "getrlimit(RLIMIT_RTPRIO)"],
  "dmesg_restrict": [null, "/proc/sys/kernel/dmesg_restrict"],
  "kernel_tsc_hz": [2400000000, "/sys/devices/system/cpu/cpu0/tsc_freq_khz"]
})json");

// This kind of KVM guest, from its real files: no cpufreq, haltpoll idle.
const json kKvmItems = json::parse(R"json({
  "host": ["vm", "/proc/sys/kernel/hostname"],
  "kernel_release": ["6.18.44-fc-v3296", "/proc/sys/kernel/osrelease"],
  "kernel_version": ["#1 SMP PREEMPT_DYNAMIC @0", "/proc/sys/kernel/version"],
  "realtime": [null, "/sys/kernel/realtime"],
  "preemption": ["PREEMPT_DYNAMIC", "/proc/sys/kernel/version"],
  "cpu_model": ["AMD EPYC", "/proc/cpuinfo"],
  "cpu_flags": [{"constant_tsc": true, "nonstop_tsc": true, "tsc_known_freq": true,
                 "tsc_reliable": false, "hypervisor": true}, "/proc/cpuinfo"],
  "cpus_online": [[0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15],
                  "/sys/devices/system/cpu/online"],
  "isolated_cpus": [[], "/sys/devices/system/cpu/isolated"],
  "nohz_full_cpus": [null, "/sys/devices/system/cpu/nohz_full"],
  "kernel_cmdline": [{"isolcpus": null, "nohz_full": null, "rcu_nocbs": null,
                      "irqaffinity": null, "idle": null, "max_cstate": null}, "/proc/cmdline"],
  "smt_control": ["notsupported", "/sys/devices/system/cpu/smt/control"],
  "smt_active": [false, "/sys/devices/system/cpu/smt/active"],
  "cpufreq_governors": [null, "/sys/devices/system/cpu/cpu*/cpufreq/scaling_governor"],
  "cpuidle_driver": ["haltpoll", "/sys/devices/system/cpu/cpuidle/current_driver"],
  "cpuidle_governor": ["haltpoll", "/sys/devices/system/cpu/cpuidle/current_governor_ro"],
  "cpuidle_states": [[{"name": "POLL", "disabled": false, "latency_us": 0},
                      {"name": "haltpoll idle", "disabled": false, "latency_us": 1}],
                     "/sys/devices/system/cpu/cpu0/cpuidle"],
  "clocksource_current": ["tsc",
                          "/sys/devices/system/clocksource/clocksource0/current_clocksource"],
  "clocksource_available": [["tsc", "kvm-clock"],
                            "/sys/devices/system/clocksource/clocksource0/available_clocksource"],
  "sched_rt_runtime_us": [950000, "/proc/sys/kernel/sched_rt_runtime_us"],
  "sched_rt_period_us": [1000000, "/proc/sys/kernel/sched_rt_period_us"],
  "transparent_hugepage": ["madvise", "/sys/kernel/mm/transparent_hugepage/enabled"],
  "lockup_watchdog": [1, "/proc/sys/kernel/watchdog"],
  "rlimit_rtprio": [null, "getrlimit(RLIMIT_RTPRIO)"],
  "dmesg_restrict": [null, "/proc/sys/kernel/dmesg_restrict"],
  "kernel_tsc_hz": [2445434000, "/dev/kmsg"]
})json");

// One fixture tree together with what the survey itself would add to its context, and the warnings
// due for that combination. The same cases feed three tests: reading, warning and reading back
// from a survey file.
struct TreeCase {
    // Both the name of the fixture's folder and the start of the test's name.
    const char *name;
    // Points to a table shared by all cases of a tree; the two items added below are not in it.
    const json *items;
    // Null and "absent" mean different things: null is a survey known to run without a pinned CPU
    // and gives not-pinned, while "absent" leaves the item out and gives no warning.
    json pinnedCpu;          // added as the survey adds it; absent when "absent"
    json schedFifoPermitted; // likewise
    json warnings;           // [[id, evidence source, evidence value]]
};

// GoogleTest shows a case by its name in the test list.
void PrintTo(const TreeCase &c, std::ostream *os) // NOLINT(readability-identifier-naming)
{
    *os << c.name;
}

class FixtureTreeTest : public testing::TestWithParam<TreeCase> {
protected:
    // Reads the tree afresh on each call and then adds the two items readContext() does not give,
    // each under the source a survey names for it.
    Context context() const
    {
        Context result = rtsurvey::readContext(kFixtures / GetParam().name);
        // Compares with the marker string, so a null still goes through and is stored as a value.
        if (GetParam().pinnedCpu != "absent") {
            result[std::string(rtsurvey::item::kPinnedCpu)] = {GetParam().pinnedCpu, "--cpu"};
        }
        if (GetParam().schedFifoPermitted != "absent") {
            result[std::string(rtsurvey::item::kSchedFifoPermitted)] = {
                GetParam().schedFifoPermitted, "fifoprobe"};
        }
        return result;
    }
};

TEST_P(FixtureTreeTest, ReadsEveryItemWithItsSource)
{
    // Compares whole tables, so an item too many or too few fails just as a wrong value does. The
    // reading is done without the added items. rlimit_rtprio is null in each tree because a limit
    // belongs to a process and cannot come from files.
    EXPECT_EQ(asTable(rtsurvey::readContext(kFixtures / GetParam().name)), *GetParam().items);
}

TEST_P(FixtureTreeTest, WarnsInOrderWithEvidence)
{
    // The comparison below includes the order of the warnings, so moving a check within
    // assessContext() changes these expectations.
    const auto warnings = rtsurvey::assessContext(context());
    EXPECT_EQ(asTable(warnings), GetParam().warnings);
    for (const auto &warning : warnings) {
        EXPECT_FALSE(warning.message.empty()) << warning.id;
        // A message has to stay on one line, even where it quotes values read from files.
        EXPECT_EQ(warning.message.find('\n'), std::string::npos) << warning.message;
    }
}

const std::string kIdle = "/sys/devices/system/cpu/cpu0/cpuidle";

// The rt folder comes three times, so the index is added to make the names unique: rt0, rt1, rt2,
// desktop3, kvm4. CPU 1 is outside the isolated 2, 3, 6, 7 and so earns pinned-cpu-not-isolated,
// while 3 does not. For deep-idle-states POLL does not count, but "haltpoll idle" does with a
// latency of only 1 us.
INSTANTIATE_TEST_SUITE_P(
    Trees, FixtureTreeTest,
    testing::Values(
        // Everything set up for real-time work: not one warning.
        TreeCase{"rt", &kRtItems, 3, true, json::array()},
        TreeCase{"rt", &kRtItems, "absent", "absent", json::array()},
        TreeCase{"rt", &kRtItems, 1, true, json::parse(R"([["pinned-cpu-not-isolated",
                     "/sys/devices/system/cpu/isolated", [2, 3, 6, 7]]])")},
        TreeCase{"desktop", &kDesktopItems, nullptr, false, json::parse(R"([
            ["not-preempt-rt", "/proc/sys/kernel/version", "PREEMPT"],
            ["rt-throttling", "/proc/sys/kernel/sched_rt_runtime_us", 950000],
            ["governor-not-performance", "/sys/devices/system/cpu/cpu*/cpufreq/scaling_governor",
             {"performance": 1, "powersave": 2, "schedutil": 1}],
            ["smt-active", "/sys/devices/system/cpu/smt/active", true],
            ["no-isolated-cpus", "/sys/devices/system/cpu/isolated", []],
            ["not-pinned", "--cpu", null],
            ["clocksource-not-tsc",
             "/sys/devices/system/clocksource/clocksource0/current_clocksource", "hpet"],
            ["tsc-not-invariant", "/proc/cpuinfo", {"constant_tsc": true, "nonstop_tsc": false}],
            ["deep-idle-states", "/sys/devices/system/cpu/cpu0/cpuidle", ["C1", "C1E", "C6"]],
            ["thp-always", "/sys/kernel/mm/transparent_hugepage/enabled", "always"],
            ["sched-fifo-not-permitted", "fifoprobe", false]])")},
        TreeCase{"kvm", &kKvmItems, nullptr, true, json::parse(R"([
            ["not-preempt-rt", "/proc/sys/kernel/version", "PREEMPT_DYNAMIC"],
            ["rt-throttling", "/proc/sys/kernel/sched_rt_runtime_us", 950000],
            ["governor-unknown", "/sys/devices/system/cpu/cpu*/cpufreq/scaling_governor", null],
            ["hypervisor", "/proc/cpuinfo", {"hypervisor": true}],
            ["no-isolated-cpus", "/sys/devices/system/cpu/isolated", []],
            ["not-pinned", "--cpu", null],
            ["deep-idle-states", "/sys/devices/system/cpu/cpu0/cpuidle", ["haltpoll idle"]]])")}),
    [](const auto &each) { return std::string(each.param.name) + std::to_string(each.index); });

TEST(ContextMessagesTest, SayWhatWasFound)
{
    // The survey's own items are not added here, as the four messages looked at need only what the
    // tree holds.
    const auto warnings = rtsurvey::assessContext(rtsurvey::readContext(kFixtures / "desktop"));
    // Gives an empty string when no warning has the id. Nothing can be found in that, so a warning
    // that is missing altogether fails the check too.
    const auto message = [&warnings](const std::string &id) {
        for (const auto &warning : warnings) {
            if (warning.id == id) {
                return warning.message;
            }
        }
        return std::string();
    };
    // The desktop has one CPU on performance, two on powersave and one on schedutil: 2 + 1 = 3
    // that differ, of 4 in all.
    EXPECT_NE(message("governor-not-performance").find("3 of 4 CPUs"), std::string::npos);
    // Both numbers must appear, the budget and the period, as neither means much without the
    // other.
    EXPECT_NE(message("rt-throttling").find("950000 us of every 1000000 us"), std::string::npos);
    EXPECT_NE(message("clocksource-not-tsc").find("hpet"), std::string::npos);
    EXPECT_NE(message("not-preempt-rt").find("PREEMPT"), std::string::npos);
}

// The survey-file reader takes every context and warning the unit gives back as it was.
TEST_P(FixtureTreeTest, IsReadBackBySurveyFiles)
{
    // Only the fields a survey file needs around its context are filled in; no program is run and
    // no measurement is made.
    rtsurvey::Survey written;
    written.toolVersion = "0.2.0";
    written.commandLine = {"rtsurvey"};
    written.started = "2026-12-18T15:30:54Z";
    written.finished = "2026-12-18T15:31:54Z";
    // Includes the pinned CPU and the permission for SCHED_FIFO where the case has them, so the
    // null, "absent" and plain values each go through the file format.
    written.context = this->context();
    // Assessed from the very context that is written, so the two agree as they would in a real
    // survey.
    written.warnings = rtsurvey::assessContext(written.context);
    const auto survey = rtsurvey::surveyFromJson(rtsurvey::toJson(written), "fixture.json");
    // Value and source are compared for each item, which catches a null that was dropped or a
    // number that came back as text.
    EXPECT_EQ(asTable(survey.context), asTable(written.context));
    EXPECT_EQ(asTable(survey.warnings), asTable(written.warnings));
}

// ---------------------------------------------------------------- one item changed

struct ChangeCase {
    const char *name;
    // The item's key in the context; it need not be there already.
    const char *item;
    json value;
    // In the order in which they must be given; an empty list says that the change must not cause
    // a warning.
    std::vector<std::string> ids; // the warnings of the clean machine with that change
};

// GoogleTest shows a case by its name in the test list.
void PrintTo(const ChangeCase &c, std::ostream *os) // NOLINT(readability-identifier-naming)
{
    *os << c.name;
}

// The text of a /proc/cpuinfo and the two items that must come out of it.
struct CpuinfoCase {
    const char *name;
    // A std::string and not a pointer, because some cases join in thousands of filler characters.
    std::string cpuinfo;
    json model;
    json flags;
};

void PrintTo(const CpuinfoCase &c, std::ostream *os) // NOLINT(readability-identifier-naming)
{
    *os << c.name;
}

class CpuinfoTest : public testing::TestWithParam<CpuinfoCase> {};

// Only the first CPU's record is read where it holds both fields; the items are
// the same as from the whole file.
TEST_P(CpuinfoTest, TakesTheFirstOfEachField)
{
    const TempTree tree;
    tree.write("/proc/cpuinfo", GetParam().cpuinfo);
    // The tree holds nothing but cpuinfo. The other items come out null, which does not disturb
    // the two looked at here.
    const Context context = rtsurvey::readContext(tree.root());
    EXPECT_EQ(context.at("cpu_model").value, GetParam().model);
    EXPECT_EQ(context.at("cpu_flags").value, GetParam().flags);
}

// What a flags line of "constant_tsc hypervisor" gives. All five members are spelled out because
// the item names each flag it looks for, with false for one that is not in the line.
const json kGuestFlags = {{"constant_tsc", true},
                          {"nonstop_tsc", false},
                          {"tsc_known_freq", false},
                          {"tsc_reliable", false},
                          {"hypervisor", true}};
// What a flags line of only "nonstop_tsc" gives; it differs from the table above in three members,
// so the test sees at once which record the flags came from.
const json kBareFlags = {{"constant_tsc", false},
                         {"nonstop_tsc", true},
                         {"tsc_known_freq", false},
                         {"tsc_reliable", false},
                         {"hypervisor", false}};

// Each field is taken from the first record that has it. In TwoRecords both come from CPU 0, so
// the nonstop_tsc of CPU 1 must not show. In FlagsOnlyInTheSecond the model is A of CPU 0 while
// the flags are those of CPU 1, so a reader may not stop at the first blank line unless it has
// both fields. The fillers of 5000 and 9000 characters push fields out of reach of a single small
// read.
INSTANTIATE_TEST_SUITE_P(
    Context, CpuinfoTest,
    testing::Values(
        CpuinfoCase{"TwoRecords",
                    "processor\t: 0\nmodel name\t: A\nflags\t\t: constant_tsc hypervisor\n\n"
                    "processor\t: 1\nmodel name\t: B\nflags\t\t: nonstop_tsc\n\n",
                    "A", kGuestFlags},
        CpuinfoCase{"FlagsOnlyInTheSecond",
                    // The second record's flags come after the first read of the file.
                    "processor\t: 0\nmodel name\t: A\n\nprocessor\t: 1\n" + std::string(5000, 'x') +
                        "\nmodel name\t: B\nflags\t\t: nonstop_tsc\n\n",
                    "A", kBareFlags},
        CpuinfoCase{"NoBlankLineAtTheEnd",
                    "processor\t: 0\nmodel name\t: A\nflags\t\t: constant_tsc hypervisor\n", "A",
                    kGuestFlags},
        CpuinfoCase{"LongFirstRecord",
                    "processor\t: 0\n" + std::string(9000, 'x') +
                        "\nmodel name\t: A\nflags\t\t: constant_tsc hypervisor\n\n"
                        "processor\t: 1\nmodel name\t: B\nflags\t\t: nonstop_tsc\n",
                    "A", kGuestFlags}),
    [](const testing::TestParamInfo<CpuinfoCase> &test) { return test.param.name; });

// On this machine, as the whole file gives them.
TEST(LiveContext, TakesTheCpuModelAsTheWholeCpuinfoGivesIt)
{
    // Parses the file a second time in the simplest way, so that the result does not rest on the
    // reader under test.
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    std::string model;
    while (std::getline(in, line)) {
        if (line.rfind("model name", 0) == 0) {
            // Skips the colon and the space after it: "model name\t: A" gives "A".
            model = line.substr(line.find(':') + 2);
            break;
        }
    }
    // Where cpuinfo has no such line, the test fails here with a clear cause instead of comparing
    // with an empty model.
    ASSERT_FALSE(model.empty());
    EXPECT_EQ(rtsurvey::readContext("/").at("cpu_model").value, model);
}

class OneChangeTest : public testing::TestWithParam<ChangeCase> {};

TEST_P(OneChangeTest, GivesItsWarningOnly)
{
    // Starts from the tree that gives no warnings.
    Context context = rtsurvey::readContext(kFixtures / "rt");
    // CPU 2 is one of the isolated ones, so the pin adds no warning. It is set before the change
    // below, so a case about pinned_cpu can still replace it.
    context[std::string(rtsurvey::item::kPinnedCpu)] = {2, "--cpu"};
    // Changes the value and leaves the source as it was. sched_fifo_permitted is not among the
    // items read, so there operator[] first creates the entry.
    context[GetParam().item].value = GetParam().value;
    EXPECT_EQ(idsOf(rtsurvey::assessContext(context)), GetParam().ids);
}

// The id is the same whichever item is unknown; the name of the item is in the evidence, which
// this test does not look at.
const std::vector<std::string> kUnknown = {"context-unknown"};

// The governor counts are held against the 8 online CPUs: 7 performance and 1 powersave is a wrong
// governor, but 6 performance alone leaves two CPUs without an answer and gives governor-unknown.
// Isolating nothing gives two warnings, as CPU 2 is then no longer isolated either. An unknown
// item brings a warning only when it could change the verdict: with max_cstate=1 the idle states
// do not matter, so their absence is not reported.
INSTANTIATE_TEST_SUITE_P(
    Changes, OneChangeTest,
    testing::Values(
        ChangeCase{"Dynamic", "preemption", "PREEMPT_DYNAMIC", {"not-preempt-rt"}},
        ChangeCase{"NoPreemption", "preemption", "none", {"not-preempt-rt"}},
        ChangeCase{"ThrottlingOn", "sched_rt_runtime_us", 950000, {"rt-throttling"}},
        // A budget as long as the period never throttles.
        ChangeCase{"BudgetIsPeriod", "sched_rt_runtime_us", 1000000, {}},
        ChangeCase{"OnePowersave",
                   "cpufreq_governors",
                   json{{"performance", 7}, {"powersave", 1}},
                   {"governor-not-performance"}},
        ChangeCase{"NoCpufreq", "cpufreq_governors", nullptr, {"governor-unknown"}},
        ChangeCase{"SomeCpusWithoutCpufreq",
                   "cpufreq_governors",
                   json{{"performance", 6}},
                   {"governor-unknown"}},
        ChangeCase{"Guest",
                   "cpu_flags",
                   json{{"constant_tsc", true}, {"nonstop_tsc", true}, {"hypervisor", true}},
                   {"hypervisor"}},
        ChangeCase{"NoConstantTsc",
                   "cpu_flags",
                   json{{"constant_tsc", false}, {"nonstop_tsc", true}, {"hypervisor", false}},
                   {"tsc-not-invariant"}},
        ChangeCase{"NoNonstopTsc",
                   "cpu_flags",
                   json{{"constant_tsc", true}, {"nonstop_tsc", false}, {"hypervisor", false}},
                   {"tsc-not-invariant"}},
        ChangeCase{"SmtOn", "smt_active", true, {"smt-active"}},
        ChangeCase{"NothingIsolated",
                   "isolated_cpus",
                   json::array(),
                   {"no-isolated-cpus", "pinned-cpu-not-isolated"}},
        ChangeCase{"PinnedElsewhere", "pinned_cpu", 0, {"pinned-cpu-not-isolated"}},
        ChangeCase{"NotPinned", "pinned_cpu", nullptr, {"not-pinned"}},
        ChangeCase{"Hpet", "clocksource_current", "hpet", {"clocksource-not-tsc"}},
        // Without the command line's max_cstate, C1 counts; with idle=poll it does not.
        ChangeCase{"NoCstateLimit",
                   "kernel_cmdline",
                   json{{"max_cstate", nullptr}, {"idle", nullptr}},
                   {"deep-idle-states"}},
        ChangeCase{
            "IdlePoll", "kernel_cmdline", json{{"max_cstate", nullptr}, {"idle", "poll"}}, {}},
        ChangeCase{"ThpAlways", "transparent_hugepage", "always", {"thp-always"}},
        ChangeCase{"FifoRefused", "sched_fifo_permitted", false, {"sched-fifo-not-permitted"}},
        // An unknown item is never an all-clear: it is named in context-unknown.
        ChangeCase{"UnknownPreemption", "preemption", nullptr, kUnknown},
        ChangeCase{"UnknownThrottling", "sched_rt_runtime_us", nullptr, kUnknown},
        ChangeCase{"UnknownFlags", "cpu_flags", nullptr, kUnknown},
        ChangeCase{"UnknownSmt", "smt_active", nullptr, kUnknown},
        ChangeCase{"UnknownIsolation", "isolated_cpus", nullptr, kUnknown},
        ChangeCase{"UnknownClocksource", "clocksource_current", nullptr, kUnknown},
        ChangeCase{"UnknownThp", "transparent_hugepage", nullptr, kUnknown},
        ChangeCase{"UnknownCmdline", "kernel_cmdline", nullptr, kUnknown},
        ChangeCase{"UnknownIdleStates", "cpuidle_states", nullptr, {}}, // max_cstate=1 decides
        ChangeCase{"UnknownOnline", "cpus_online", nullptr, {}}),
    [](const auto &each) { return std::string(each.param.name); });

TEST(UnknownItemsTest, NoCpuidleDriverMeansTheDefaultIdle)
{
    Context context = rtsurvey::readContext(kFixtures / "rt");
    // The limit has to go first: while max_cstate=1 stands, it settles the question and the states
    // are not looked at.
    context["kernel_cmdline"].value["max_cstate"] = nullptr;
    context["cpuidle_states"].value = nullptr;
    // The string "none" is a known answer, that the kernel has no cpuidle driver, so the missing
    // list of states is nothing to warn about.
    context["cpuidle_driver"].value = "none";
    EXPECT_EQ(idsOf(rtsurvey::assessContext(context)), std::vector<std::string>{});
    // Now the driver is unknown too, so the missing states can no longer be explained, and the
    // warning names cpuidle_states.
    context["cpuidle_driver"].value = nullptr;
    EXPECT_EQ(asTable(rtsurvey::assessContext(context)),
              json::parse(R"([["context-unknown", "/sys/devices/system/cpu/cpu0/cpuidle",
                               ["cpuidle_states"]]])"));
}

TEST(IdleStatesTest, DisabledStatesDoNotCount)
{
    Context context = rtsurvey::readContext(kFixtures / "rt");
    // With the limit gone the states decide. C6 is already disabled in this tree and POLL does not
    // count, so C1 alone is left.
    context["kernel_cmdline"].value["max_cstate"] = nullptr;
    EXPECT_EQ(asTable(rtsurvey::assessContext(context)),
              json::parse(R"([["deep-idle-states", "/sys/devices/system/cpu/cpu0/cpuidle",
                               ["C1"]]])"));
    // Index 1 is C1, after POLL at 0. Disabling it leaves no state that counts, and the list of
    // warnings must be empty rather than hold a warning with no states.
    context["cpuidle_states"].value[1]["disabled"] = true;
    EXPECT_EQ(asTable(rtsurvey::assessContext(context)), json::array());
}

// ---------------------------------------------------------------- version and command line

struct PreemptionCase {
    const char *version;  // nullptr: no file
    const char *realtime; // nullptr: no file
    // Null is for a model that cannot be known; a kernel known to have no preemption gives the
    // string "none".
    json model;
    // The file that decided. Where neither did, it is the version file.
    const char *source;
};

// GoogleTest shows a case by its text, quoted and escaped, in the test list.
void PrintTo(const PreemptionCase &c, std::ostream *os) // NOLINT(readability-identifier-naming)
{
    *os << ::testing::PrintToString(std::string(c.version == nullptr ? "(none)" : c.version));
}

class PreemptionTest : public testing::TestWithParam<PreemptionCase> {};

TEST_P(PreemptionTest, TakesTheModelFromTheVersionOrTheRealtimeFile)
{
    // A new tree for each case, so a file left out by one case cannot be there from another.
    const TempTree tree;
    if (GetParam().version != nullptr) {
        tree.write("/proc/sys/kernel/version", GetParam().version);
    }
    if (GetParam().realtime != nullptr) {
        tree.write("/sys/kernel/realtime", GetParam().realtime);
    }
    // Value and source are taken from the same reading, as the source depends on which file gave
    // the value.
    const auto item = rtsurvey::readContext(tree.root()).at("preemption");
    EXPECT_EQ(item.value, GetParam().model);
    EXPECT_EQ(item.source, GetParam().source);
}

const char *const kVersion = "/proc/sys/kernel/version";
const char *const kRealtime = "/sys/kernel/realtime";

// A realtime file holding 1 overrides the version string, while 0 decides nothing and leaves it to
// the version. PREEMPT_RT wins when it stands next to PREEMPT_DYNAMIC, and the spelling "PREEMPT
// RT" in two words counts as the same. Words are matched whole, so PREEMPTIBLE gives "none". With
// only a realtime file of 0 the model is null, since not being real-time does not say which of the
// others it is.
INSTANTIATE_TEST_SUITE_P(
    Versions, PreemptionTest,
    testing::Values(
        PreemptionCase{"#1 SMP PREEMPT_RT Thu Nov 12 10:00:00 UTC 2026\n", nullptr, "PREEMPT_RT",
                       kVersion},
        PreemptionCase{"#1 SMP PREEMPT RT Fri Mar 1 2019\n", nullptr, "PREEMPT_RT", kVersion},
        PreemptionCase{"#1 SMP PREEMPT_DYNAMIC @0\n", nullptr, "PREEMPT_DYNAMIC", kVersion},
        PreemptionCase{"#1 SMP PREEMPT_DYNAMIC PREEMPT_RT Mon\n", nullptr, "PREEMPT_RT", kVersion},
        PreemptionCase{"#3 SMP PREEMPT Tue Jan 5 2021\n", nullptr, "PREEMPT", kVersion},
        PreemptionCase{"#3 SMP Tue Jan 5 2021\n", nullptr, "none", kVersion},
        // A word merely starting with PREEMPT is not the model.
        PreemptionCase{"#3 SMP PREEMPTIBLE Tue\n", nullptr, "none", kVersion},
        PreemptionCase{"#1 SMP PREEMPT_DYNAMIC @0\n", "1\n", "PREEMPT_RT", kRealtime},
        PreemptionCase{"#1 SMP PREEMPT_DYNAMIC @0\n", "0\n", "PREEMPT_DYNAMIC", kVersion},
        PreemptionCase{nullptr, "1\n", "PREEMPT_RT", kRealtime},
        PreemptionCase{nullptr, "0\n", nullptr, kVersion}));

struct CmdlineCase {
    const char *name;
    const char *cmdline;
    // Values stay strings, so a max_cstate of 1 is "1" here and not a number.
    json settings; // the members that differ from null
};

// GoogleTest shows a case by its name in the test list.
void PrintTo(const CmdlineCase &c, std::ostream *os) // NOLINT(readability-identifier-naming)
{
    *os << c.name;
}

class CmdlineTest : public testing::TestWithParam<CmdlineCase> {};

TEST_P(CmdlineTest, ReadsTheSettings)
{
    const TempTree tree;
    tree.write("/proc/cmdline", GetParam().cmdline);
    // All six settings are present even when the command line has none of them: a readable line
    // without a setting gives null for that member, and not a null item.
    json expected = {{"isolcpus", nullptr},    {"nohz_full", nullptr}, {"rcu_nocbs", nullptr},
                     {"irqaffinity", nullptr}, {"idle", nullptr},      {"max_cstate", nullptr}};
    // Puts the case's members over the nulls, so each case also checks that the settings it does
    // not name were left alone.
    expected.update(GetParam().settings);
    EXPECT_EQ(rtsurvey::readContext(tree.root()).at("kernel_cmdline").value, expected);
}

// The last of a repeated setting counts, and quotes are taken off while the commas inside stay.
// Names must match whole: isolcpusx is not isolcpus, and nohz_full without a value stays null.
// intel_idle.max_cstate is preferred to processor.max_cstate even when it stands earlier, so "0"
// is expected there and not the later "1". What follows " -- " belongs to the init program and is
// not read as a setting.
INSTANTIATE_TEST_SUITE_P(
    Lines, CmdlineTest,
    testing::Values(CmdlineCase{"Nothing", "ro quiet\n", json::object()},
                    CmdlineCase{"LastCounts", "isolcpus=1 isolcpus=2-3\n", {{"isolcpus", "2-3"}}},
                    CmdlineCase{"Quoted",
                                "isolcpus=\"nohz,domain,1-3\" idle=poll",
                                {{"isolcpus", "nohz,domain,1-3"}, {"idle", "poll"}}},
                    CmdlineCase{"SimilarNames",
                                "isolcpusx=1 nohz=on rcu_nocb_poll nohz_full rcu_nocbs=4\n",
                                {{"rcu_nocbs", "4"}}},
                    CmdlineCase{
                        "ProcessorCstate", "processor.max_cstate=1\n", {{"max_cstate", "1"}}},
                    CmdlineCase{"IntelIdleFirst",
                                "intel_idle.max_cstate=0 processor.max_cstate=1\n",
                                {{"max_cstate", "0"}}},
                    CmdlineCase{"InitArguments",
                                "irqaffinity=0 -- nohz_full=1-3 irqaffinity=1\n",
                                {{"irqaffinity", "0"}}}),
    [](const auto &each) { return std::string(each.param.name); });

// ---------------------------------------------------------------- missing, unreadable

const std::vector<std::string> kFileItems = {"host",
                                             "kernel_release",
                                             "kernel_version",
                                             "realtime",
                                             "preemption",
                                             "cpu_model",
                                             "cpu_flags",
                                             "cpus_online",
                                             "isolated_cpus",
                                             "nohz_full_cpus",
                                             "kernel_cmdline",
                                             "smt_control",
                                             "smt_active",
                                             "cpufreq_governors",
                                             "cpuidle_driver",
                                             "cpuidle_governor",
                                             "cpuidle_states",
                                             "clocksource_current",
                                             "clocksource_available",
                                             "sched_rt_runtime_us",
                                             "sched_rt_period_us",
                                             "transparent_hugepage",
                                             "lockup_watchdog",
                                             "rlimit_rtprio",
                                             "dmesg_restrict",
                                             "kernel_tsc_hz"};

// Every item null, with the same sources as on a machine that has the files.
void expectAllNull(const Context &context)
{
    // Collected in the context's own order and compared below with the sorted list, so this also
    // relies on the context being ordered by name.
    std::vector<std::string> names;
    for (const auto &[name, entry] : context) {
        names.push_back(name);
        EXPECT_TRUE(entry.value.is_null()) << name << " = " << entry.value;
        // The check with contains() is needed because kRtItems is const, and looking up a key it
        // lacks is not allowed there. An unexpected item gets a null json, which no source equals,
        // so it fails.
        const json &expected = kRtItems.contains(name) ? kRtItems[name][1] : json();
        // These three can be read from more than one place, so the source seen on the rt machine
        // is not the one due when nothing is found. They are checked by name at the end.
        if (name != "preemption" && name != "kernel_tsc_hz" && name != "cpuidle_governor") {
            EXPECT_EQ(entry.source, expected) << name;
        }
    }
    // A copy, since kFileItems is const and is kept in an order meant for reading.
    auto sorted = kFileItems;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(names, sorted);
    EXPECT_EQ(context.at("preemption").source, "/proc/sys/kernel/version");
    EXPECT_EQ(context.at("kernel_tsc_hz").source, "/dev/kmsg");
    EXPECT_EQ(context.at("cpuidle_governor").source,
              "/sys/devices/system/cpu/cpuidle/current_governor");
}

// The sources joined by commas and the names in the evidence run in step: the first source belongs
// to preemption, the last to transparent_hugepage. The unknown governor has a warning of its own
// and is not repeated there. The command line is null too but is not named, while cpuidle_states
// is.
const json kAllUnknown = json::parse(R"([
    ["governor-unknown", "/sys/devices/system/cpu/cpu*/cpufreq/scaling_governor", null],
    ["context-unknown",
     "/proc/sys/kernel/version, /proc/sys/kernel/sched_rt_runtime_us, /sys/devices/system/cpu/smt/active, /sys/devices/system/cpu/isolated, /sys/devices/system/clocksource/clocksource0/current_clocksource, /proc/cpuinfo, /sys/devices/system/cpu/cpu0/cpuidle, /sys/kernel/mm/transparent_hugepage/enabled",
     ["preemption", "sched_rt_runtime_us", "smt_active", "isolated_cpus",
      "clocksource_current", "cpu_flags", "cpuidle_states", "transparent_hugepage"]]])");

TEST(MissingFilesTest, EveryItemNullAndNoAllClear)
{
    const TempTree tree;
    // The tree is an empty folder, so each lookup fails at its first missing parent. The reading
    // must still return normally, with all items in place.
    const Context context = rtsurvey::readContext(tree.root());
    expectAllNull(context);
    EXPECT_EQ(asTable(rtsurvey::assessContext(context)), kAllUnknown);
}

// The governors as the cpufreq folders are laid out: a CPU's cpufreq folder is a
// link to a policy folder in cpu/cpufreq, and a kernel without policy folders has
// the CPUs' own; each case is a list of folders made and files written.
struct GovernorLayout {
    std::string name;
    // Made empty, for folders whose mere presence is the case.
    std::vector<std::string> folders;
    // Live path to text; the folders above each file are made along with it.
    std::map<std::string, std::string> files;
    // The number of CPUs under each governor, or null when no CPU has one.
    json governors;
};

void PrintTo(const GovernorLayout &c, std::ostream *os) // NOLINT(readability-identifier-naming)
{
    *os << c.name;
}

class GovernorLayoutTest : public testing::TestWithParam<GovernorLayout> {};

TEST_P(GovernorLayoutTest, CountsEachCpusGovernor)
{
    const TempTree tree;
    // The paths are those of a real machine, and tree.at() moves each of them below the scratch
    // root.
    for (const auto &folder : GetParam().folders) {
        fs::create_directories(tree.at(folder));
    }
    for (const auto &[live, text] : GetParam().files) {
        tree.write(live, text);
    }
    // The tree has no list of online CPUs, so the count must come from the CPU folders themselves.
    EXPECT_EQ(rtsurvey::readContext(tree.root()).at("cpufreq_governors").value,
              GetParam().governors);
}

const std::string kCpus = "/sys/devices/system/cpu";

// In NoPolicy both CPUs exist but have no governor, which must give null and not an empty object.
// In the third case the empty cpu/cpufreq could mislead a reader that takes it as proof that there
// is no frequency scaling: cpu0 and cpu1 each have their own file, so ondemand must count 2.
INSTANTIATE_TEST_SUITE_P(
    Context, GovernorLayoutTest,
    testing::Values(GovernorLayout{"PolicyFolders",
                                   {kCpus + "/cpufreq/policy0", kCpus + "/cpufreq/policy1"},
                                   {{kCpus + "/cpu0/cpufreq/scaling_governor", "performance\n"},
                                    {kCpus + "/cpu1/cpufreq/scaling_governor", "powersave\n"}},
                                   json{{"performance", 1}, {"powersave", 1}}},
                    GovernorLayout{"NoPolicy",
                                   {kCpus + "/cpufreq", kCpus + "/cpu0", kCpus + "/cpu1"},
                                   {},
                                   nullptr},
                    // An empty cpu/cpufreq proves nothing where cpu0 has a folder of its own.
                    GovernorLayout{"OwnFoldersBesideAnEmptyPolicyFolder",
                                   {kCpus + "/cpufreq"},
                                   {{kCpus + "/cpu0/cpufreq/scaling_governor", "ondemand\n"},
                                    {kCpus + "/cpu1/cpufreq/scaling_governor", "ondemand\n"}},
                                   json{{"ondemand", 2}}},
                    GovernorLayout{"OwnFoldersOnly",
                                   {},
                                   {{kCpus + "/cpu0/cpufreq/scaling_governor", "performance\n"},
                                    {kCpus + "/cpu1/cpufreq/scaling_governor", "performance\n"}},
                                   json{{"performance", 2}}}),
    [](const testing::TestParamInfo<GovernorLayout> &test) { return test.param.name; });

// The live paths of the files the context reads.
const std::vector<std::string> kFiles = {
    "/proc/sys/kernel/hostname",
    "/proc/sys/kernel/osrelease",
    "/proc/sys/kernel/version",
    "/sys/kernel/realtime",
    "/proc/cpuinfo",
    "/sys/devices/system/cpu/online",
    "/sys/devices/system/cpu/isolated",
    "/sys/devices/system/cpu/nohz_full",
    "/proc/cmdline",
    "/sys/devices/system/cpu/smt/control",
    "/sys/devices/system/cpu/smt/active",
    "/sys/devices/system/cpu/cpu0/cpufreq/scaling_governor",
    "/sys/devices/system/cpu/cpuidle/current_driver",
    "/sys/devices/system/cpu/cpuidle/current_governor_ro",
    "/sys/devices/system/cpu/cpuidle/current_governor",
    "/sys/devices/system/cpu/cpu0/cpuidle/state0/name",
    "/sys/devices/system/cpu/cpu0/cpuidle/state0/disable",
    "/sys/devices/system/cpu/cpu0/cpuidle/state0/latency",
    "/sys/devices/system/clocksource/clocksource0/current_clocksource",
    "/sys/devices/system/clocksource/clocksource0/available_clocksource",
    "/proc/sys/kernel/sched_rt_runtime_us",
    "/proc/sys/kernel/sched_rt_period_us",
    "/sys/kernel/mm/transparent_hugepage/enabled",
    "/proc/sys/kernel/watchdog",
    "/sys/devices/system/cpu/cpu0/tsc_freq_khz",
    "/dev/kmsg",
};

TEST(UnreadableFilesTest, AFolderWhereAFileBelongsIsNull)
{
    // Unlike in a tree without the files, each path exists here and can be opened, so the failure
    // comes at the read.
    const TempTree tree;
    for (const auto &file : kFiles) {
        // Parents are made as needed, so the cpuidle state0 folder is real and only its name,
        // disable and latency are of the wrong kind.
        fs::create_directories(tree.at(file));
    }
    const Context context = rtsurvey::readContext(tree.root());
    for (const auto &[name, entry] : context) {
        // Streams the name and the value, as one loop covers all items and the failure would not
        // tell which one it was.
        EXPECT_TRUE(entry.value.is_null()) << name << " = " << entry.value;
    }
}

// One file with text that cannot be taken at its word, and the item that must be null because of
// it.
struct GarbledCase {
    const char *file;
    const char *text;
    const char *item;
};

// GoogleTest shows a case by its text, quoted and escaped, in the test list.
void PrintTo(const GarbledCase &c, std::ostream *os) // NOLINT(readability-identifier-naming)
{
    *os << ::testing::PrintToString(std::string(c.file == nullptr ? "(none)" : c.file));
}

class GarbledFileTest : public testing::TestWithParam<GarbledCase> {};

TEST_P(GarbledFileTest, GivesNullNotAGuess)
{
    // The garbled file is the only one in the tree, so the item cannot get a value from a second
    // place.
    const TempTree tree;
    tree.write(GetParam().file, GetParam().text);
    EXPECT_EQ(rtsurvey::readContext(tree.root()).at(GetParam().item).value, nullptr)
        << GetParam().file << ": " << GetParam().text;
}

// A number with a tail, as in "950000x", is refused whole and not cut to 950000. The hugepage line
// is null because no word is in brackets, which is how the kernel marks the current choice. A name
// without its disable and latency files makes the list of idle states unknown, not a list with
// gaps. A tsc_freq_khz of 0 is a number but no possible rate, so it counts as unreadable.
INSTANTIATE_TEST_SUITE_P(
    Files, GarbledFileTest,
    testing::Values(
        GarbledCase{"/sys/devices/system/cpu/online", "0-\n", "cpus_online"},
        GarbledCase{"/sys/devices/system/cpu/isolated", "two\n", "isolated_cpus"},
        GarbledCase{"/proc/sys/kernel/sched_rt_runtime_us", "950000x\n", "sched_rt_runtime_us"},
        GarbledCase{"/proc/sys/kernel/sched_rt_period_us", "\n", "sched_rt_period_us"},
        GarbledCase{"/sys/devices/system/cpu/smt/active", "2\n", "smt_active"},
        GarbledCase{"/sys/kernel/mm/transparent_hugepage/enabled", "always madvise never\n",
                    "transparent_hugepage"},
        GarbledCase{"/sys/kernel/realtime", "yes\n", "realtime"},
        GarbledCase{"/sys/devices/system/cpu/cpu0/cpuidle/state0/name", "POLL\n", "cpuidle_states"},
        GarbledCase{"/proc/cpuinfo", "processor : 0\n", "cpu_flags"},
        GarbledCase{"/proc/cpuinfo", "processor : 0\n", "cpu_model"},
        GarbledCase{"/sys/devices/system/cpu/cpu0/tsc_freq_khz", "fast\n", "kernel_tsc_hz"},
        GarbledCase{"/sys/devices/system/cpu/cpu0/tsc_freq_khz", "0\n", "kernel_tsc_hz"}));

TEST(UnreadableFilesTest, FilesAnotherUserMayNotReadAreNull)
{
    // Only root can change to another uid, and root itself would not be stopped by file modes, so
    // the test needs both the start as root and the change.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to change to another user";
    }
    const TempTree tree;
    // Works on a copy, because the modes are changed below and the fixture must stay as it is for
    // the other tests.
    fs::copy(kFixtures / "rt", tree.root(), fs::copy_options::recursive);
    for (const char *file : {"/proc/sys/kernel/hostname", "/proc/cpuinfo", "/dev/kmsg"}) {
        fs::permissions(tree.at(file), fs::perms::none);
    }
    // The tree is readable by all but for those three files.
    for (const auto &entry : fs::recursive_directory_iterator(tree.root())) {
        // A folder needs both the right to read and the right to enter, or the files below could
        // not be reached and would be null for the wrong reason. The rights are added to those
        // already there.
        if (entry.is_directory()) {
            fs::permissions(entry.path(), fs::perms::others_read | fs::perms::others_exec,
                            fs::perm_options::add);
        }
    }

    const auto text = contextAsOtherUser(tree.root());
    // Separates a child that failed from a context full of nulls; only the second says something
    // about the reader.
    ASSERT_TRUE(text.has_value());

    // Takes the full table of the rt machine and clears index 0, the value, of the four items that
    // depend on the three closed files. Index 1 stays, so an item must still name the file it
    // could not read.
    json expected = kRtItems;
    expected["host"][0] = nullptr;
    expected["cpu_model"][0] = nullptr;
    expected["cpu_flags"][0] = nullptr;
    expected["kernel_tsc_hz"][0] = nullptr;
    EXPECT_EQ(json::parse(*text), expected);
}

// ---------------------------------------------------------------- this machine

TEST(LiveContextTest, ReadsThisMachine)
{
    const Context context = rtsurvey::readContext("/");
    // The system call gives the same facts without going through /proc, and so serves as an
    // independent check of the files read.
    utsname names{};
    ASSERT_EQ(::uname(&names), 0);
    EXPECT_EQ(context.at("kernel_release").value, names.release);
    EXPECT_EQ(context.at("kernel_release").source, "/proc/sys/kernel/osrelease");
    EXPECT_EQ(context.at("kernel_version").value, names.version);
    EXPECT_EQ(context.at("host").value, names.nodename);
    // Only the kind of value is checked from here on, as the model and the CPUs differ from
    // machine to machine.
    EXPECT_TRUE(context.at("preemption").value.is_string());
    EXPECT_TRUE(context.at("cpus_online").value.is_array());
    EXPECT_FALSE(context.at("cpus_online").value.empty());

    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_RTPRIO, &limit), 0);
    // RLIM_INFINITY is a very large number as an rlim_t, so it is given as the word "unlimited"
    // instead of as a number nobody would recognise.
    const auto amount = [](rlim_t value) {
        return value == RLIM_INFINITY ? json("unlimited") : json(value);
    };
    // The extra parentheses are needed: the macro would otherwise split the braced list at its
    // commas and see too many arguments.
    EXPECT_EQ(context.at("rlimit_rtprio").value,
              (json{{"soft", amount(limit.rlim_cur)}, {"hard", amount(limit.rlim_max)}}));

    const auto warnings = rtsurvey::assessContext(context);
    const auto ids = idsOf(warnings);
    // The expectation follows the machine the test runs on: with a governor file for cpu0 there
    // must be no governor-unknown, without it exactly one, and the item must be null in just that
    // second case.
    const bool cpufreq = fs::exists("/sys/devices/system/cpu/cpu0/cpufreq/scaling_governor");
    EXPECT_EQ(std::count(ids.begin(), ids.end(), "governor-unknown"), cpufreq ? 0 : 1);
    EXPECT_EQ(context.at("cpufreq_governors").value.is_null(), !cpufreq);
}

// The live log read up to its settling line gives the rate the whole log gives (null
// alike where the log no longer holds the boot lines).
TEST(LiveContextTest, TheLogReadToItsSettlingLineGivesTheWholeLogsRate)
{
    // That file is used before the log, so where it exists the log would not be read and there
    // would be nothing to compare.
    if (fs::exists("/sys/devices/system/cpu/cpu0/tsc_freq_khz")) {
        GTEST_SKIP() << "the rate is read from sysfs here";
    }
    // The log as a whole, fetched by another way than /dev/kmsg, serves as the reference.
    const auto whole = rtsurvey::readKernelLogBuffer();
    if (!whole) {
        GTEST_SKIP() << "the kernel log may not be read here";
    }
    const auto item = rtsurvey::readContext("/").at("kernel_tsc_hz");
    EXPECT_EQ(item.source, "/dev/kmsg");
    // Null on both sides counts as agreement, for a log that no longer holds the lines from boot.
    EXPECT_EQ(item.value, orNullJson(rtsurvey::tscHzFromKernelLog(*whole)));
}

// In a container without /dev/kmsg (here an empty /dev in a mount namespace of its
// own), the log comes whole from klogctl, which root may still call.
TEST(LiveContextTest, WithoutDevKmsgTheLogComesFromKlogctl)
{
    // Making a mount namespace and mounting in it need root.
    if (::geteuid() != 0 || fs::exists("/sys/devices/system/cpu/cpu0/tsc_freq_khz")) {
        GTEST_SKIP() << "needs root and no tsc_freq_khz";
    }
    const auto text = contextInChild("/", []() {
        // The order matters. The child first gets a mount namespace of its own, then marks all
        // mounts private, and only then covers /dev with an empty tmpfs. Without the second step
        // the new mount could spread to the machine's other namespaces and hide their /dev. The
        // mount goes away with the child's namespace.
        return ::unshare(CLONE_NEWNS) == 0 &&
               ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
               ::mount("none", "/dev", "tmpfs", 0, nullptr) == 0;
    });
    ASSERT_TRUE(text.has_value());
    // Read in the parent, whose /dev was not touched, once the child has finished.
    const auto whole = rtsurvey::readKernelLogBuffer();
    ASSERT_TRUE(whole.has_value());
    // The source has to change along with the way the log was read, so a survey shows which of the
    // two gave its rate.
    EXPECT_EQ(json::parse(*text)["kernel_tsc_hz"],
              json::array({orNullJson(rtsurvey::tscHzFromKernelLog(*whole)),
                           "klogctl(SYSLOG_ACTION_READ_ALL)"}));
}

// Where the kernel log is closed to an unprivileged reader, /dev/kmsg is refused and
// the rate is unknown.
TEST(LiveContextTest, AnUnprivilegedSurveyRefusedTheLogHasNoRate)
{
    std::ifstream restrict("/proc/sys/kernel/dmesg_restrict");
    // Starts at 0, so a file that is missing or cannot be read counts as not restricted and leads
    // to the skip below.
    int restricted = 0;
    restrict >> restricted;
    if (::geteuid() != 0 || restricted != 1 ||
        fs::exists("/sys/devices/system/cpu/cpu0/tsc_freq_khz")) {
        GTEST_SKIP() << "needs root, dmesg_restrict = 1 and no tsc_freq_khz";
    }
    // Reads the live machine and not a tree, as the refusal comes from the kernel itself and not
    // from the mode of a file made by the test.
    const auto text = contextAsOtherUser("/");
    ASSERT_TRUE(text.has_value());
    // The value is null, yet the source still names the log, so a reader of the survey knows where
    // the rate was looked for.
    EXPECT_EQ(json::parse(*text)["kernel_tsc_hz"], json::array({nullptr, "/dev/kmsg"}));
}

TEST(LiveContextTest, TakesTheRtprioLimitFromGetrlimit)
{
    // An exit status apart from 0 and 1, which stand for the right and the wrong value, so that a
    // machine that does not allow the limit is skipped and not failed.
    constexpr int kCannotRaise = 77;
    // setrlimit changes the whole process, so it is done in a child; the test program keeps its
    // own limits.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        limitForkedChild();
        // Soft 7 and hard 9 differ, so a reader that swaps them or gives one for both is caught.
        const rlimit limit{7, 9};
        // Without privilege a hard limit can be lowered but not raised, so this fails where the
        // present hard limit is below 9.
        if (::setrlimit(RLIMIT_RTPRIO, &limit) != 0) {
            ::_exit(kCannotRaise);
        }
        // The comparison is made in the child and only its result comes back, as the exit status;
        // no pipe is needed for a yes or no.
        const json value = rtsurvey::readContext("/").at("rlimit_rtprio").value;
        ::_exit(value == json{{"soft", 7}, {"hard", 9}} ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    // The skip is decided in the parent, because one recorded in the forked child would not reach
    // the test program's results.
    if (WEXITSTATUS(status) == kCannotRaise) {
        GTEST_SKIP() << "setrlimit(RLIMIT_RTPRIO) cannot raise the limit to 9 here";
    }
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace

// ---------------------------------------------------------------- the registry

// The reader gives exactly the registry's machine items, each from the registry's
// source (but for the items whose value came from another of their places).
TEST(ContextRegistryTest, ReaderGivesTheMachineItemsFromTheirSources)
{
    // Any full tree would do for the names; this one also has the files the registry gives as
    // sources.
    const Context context = rtsurvey::readContext(kFixtures / "rt");
    std::vector<std::string> machineItems;
    for (const auto &spec : rtsurvey::kContextItems) {
        // Compares addresses: the lookup must return the registry's own entry and not a copy. The
        // loop therefore has to go by reference, as a copied spec would have another address.
        EXPECT_EQ(rtsurvey::findContextItem(spec.name), &spec) << spec.name;
        // Items of another origin, such as the pinned CPU, are added by the survey, and the reader
        // must not give them.
        if (spec.origin == rtsurvey::ItemOrigin::Machine) {
            machineItems.emplace_back(spec.name);
            const std::string name(spec.name);
            // Here preemption is read from the realtime file, and the TSC rate can come from
            // sysfs, /dev/kmsg or klogctl, so neither is held to the single source in the
            // registry.
            if (name != "preemption" && name != "kernel_tsc_hz") {
                EXPECT_EQ(context.at(name).source, spec.source) << name;
            }
        }
    }
    // The registry has an order of its own, while the context is walked by name.
    std::sort(machineItems.begin(), machineItems.end());
    std::vector<std::string> read;
    for (const auto &[name, entry] : context) {
        read.push_back(name);
    }
    EXPECT_EQ(read, machineItems);
    // An unknown name must give a null pointer, which callers can test for.
    EXPECT_EQ(rtsurvey::findContextItem("no_such_item"), nullptr);
}

// ---------------------------------------------------------------- the kernel's rate

struct KernelRateCase {
    const char *name;
    // The kernel's TSC rate in hertz, or null when it could not be read.
    json rate;
    // The setting kernel.dmesg_restrict, or null when it is unknown.
    json restrict;
    // In the form asTable() gives them; an empty array means that nothing may be said.
    json warnings;
};

void PrintTo(const KernelRateCase &c, std::ostream *os) // NOLINT(readability-identifier-naming)
{
    *os << c.name;
}

class KernelRateTest : public testing::TestWithParam<KernelRateCase> {};

// calibration_ppm is unknown with the rate: said where the closed log is why.
TEST_P(KernelRateTest, SaysWhyTheRateIsUnknown)
{
    Context context = rtsurvey::readContext(kFixtures / "rt");
    // Replaces value and source together, while the next line changes only the value and keeps the
    // source from the tree, which the expected warning then names as its evidence.
    context["kernel_tsc_hz"] = {GetParam().rate, "/dev/kmsg"};
    context["dmesg_restrict"].value = GetParam().restrict;
    const auto warnings = rtsurvey::assessContext(context);
    EXPECT_EQ(asTable(warnings), GetParam().warnings);
    // The rt tree gives no other warnings, so if there is one it is the one about the rate, and
    // its whole text is compared.
    if (!warnings.empty()) {
        EXPECT_EQ(warnings[0].message,
                  "The kernel's TSC rate could not be read, so calibration_ppm is unknown: "
                  "kernel.dmesg_restrict = 1 keeps the kernel log (/dev/kmsg) from users without "
                  "CAP_SYSLOG; survey as root, or allow it with sysctl kernel.dmesg_restrict=0");
    }
}

// The warning needs both an unknown rate and a setting of 1. A rate that was read is proof enough
// that the closed log did no harm, and with the log open or the setting unknown the cause is not
// known, so none is claimed.
INSTANTIATE_TEST_SUITE_P(
    Rates, KernelRateTest,
    testing::Values(KernelRateCase{"Closed", nullptr, 1, json::parse(R"([["kernel-rate-unknown",
                           "/proc/sys/kernel/dmesg_restrict", 1]])")},
                    KernelRateCase{"ClosedButRead", 2995212000, 1, json::array()},
                    KernelRateCase{"Open", nullptr, 0, json::array()},
                    KernelRateCase{"RestrictUnknown", nullptr, nullptr, json::array()}),
    [](const auto &each) { return std::string(each.param.name); });

// As the other user, on this machine: the log is closed, and the survey says so in
// its table's warnings and in its file.
TEST(KernelRateProcessTest, UnprivilegedSurveySaysWhyCalibrationIsUnknown)
{
    std::ifstream restrict("/proc/sys/kernel/dmesg_restrict");
    int restricted = 0;
    // If the setting cannot be read the test is skipped as well, because the refusal it waits for
    // would then not be certain.
    if (getuid() != 0 || !(restrict >> restricted) || restricted != 1 ||
        fs::exists("/sys/devices/system/cpu/cpu0/tsc_freq_khz")) {
        GTEST_SKIP() << "needs root, dmesg_restrict = 1 and no tsc_freq_khz";
    }
    const testsupport::ScratchFolder folder("rtc-kernel-rate");
    // Run from copies in a folder opened to all below, so uid 4242 does not depend on having
    // access to the build folder.
    for (const char *program : {"rtsurvey", "cyclemeter"}) {
        fs::copy_file(std::string(RTC_BIN_DIR) + "/" + program, folder.path() / program);
    }
    ASSERT_EQ(::chmod(folder.path().c_str(), 0777), 0); // the other user writes the file
    // setpriv changes both ids, drops the extra groups and clears the inheritable capabilities
    // before it starts the survey, so no right of root's to read the log is carried over. One run
    // of one program is enough, as only the context and a single metric are looked at.
    const ProcessResult r =
        runChild({"setpriv", "--reuid=4242", "--regid=4242", "--clear-groups", "--inh-caps=-all",
                  (folder.path() / "rtsurvey").string(), "-n", "1", "--programs", "cyclemeter",
                  "--json", folder.file("survey.json")},
                 timeLimited(300.0));
    // Stops here when the survey failed, since there might be no file to parse; its error output
    // is shown as the reason.
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    std::ifstream written(folder.file("survey.json"));
    const json file = json::parse(written);
    EXPECT_EQ(file.at("context").at("kernel_tsc_hz").at("value"), nullptr);
    EXPECT_EQ(file.at("context").at("dmesg_restrict").at("value"), 1);
    const json &runs = file.at("programs").at(0).at("runs");
    // The calibration compares with the kernel's rate, so without that rate it must be null and
    // not a number such as 0.
    EXPECT_EQ(runs.at(0).at("metrics").at("calibration_ppm"), nullptr);
    std::vector<std::string> ids;
    for (const auto &warning : file.at("warnings")) {
        ids.push_back(warning.at("id").get<std::string>());
    }
    // Searched for and not compared as a list, because the other warnings depend on the machine
    // the test runs on.
    EXPECT_NE(std::find(ids.begin(), ids.end(), "kernel-rate-unknown"), ids.end()) << r.out;
    // Shown with the table's warnings, as the others are.
    EXPECT_NE((r.out + r.err)
                  .find("warning: The kernel's TSC rate could not be read, so "
                        "calibration_ppm is unknown"),
              std::string::npos)
        << r.out << r.err;
}
