// SPDX-License-Identifier: MIT
// Tests of making text safe for a terminal: a table of texts, each shown exactly.
#include "terminaltext.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

// Each row of the table becomes one test, which passes its text through terminalText and compares
// the whole result with the expected string, so an escape too many fails as surely as one too few.
// A separate test at the end pins how numbers and lists are worded in messages, using literal
// results.
struct TextCase {
    const char *name;
    // A std::string carries its length, so the row built with the s suffix keeps its NUL and all
    // four bytes.
    std::string text;
    std::string shown;
};

// GoogleTest shows a case by its name in the test list.
void PrintTo(const TextCase &c, std::ostream *os) // NOLINT(readability-identifier-naming)
{
    *os << c.name;
}

class TerminalTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(TerminalTextTest, ShowsTheTextEscapedWhereItWouldActOnTheTerminal)
{
    EXPECT_EQ(rtsurvey::terminalText(GetParam().text), GetParam().shown);
}

using namespace std::string_literals;

INSTANTIATE_TEST_SUITE_P(
    TerminalText, TerminalTextTest,
    ::testing::Values(
        TextCase{"Plain", "bench-7 /proc/cpuinfo \"tsc\" ~", "bench-7 /proc/cpuinfo \"tsc\" ~"},
        TextCase{"BackslashKept", R"(a\nb \x1B)", R"(a\nb \x1B)"}, TextCase{"Empty", "", ""},
        TextCase{"Newlines", "one\ntwo\r\nthree\tfour", R"(one\ntwo\r\nthree\tfour)"},
        TextCase{"EscapeSequence", "\x1b[2J\x1b]0;title\x07", R"(\x1B[2J\x1B]0;title\x07)"},
        TextCase{"NulAndDel", "a\0b\x7f"s, R"(a\x00b\x7F)"},
        TextCase{"Utf8Kept", "µs é 日本 \xf0\x9f\x98\x80", "µs é 日本 \xf0\x9f\x98\x80"},
        TextCase{"C1Controls",
                 "\xc2\x9b"
                 "2J \xc2\x85",
                 R"(\u009B2J \u0085)"},
        TextCase{"EightBitCsi",
                 "\x9b"
                 "2J",
                 R"(\x9B2J)"},
        TextCase{"BidiAndSeparators",
                 "a\xe2\x80\xae"
                 "b\xe2\x81\xa6"
                 "c\xe2\x80\xa8",
                 R"(a\u202Eb\u2066c\u2028)"},
        TextCase{"NotUtf8", "host\xff\xfe", R"(host\xFF\xFE)"},
        TextCase{"CutSequence", "x\xc3", R"(x\xC3)"},
        TextCase{"LeadWithoutContinuation", "\xc3(", R"(\xC3()"},
        TextCase{"Overlong", "\xc0\xaf\xe0\x80\xaf", R"(\xC0\xAF\xE0\x80\xAF)"},
        TextCase{"Surrogate", "\xed\xa0\x80", R"(\xED\xA0\x80)"},
        TextCase{"BeyondUnicode", "\xf4\x90\x80\x80", R"(\xF4\x90\x80\x80)"},
        TextCase{"LoneContinuation", "\x80z", R"(\x80z)"}),
    [](const ::testing::TestParamInfo<TextCase> &test) { return test.param.name; });

TEST(MessageText, NumbersAndListsReadAsMessagesPrintThem)
{
    EXPECT_EQ(rtsurvey::numberText(60.0), "60");
    EXPECT_EQ(rtsurvey::numberText(0.5), "0.5");
    // Six significant digits, as %g prints them: an exponent of 7 is too large for plain notation.
    EXPECT_EQ(rtsurvey::numberText(1e7), "1e+07");
    EXPECT_EQ(rtsurvey::numberText(1.0 / 3.0), "0.333333");
    using Views = std::vector<std::string_view>;
    EXPECT_EQ(rtsurvey::joined(Views{}), "");
    EXPECT_EQ(rtsurvey::joined(Views{"cyclemeter"}), "cyclemeter");
    // An empty first name still gets its separator, so no name is lost in the list.
    EXPECT_EQ(rtsurvey::joined(Views{"", "b", "c"}), ",b,c");
    // The separator replaces the default bare comma, and the elements may be strings as well as
    // views.
    EXPECT_EQ(rtsurvey::joined(std::vector<std::string>{"a", "b"}, " and "), "a and b");
}

} // namespace
