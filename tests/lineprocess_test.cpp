// SPDX-License-Identifier: MIT
// The runner that stops a child after a given line, on small shell children: where
// it stops, what it keeps, and that the child it stops is gone.

#include <cerrno>
#include <chrono>
#include <csignal>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lineprocess.h"

namespace {

using std::chrono::milliseconds;

struct LineCase {
    const char *name;
    const char *script; // for sh -c
    const char *last;   // the line to stop after
    std::vector<std::string> lines;
    bool found;
    int exitStatus;
    const char *err;
};

void PrintTo(const LineCase &c, std::ostream *os)
{
    *os << c.name;
}

const LineCase kCases[] = {
    // Stopped after the line, though the child would go on for a long time.
    {"StopsAfterTheLine", "echo a; echo b; exec sleep 600", "b", {"a", "b"}, true, -1, ""},
    // The line arrives in pieces, and what follows it in the same write is not kept.
    {"LineInPieces",
     "printf 'a\\nb'; sleep 0.1; printf 'c\\nd\\n'; exec sleep 600",
     "bc",
     {"a", "bc"},
     true,
     -1,
     ""},
    {"FirstLine", "echo b; echo c; exec sleep 600", "b", {"b"}, true, -1, ""},
    // A child that ends without the line: every line, and its status.
    {"EndsWithoutTheLine", "echo a; echo oops >&2; exit 3", "b", {"a"}, false, 3, "oops\n"},
    // A last line without a newline is not a line yet.
    {"UnfinishedLine", "printf 'a\\nb'", "b", {"a"}, false, 0, ""},
};

class RunUntilLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(RunUntilLine, StopsWhereTheLineIs)
{
    const LineCase &c = GetParam();
    const std::string last = c.last;
    const LineRun run = runUntilLine(
        {"sh", "-c", c.script}, [&](const std::string &l) { return l == last; },
        milliseconds(60000));
    EXPECT_EQ(run.lines, c.lines);
    EXPECT_EQ(run.found, c.found);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitStatus, c.exitStatus);
    EXPECT_EQ(run.err, c.err);
}

INSTANTIATE_TEST_SUITE_P(Children, RunUntilLine, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<LineCase> &p) {
                             return std::string(p.param.name);
                         });

TEST(RunUntilLineTimeout, EndsAChildThatNeverWritesTheLine)
{
    const LineRun run = runUntilLine(
        {"sh", "-c", "echo a; exec sleep 600"}, [](const std::string &l) { return l == "b"; },
        milliseconds(200));
    EXPECT_TRUE(run.timedOut);
    EXPECT_FALSE(run.found);
    EXPECT_EQ(run.lines, std::vector<std::string>{"a"});
    EXPECT_EQ(run.exitStatus, -1);
}

// The child is reaped, not left behind: its pid names no process any more (a
// zombie would still answer kill 0).
TEST(RunUntilLineReap, LeavesNoChildBehind)
{
    const LineRun run = runUntilLine(
        {"sh", "-c", "echo $$; exec sleep 600"}, [](const std::string &) { return true; },
        milliseconds(60000));
    ASSERT_TRUE(run.found);
    const pid_t pid = static_cast<pid_t>(std::stol(run.lines.front()));
    EXPECT_EQ(kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

TEST(RunUntilLineStart, AProgramThatCannotStartEndsWith127)
{
    const LineRun run = runUntilLine(
        {"/nonexistent/program"}, [](const std::string &) { return true; }, milliseconds(60000));
    EXPECT_FALSE(run.found);
    EXPECT_EQ(run.exitStatus, 127);
    EXPECT_NE(run.err.find("/nonexistent/program"), std::string::npos) << run.err;
}

} // namespace
