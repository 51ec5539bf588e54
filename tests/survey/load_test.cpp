// SPDX-License-Identifier: MIT
// The load's unit: the command words, the built-in command lines, the plan's checks,
// and a real load started and stopped with its whole process group.
#include "cpulist.h"
#include "load.h"
#include "readfile.h"
#include "scratchfolder.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using rtsurvey::LoadError;
using rtsurvey::LoadPlan;
using rtsurvey::RunningLoad;
using Words = std::vector<std::string>;

// One row of the SplitWords table. The name becomes part of the test's name, where gtest takes
// only letters, digits and underscores, and it must be unique within the table.
struct SplitCase {
    std::string name;
    std::string text;
    Words words;
};

// gtest finds this by argument-dependent lookup, so the name must stay as it is and the function
// must live in the namespace of SplitCase. It makes a failure show the row's name instead of the
// struct's raw bytes.
void PrintTo(const SplitCase &c, std::ostream *os) // NOLINT(readability-identifier-naming)
{
    *os << c.name;
}

class SplitWords : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitWords, GivesTheWordsAShellWould)
{
    EXPECT_EQ(rtsurvey::splitCommandWords(GetParam().text), GetParam().words);
}

INSTANTIATE_TEST_SUITE_P(
    Load, SplitWords,
    testing::Values(SplitCase{"Blanks", "  stress-ng \t--cpu  2\n", {"stress-ng", "--cpu", "2"}},
                    SplitCase{"SingleQuotesKeepAll",
                              R"(sh -c 'echo "$HOME" \x')",
                              {"sh", "-c", R"(echo "$HOME" \x)"}},
                    SplitCase{"DoubleQuotesEscapeQuoteAndBackslash",
                              R"(a "b \"c\" \\ \n")",
                              {"a", R"(b "c" \ \n)"}},
                    SplitCase{"BackslashKeepsTheNextCharacter", R"(a\ b \'c)", {"a b", "'c"}},
                    SplitCase{"QuotedPartsJoinTheirWord", R"(x'a b'"c d"e)", {"xa bc de"}},
                    SplitCase{"EmptyQuotesAreAWord", "prog '' \"\"", {"prog", "", ""}},
                    SplitCase{"NothingExpanded", "ls ~ $PATH *", {"ls", "~", "$PATH", "*"}}),
    [](const auto &test) { return test.param.name; });

// One text that must be refused. The error is compared whole, so a change to the message's wording
// in the splitter has to be made here too.
struct SplitErrorCase {
    std::string name;
    std::string text;
    std::string error;
};

void PrintTo(const SplitErrorCase &c, std::ostream *os) // NOLINT(readability-identifier-naming)
{
    *os << c.name;
}

class SplitWordsError : public testing::TestWithParam<SplitErrorCase> {};

TEST_P(SplitWordsError, IsOneLineAboutTheCommand)
{
    try {
        rtsurvey::splitCommandWords(GetParam().text);
        FAIL() << "no error for " << GetParam().text;
    } catch (const LoadError &e) {
        EXPECT_EQ(e.what(), GetParam().error);
        EXPECT_EQ(e.input(), rtsurvey::LoadInput::Command);
    }
}

// The text of OpenDoubleQuote is a "b\" once the C++ escapes are removed: its last quote is
// escaped and so does not close the string.
INSTANTIATE_TEST_SUITE_P(
    Load, SplitWordsError,
    testing::Values(SplitErrorCase{"Empty", "", "no program given"},
                    SplitErrorCase{"Blank", " \t ", "no program given"},
                    SplitErrorCase{"OpenSingleQuote", "a 'b", "a single quote is not closed"},
                    SplitErrorCase{"OpenDoubleQuote", "a \"b\\\"", "a double quote is not closed"},
                    SplitErrorCase{"TrailingBackslash", "a \\", "a backslash ends the command"}),
    [](const auto &test) { return test.param.name; });

// Gives the CPUs 0 to n-1, so 3 gives {0, 1, 2}. A negative n would turn into a huge size in the
// cast.
std::vector<int> firstCpus(int n)
{
    std::vector<int> cpus(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        cpus[static_cast<std::size_t>(i)] = i;
    }
    return cpus;
}

// The value after an option in a command line.
std::string after(const Words &command, const std::string &option)
{
    const auto at = std::find(command.begin(), command.end(), option);
    // An option that is missing or is the last word gives "(none)", so the comparison in the test
    // fails with readable text instead of reading past the end. The test against end() has to come
    // first, as at + 1 is valid only after it.
    return at != command.end() && at + 1 != command.end() ? *(at + 1) : "(none)";
}

TEST(Load, StressNgIsSizedToItsCpusAndNeverAsksForZeroWorkers)
{
    // stress-ng takes a count of 0 for one worker per CPU online: the load would leave
    // the CPUs it was given.
    for (const int n : {1, 2, 3, 4, 16}) {
        const LoadPlan plan = rtsurvey::builtInLoad("stress-ng", firstCpus(n));
        // Adds n to the message of a failure in this round of the loop.
        SCOPED_TRACE(n);
        EXPECT_EQ(plan.command.front(), "stress-ng");
        EXPECT_EQ(after(plan.command, "--cpu"), std::to_string(n));
        EXPECT_EQ(after(plan.command, "--timer"), std::to_string(n));
        // The halving rounds down, so one CPU would give 0 without the max; 3 CPUs give 1 worker
        // and 16 give 8.
        EXPECT_EQ(after(plan.command, "--vm"), std::to_string(std::max(1, n / 2)));
        // Here 1, 2 and 3 CPUs all divide down to 0 and are raised to 1; 16 CPUs give 4.
        EXPECT_EQ(after(plan.command, "--io"), std::to_string(std::max(1, n / 4)));
        EXPECT_EQ(after(plan.command, "--timeout"), "0"); // until stopped
        EXPECT_FALSE(plan.repeated);
        EXPECT_EQ(plan.cpus, firstCpus(n));
    }
}

TEST(Load, HackbenchIsRepeatedWithAGroupPerCpu)
{
    const LoadPlan plan = rtsurvey::builtInLoad("hackbench", firstCpus(3));
    EXPECT_EQ(plan.command.front(), "hackbench");
    EXPECT_EQ(after(plan.command, "--groups"), "3");
    // A repeated plan has its command started again after each cycle that succeeds, as the
    // RunningLoad tests below show.
    EXPECT_TRUE(plan.repeated);
}

TEST(Load, PlanChecksWhatItIsGivenAndSaysWhichInputIsWrong)
{
    using rtsurvey::LoadInput;
    const std::vector<int> allowed{0, 1, 2, 3};
    // Runs planLoad and turns its outcome into a pair that can be compared: which input was
    // blamed, and the message. An argument of {} means that the input was not given at all.
    const auto error = [&allowed](const std::optional<std::string> &name,
                                  const std::optional<std::string> &command,
                                  const std::optional<std::string> &cpus) {
        try {
            rtsurvey::planLoad(name, command, cpus, allowed);
        } catch (const LoadError &e) {
            return std::pair<LoadInput, std::string>(e.input(), e.what());
        }
        // Reached when no error was thrown. The input is only a filler here; the text is what
        // tells this outcome apart.
        return std::pair<LoadInput, std::string>(LoadInput::Name, "no error");
    };
    using Expected = std::pair<LoadInput, std::string>;
    EXPECT_EQ(error("stress", {}, {}),
              Expected(LoadInput::Name, "unknown load \"stress\" (known: stress-ng, hackbench)"));
    EXPECT_EQ(error({}, "sleep 1", "0-"),
              Expected(LoadInput::Cpus, "not a CPU list such as 0-3,6"));
    // An empty list that was given is an error, unlike a list not given, which means all the
    // allowed CPUs (checked at the end of this test).
    EXPECT_EQ(error({}, "sleep 1", ""), Expected(LoadInput::Cpus, "not a CPU list such as 0-3,6"));
    // The list is well formed, so this gets past the parsing and fails on the first CPU outside
    // the allowed set: 2 and 3 are in 0-3, 4 is not.
    EXPECT_EQ(error({}, "sleep 1", "2-4"),
              Expected(LoadInput::Cpus, "CPU 4 is not among those rtsurvey may run on (0-3)"));
    EXPECT_EQ(error({}, "no-such-load-program --x", {}),
              Expected(LoadInput::Program, "no-such-load-program not found on PATH"));
    // A program with a slash is taken as a path and not looked up on PATH. This file exists but
    // has no execute permission.
    EXPECT_EQ(error({}, "/etc/passwd", {}),
              Expected(LoadInput::Program, "/etc/passwd is not an executable file"));
    // The package is suggested even though the program was given by its path and not by the name
    // of a built-in load.
    EXPECT_EQ(error({}, "/no/such/stress-ng", {}),
              Expected(LoadInput::Program, "/no/such/stress-ng is not an executable file (install "
                                           "the package stress-ng)"));
    EXPECT_EQ(error({}, "'sleep", {}),
              Expected(LoadInput::Command, "a single quote is not closed"));

    // Neither a name nor a command means that no load is wanted, which is an empty result and not
    // an error.
    EXPECT_FALSE(rtsurvey::planLoad({}, {}, {}, allowed).has_value());
    const auto plan = rtsurvey::planLoad({}, "sleep 5", "1,3", allowed);
    // Fatal on purpose, because the lines below dereference the plan.
    ASSERT_TRUE(plan.has_value());
    EXPECT_EQ(plan->command, (Words{"sleep", "5"}));
    EXPECT_EQ(plan->cpus, (std::vector<int>{1, 3}));
    EXPECT_EQ(rtsurvey::planLoad({}, "sleep 5", {}, allowed)->cpus, allowed);
}

TEST(Load, MissingBuiltInNamesItsPackage)
{
    const char *path = std::getenv("PATH");
    // Copied before setenv, which may invalidate the pointer that getenv returned.
    const std::string saved = path != nullptr ? path : "";
    // This changes the whole process, so PATH must be put back before the test ends. For that
    // reason the loop uses ADD_FAILURE, which goes on, and not FAIL, which would return before the
    // restore.
    setenv("PATH", "/nonexistent", 1);
    for (const auto &[name, package] :
         {std::pair<std::string, std::string>{"stress-ng", "stress-ng"},
          {"hackbench", "rt-tests"}}) {
        try {
            rtsurvey::planLoad(name, {}, {}, {0});
            ADD_FAILURE() << name << " found on an empty PATH";
        } catch (const LoadError &e) {
            EXPECT_EQ(e.what(), name + " not found on PATH (install the package " + package + ")");
        }
    }
    setenv("PATH", saved.c_str(), 1);
}

TEST(Load, LogGoesBesideTheOutput)
{
    // Only an extension of the last path component is replaced: the dot in the folder a.b does not
    // count, nor does the leading dot of .hidden, so both names keep all their text and get the
    // suffix added.
    EXPECT_EQ(rtsurvey::logBeside("runs/s.json"), "runs/s.load.log");
    EXPECT_EQ(rtsurvey::logBeside("s.csv"), "s.load.log");
    EXPECT_EQ(rtsurvey::logBeside("a.b/survey"), "a.b/survey.load.log");
    EXPECT_EQ(rtsurvey::logBeside("dir/.hidden"), "dir/.hidden.load.log");
}

// The log goes beside a regular file or one not made yet, never beside a device or
// a FIFO (a survey with --json /dev/null left /dev/null.load.log as root).
TEST(Load, LogGoesOnlyBesideARegularFile)
{
    const testsupport::ScratchFolder folder("rtc-loadlog");
    const std::string fifo = folder.file("pipe.json");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string existing = folder.file("old.json");
    // The temporary stream is closed at the end of this statement, so the file exists before
    // loadLogFor looks at it. The path in fresh is left without a file on purpose.
    std::ofstream(existing) << "{}";
    const std::string fresh = folder.file("new.csv");
    struct Case {
        std::vector<std::string> outputs;
        std::optional<std::string> log;
    };
    // The first output that can have a log beside it decides. Devices, FIFOs, "-" and empty names
    // are passed over, so {"/dev/null", fifo, fresh} gives the log of fresh, and a list with
    // nothing suitable gives no log.
    const std::vector<Case> cases{
        {{existing}, folder.file("old.load.log")},
        {{fresh}, folder.file("new.load.log")},
        {{"/dev/null"}, std::nullopt},
        {{fifo}, std::nullopt},
        {{"/dev/null", fifo, fresh}, folder.file("new.load.log")},
        {{"-", "", existing}, folder.file("old.load.log")},
        {{}, std::nullopt},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(rtsurvey::loadLogFor(c.outputs), c.log)
            << (c.outputs.empty() ? "(none)" : c.outputs.front());
    }
}

TEST(Load, CpuListIsWrittenAsTheKernelWritesIt)
{
    EXPECT_EQ(rtsurvey::formatCpuList({}), "");
    EXPECT_EQ(rtsurvey::formatCpuList({3}), "3");
    // Neighbouring numbers are joined into a range, even when there are just two: 7 and 8 become
    // 7-8, while 5 stands alone.
    EXPECT_EQ(rtsurvey::formatCpuList({0, 1, 2, 5, 7, 8}), "0-2,5,7-8");
    EXPECT_EQ(rtsurvey::parseCpuList(rtsurvey::formatCpuList({0, 2, 3, 4, 9})),
              (std::vector<int>{0, 2, 3, 4, 9}));
}

// Whether a process is in the group that has not ended. This process is the
// subreaper of the load's orphans, so their zombies are reaped here first.
bool groupExists(pid_t group)
{
    // Reaps every child that has already ended, until waitpid gives 0 (the rest still run) or -1
    // (no children). That includes the load's own first process, whose exit status would then be
    // lost to the load, so call this before stop() only while the load is still running.
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    // Signal 0 sends nothing and only checks that a target exists; the negative number addresses
    // the whole group.
    return kill(-group, 0) == 0;
}

// Builds a plan without planLoad and its checks, so that tests can run a missing program or repeat
// a command of their own. The CPUs are those this process may use.
LoadPlan commandPlan(Words command, bool repeated = false)
{
    LoadPlan plan;
    plan.option = "--load-command";
    plan.command = std::move(command);
    plan.repeated = repeated;
    plan.cpus = rtsurvey::allowedCpus();
    return plan;
}

class RunningLoadTest : public testing::Test {
protected:
    // Makes this process the new parent of orphans below it, so that groupExists can reap them.
    // The setting belongs to the process and is made once for the suite, so a test that turns it
    // off must turn it on again.
    static void SetUpTestSuite() { prctl(PR_SET_CHILD_SUBREAPER, 1); }
    // Removed after TearDown, once what the test left in it has been ended.
    testsupport::ScratchFolder scratch{"rtsurvey-load"};
    // Must be declared after scratch, because members are initialised in the order of their
    // declaration.
    std::string folder = scratch.path().string();
};

TEST_F(RunningLoadTest, StopEndsTheWholeGroupEvenWhatIgnoresSigterm)
{
    // A member that ignores SIGTERM is left after the grace time, then killed.
    RunningLoad load(commandPlan({"sh", "-c", "trap '' TERM; sleep 60 & sleep 60 & wait"}),
                     folder + "/load.log");
    const pid_t group = load.processGroup();
    // Gives the shell time to run its trap. Stopped sooner, it would die of SIGTERM and the kill
    // after the grace time would go untested.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(load.running());
    EXPECT_TRUE(groupExists(group));
    const rtsurvey::LoadRecord record = load.stop(std::chrono::milliseconds(300));
    EXPECT_FALSE(groupExists(group));
    // Running to the end means that the load was still going when it was stopped, so there is no
    // time at which it ended by itself.
    EXPECT_TRUE(record.ranToEnd);
    EXPECT_FALSE(record.endedAfterSeconds.has_value());
    EXPECT_EQ(record.log, folder + "/load.log");
    EXPECT_FALSE(load.running());
}

TEST_F(RunningLoadTest, ALoadThatEndsIsNotedWithHowItEnded)
{
    RunningLoad load(commandPlan({"sh", "-c", "echo said; echo also >&2; exit 3"}),
                     folder + "/load.log");
    // The loop normally leaves within moments; the deadline only keeps a load that never ends from
    // hanging the test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (load.running() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(load.running());
    const rtsurvey::LoadRecord record = load.stop();
    EXPECT_FALSE(record.ranToEnd);
    EXPECT_EQ(record.howEnded, "exit status 3");
    ASSERT_TRUE(record.endedAfterSeconds.has_value());
    EXPECT_GE(*record.endedAfterSeconds, 0.0);
    // Both lines in one file show that standard output and standard error go to the same log.
    EXPECT_EQ(readFile(folder + "/load.log"), "said\nalso\n");
    const nlohmann::json json = rtsurvey::toJson(record);
    EXPECT_EQ(json.at("ran_to_end"), false);
    EXPECT_EQ(json.at("ended"), "exit status 3");
    EXPECT_EQ(json.at("command"), (Words{"sh", "-c", "echo said; echo also >&2; exit 3"}));
}

TEST_F(RunningLoadTest, ARepeatedLoadStartsAgainUntilACycleFails)
{
    // Each cycle appends a line; the third fails and ends the load with its status.
    const std::string counter = folder + "/cycles";
    // The count is taken after the line is added: cycles one and two see 1 and 2, which are less
    // than 3, and succeed; cycle three sees 3 and exits with 4. Exactly three lines in the file
    // then prove that nothing was started after the failure.
    RunningLoad load(
        commandPlan({"sh", "-c",
                     "echo x >>" + counter + "; test $(wc -l <" + counter + ") -lt 3 || exit 4"},
                    true),
        std::nullopt);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (load.running() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const rtsurvey::LoadRecord record = load.stop();
    EXPECT_EQ(readFile(counter), "x\nx\nx\n");
    EXPECT_EQ(record.howEnded, "exit status 4");
    EXPECT_FALSE(record.log.has_value());
}

TEST_F(RunningLoadTest, ARepeatedLoadIsStoppedWithItsCycle)
{
    RunningLoad load(commandPlan({"sleep", "60"}, true), std::nullopt);
    const pid_t group = load.processGroup();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(load.running());
    // The sleep outlasts the test, so the load can only have ended by being stopped. The group
    // must be empty afterwards, with no cycle left running.
    EXPECT_TRUE(load.stop().ranToEnd);
    EXPECT_FALSE(groupExists(group));
}

TEST_F(RunningLoadTest, GoesWhenTheScopeIsLeftByAnError)
{
    pid_t group = 0;
    try {
        // Nothing calls stop() here: the throw destroys the load before the handler is entered, so
        // its destructor alone has to end the group.
        RunningLoad load(commandPlan({"sleep", "60"}), std::nullopt);
        group = load.processGroup();
        throw std::runtime_error("a failure after the start");
    } catch (const std::runtime_error &) {
    }
    // Guards the next check: with 0, kill would address this process's own group, which always
    // exists.
    ASSERT_GT(group, 0);
    EXPECT_FALSE(groupExists(group));
}

TEST_F(RunningLoadTest, ProgramThatCannotStartIsAnErrorAndLeavesNoChild)
{
    // Only the load's first process is a child here: its orphans go elsewhere.
    prctl(PR_SET_CHILD_SUBREAPER, 0);
    // Clears away children left by earlier tests, which the waitpid below would otherwise take for
    // this load's.
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    // Both kinds of start must report the failed exec from the constructor itself, and not as a
    // load that ended early.
    for (const bool repeated : {false, true}) {
        try {
            RunningLoad load(commandPlan({folder + "/missing"}, repeated), std::nullopt);
            ADD_FAILURE() << "started a missing program";
        } catch (const std::runtime_error &e) {
            EXPECT_EQ(e.what(), "execvp(\"" + folder + "/missing\"): No such file or directory");
        }
        int status = 0;
        // -1 means that there are no children; 0 would mean that one is still running, and a
        // positive number that a zombie had been left.
        EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1); // no child, not even a zombie
    }
    // Turned on again for the tests that follow, since SetUpTestSuite does not run a second time.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
}

TEST_F(RunningLoadTest, LogThatCannotBeWrittenIsAnError)
{
    try {
        // The log's folder is missing, so the constructor must throw and not run the load without
        // its log.
        RunningLoad load(commandPlan({"sleep", "60"}), folder + "/no/such/load.log");
        FAIL() << "started with a log in a missing folder";
    } catch (const std::runtime_error &e) {
        EXPECT_EQ(e.what(), "open(\"" + folder + "/no/such/load.log\"): No such file or directory");
    }
}

} // namespace
