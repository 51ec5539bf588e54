// SPDX-License-Identifier: MIT
// Tests of the checked-JSON reader on its own: the places it names, each accessor at
// the edges of what it takes, the limits, and the parsing of text that holds a key
// twice or nests too deep.
#include "checkedjson.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <ostream>
#include <string>

namespace rtsurvey {
namespace {

using nlohmann::json;

// Holds each refusal by the JSON reader to an exact text: a place, a colon and the problem. The
// places are built on their own first; then a table of small JSON texts goes through LookTest,
// where each row applies one look to a CheckedJson and the caught JsonFieldError, or its absence,
// is compared with the row. The tests after it cover numbers that JSON text cannot write, and
// parseJsonText, which reports bad syntax and too much depth as JsonTextError but a repeated key
// as JsonFieldError. The tests share no state and may run in any order.
TEST(CheckedJsonPlace, ReadsAsAPersonWritesIt)
{
    // With no parent place there is no leading dot, so a top-level member is its bare name.
    EXPECT_EQ(memberPlace("", "format"), "format");
    EXPECT_EQ(elementPlace("programs", 2), "programs[2]");
    EXPECT_EQ(memberPlace("programs[2].runs[14]", "max_us"), "programs[2].runs[14].max_us");
    // A member whose key is a digit keeps the dot, so thread.0 cannot be mixed up with thread[0],
    // the first element of an array.
    EXPECT_EQ(memberPlace("thread", "0"), "thread.0");
    EXPECT_EQ(elementPlace("", 1), "[1]");
    EXPECT_EQ(memberPlace("context", "odd key"), R"(context["odd key"])");
    EXPECT_EQ(memberPlace("", "rt_test_version:"), R"(["rt_test_version:"])");
    EXPECT_EQ(memberPlace("context", ""), R"(context[""])");
    // Written with a plain dot, this key would read as member b of member a; brackets and quotes
    // keep it one key.
    EXPECT_EQ(memberPlace("c", "a.b"), R"(c["a.b"])");
    // The escape byte and the newline come out as JSON escapes, so a hostile or odd key can
    // neither break the message's line nor steer a terminal.
    EXPECT_EQ(memberPlace("c", "\x1b[2J\n"), R"(c["\u001b[2J\n"])");
    EXPECT_EQ(shownPlace(""), "(the document)");
    EXPECT_EQ(shownPlace("a[1]"), "a[1]");
}

// One look at a value: the error line it gives, or "" where it takes the value.
struct Look {
    const char *name;
    const char *value; // JSON text
    // The lambda may also hold an EXPECT on the value returned. That failure is recorded by
    // GoogleTest without a throw, so it is reported apart from the error text.
    std::function<void(const CheckedJson &)> look;
    const char *error;
};

// GoogleTest finds this overload by its name and the argument's namespace; without it a failing
// row would be shown as the raw bytes of the struct.
void PrintTo(const Look &c, std::ostream *os) // NOLINT(readability-identifier-naming)
{
    *os << c.name;
}

class LookTest : public ::testing::TestWithParam<Look> {};

TEST_P(LookTest, TakesTheValueOrNamesItsPlace)
{
    const Look &c = GetParam();
    const json value = json::parse(c.value);
    std::string error;
    try {
        // The limits are small so that short texts reach them: 4 bytes for a string and 2 entries
        // for an array or object. "abcd" passes and "abcde" does not.
        c.look(CheckedJson(value, "v", JsonLimits{4, 2}));
    } catch (const JsonFieldError &e) {
        error = e.what();
        // Callers may use the two parts or the joined text; this holds them to the same content on
        // each refused row.
        EXPECT_EQ(error, e.place() + ": " + e.problem());
    }
    // One comparison serves both outcomes: the text stays empty when nothing is thrown, so a
    // missing refusal fails here just as a wrong message does.
    EXPECT_EQ(error, c.error);
}

// With these two as bounds, each 64-bit signed value is in range. One past the top,
// 9223372036854775808, still parses as an unsigned number, so the reader must refuse it without
// wrapping it to a negative one.
constexpr std::int64_t kLeast = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMost = std::numeric_limits<std::int64_t>::max();

// Some rows fix less obvious rules. 3.0 is no integer although it is whole. A limit passed to
// arraySize replaces the general one, so 3 elements pass where 2 is the rule. A value shown in a
// message is cut after 40 characters, the opening quote included: 39 of the 43 letters remain,
// then three dots and no closing quote. anyValue applies the limits at each depth and names the
// inner place, as in v.a[1]["b c"].
INSTANTIATE_TEST_SUITE_P(
    Accessors, LookTest,
    ::testing::Values(
        Look{"integer_top", "255", [](const CheckedJson &v) { v.integer(0, 255); }, ""},
        Look{"integer_above", "256", [](const CheckedJson &v) { v.integer(0, 255); },
             "v: expected an integer from 0 to 255, got 256"},
        Look{"integer_below", "0", [](const CheckedJson &v) { v.integer(1, 9); },
             "v: expected an integer from 1 to 9, got 0"},
        Look{"integer_negative", "-1", [](const CheckedJson &v) { v.integer(0, 9); },
             "v: expected an integer from 0 to 9, got -1"},
        Look{"integer_positive_in_a_negative_range", "5",
             [](const CheckedJson &v) { v.integer(-10, -1); },
             "v: expected an integer from -10 to -1, got 5"},
        Look{"integer_negative_range", "-10", [](const CheckedJson &v) { v.integer(-10, -1); }, ""},
        Look{"integer_widest", "9223372036854775807",
             [](const CheckedJson &v) { v.integer(kLeast, kMost); }, ""},
        Look{"integer_past_the_widest", "9223372036854775808",
             [](const CheckedJson &v) { v.integer(kLeast, kMost); },
             "v: expected an integer from -9223372036854775808 to 9223372036854775807, got "
             "9223372036854775808"},
        Look{"integer_written_as_a_fraction", "3.0", [](const CheckedJson &v) { v.integer(0, 9); },
             "v: expected an integer from 0 to 9, got 3.0"},
        Look{"integer_or_null_null", "null",
             [](const CheckedJson &v) { EXPECT_FALSE(v.integerOrNull(0, 1)); }, ""},
        Look{"integer_or_null_text", R"("1")", [](const CheckedJson &v) { v.integerOrNull(0, 1); },
             R"(v: expected an integer from 0 to 1 or null, got "1")"},
        Look{"number_text", R"("1")", [](const CheckedJson &v) { v.number(); },
             R"(v: expected a number, got "1")"},
        Look{"number_or_null", "false", [](const CheckedJson &v) { v.numberOrNull(); },
             "v: expected a number or null, got false"},
        Look{"number_integer", "-7", [](const CheckedJson &v) { EXPECT_EQ(v.number(), -7.0); }, ""},
        Look{"boolean_number", "0", [](const CheckedJson &v) { v.boolean(); },
             "v: expected true or false, got 0"},
        Look{"one_of_number", "3",
             [](const CheckedJson &v) {
                 // A value of the wrong type gets the same message as an unknown word, so the
                 // choices are listed in both cases.
                 v.oneOf({"a", "b"});
             },
             "v: expected one of a, b, got 3"},
        Look{"one_of_other", R"("A")",
             [](const CheckedJson &v) {
                 // The match is case-sensitive: "A" is not a.
                 v.oneOf({"a", "b"});
             },
             R"(v: expected one of a, b, got "A")"},
        Look{"string_at_the_limit", R"("abcd")", [](const CheckedJson &v) { v.string(); }, ""},
        Look{"string_past_the_limit", R"("abcde")", [](const CheckedJson &v) { v.string(); },
             "v: a string longer than 4 bytes"},
        Look{"string_or_null_past_the_limit", R"("abcde")",
             [](const CheckedJson &v) { v.stringOrNull(); }, "v: a string longer than 4 bytes"},
        Look{"string_cut_short_when_shown", R"(["abcdefghijklmnopqrstuvwxyzabcdefghijklmnopq"])",
             [](const CheckedJson &v) { v[0].number(); },
             R"(v[0]: expected a number, got "abcdefghijklmnopqrstuvwxyzabcdefghijklm...)"},
        Look{"strings_one_not", R"(["a", 2])", [](const CheckedJson &v) { v.strings(); },
             "v[1]: expected a string, got 2"},
        Look{"array_past_the_limit", "[1, 2, 3]", [](const CheckedJson &v) { v.arraySize(); },
             "v: more than 2 elements"},
        Look{"array_within_its_own_limit", "[1, 2, 3]",
             [](const CheckedJson &v) { EXPECT_EQ(v.arraySize(3), 3U); }, ""},
        Look{"element_missing", "[1]", [](const CheckedJson &v) { v[1]; }, "v[1]: missing"},
        Look{"element_of_an_object", "{}", [](const CheckedJson &v) { v[0]; },
             "v: expected an array, got an object"},
        Look{"object_past_the_limit", R"({"a": 1, "b": 2, "c": 3})",
             [](const CheckedJson &v) { v.object(); }, "v: more than 2 members"},
        Look{"member_missing", R"({"a": 1})", [](const CheckedJson &v) { v["b"]; }, "v.b: missing"},
        Look{"member_that_may_be_missing", R"({"a": 1})",
             [](const CheckedJson &v) { EXPECT_FALSE(v.find("b")); }, ""},
        Look{"member_of_an_array", "[1]", [](const CheckedJson &v) { v.find("b"); },
             "v: expected an object, got an array of 1 element"},
        Look{"any_value_deep_string", R"({"a": [1, {"b c": "abcde"}]})",
             [](const CheckedJson &v) { v.anyValue(); },
             R"(v.a[1]["b c"]: a string longer than 4 bytes)"},
        Look{"any_value_long_array", R"({"a": [[1, 2, 3]]})",
             [](const CheckedJson &v) { v.anyValue(); }, "v.a[0]: more than 2 elements"},
        Look{"any_value_within", R"({"a": [null, true], "b": -1.5})",
             [](const CheckedJson &v) { v.anyValue(); }, ""}),
    [](const ::testing::TestParamInfo<Look> &testCase) {
        // GoogleTest builds the test's name from this, so a row's name must be unique in the table
        // and hold only letters, digits and underscores.
        return std::string(testCase.param.name);
    });

TEST(CheckedJsonLook, AnInfiniteNumberIsNamedAsSuch)
{
    // These are built in code because JSON has no notation for an infinity or NaN.
    const json values = json::array({std::numeric_limits<double>::infinity(),
                                     -std::numeric_limits<double>::infinity(),
                                     std::numeric_limits<double>::quiet_NaN()});
    // No place is given, so the elements are named [0], [1] and [2] with nothing before them. The
    // default limits apply here, and they admit three elements.
    const CheckedJson array(values);
    const char *shown[] = {"Infinity", "-Infinity", "NaN"};
    for (std::size_t i = 0; i < 3; ++i) {
        try {
            array[i].numberOrNull();
            // ADD_FAILURE lets the loop go on to the remaining values, where FAIL would leave the
            // test.
            ADD_FAILURE() << i;
        } catch (const JsonFieldError &e) {
            EXPECT_EQ(e.what(), "[" + std::to_string(i) +
                                    "]: expected a finite number or null, got " + shown[i]);
        }
    }
    try {
        // The walk stops at the first bad element, so only [0] is named. The message lacks "or
        // null" because that wording belongs to numberOrNull.
        array.anyValue();
        ADD_FAILURE() << "an infinity was taken";
    } catch (const JsonFieldError &e) {
        EXPECT_STREQ(e.what(), "[0]: expected a finite number, got Infinity");
    }
}

TEST(CheckedJsonLook, TheDocumentItselfIsNamed)
{
    const json value = json::array();
    try {
        CheckedJson(value).object();
        FAIL();
    } catch (const JsonFieldError &e) {
        // The error already carries the readable form of the empty place, so a caller need not
        // pass it through shownPlace.
        EXPECT_EQ(e.place(), "(the document)");
        EXPECT_EQ(e.problem(), "expected an object, got an empty array");
    }
}

// The error parsing gives: "" where the text reads.
std::string parseError(const std::string &text, std::size_t maxDepth)
{
    // The prefix tells which exception came and, for JsonTextError, what tooDeep() said, so a test
    // cannot pass on the right words from the wrong kind of error.
    try {
        parseJsonText(text, maxDepth);
    } catch (const JsonTextError &e) {
        return std::string(e.tooDeep() ? "deep: " : "text: ") + e.what();
    } catch (const JsonFieldError &e) {
        return std::string("field: ") + e.what();
    }
    return "";
}

TEST(CheckedJsonParse, RefusesNestingPastTheDepthGiven)
{
    // Depth counts open arrays and objects, not the values in them: "[[]]" is 2 deep and passes at
    // 2, and a third bracket is refused even when empty.
    EXPECT_EQ(parseError("[[]]", 2), "");
    EXPECT_EQ(parseError("[[[]]]", 2), "deep: nested deeper than 2 levels");
    EXPECT_EQ(parseError(R"({"a": {"b": 1}})", 2), "");
    EXPECT_EQ(parseError(R"({"a": {"b": {}}})", 2), "deep: nested deeper than 2 levels");
    // A bare number opens no container, so it reads even at depth 0.
    EXPECT_EQ(parseError("1", 0), "");
    EXPECT_EQ(parseError("[]", 0), "deep: nested deeper than 0 levels");
}

TEST(CheckedJsonParse, RefusesAKeyGivenTwiceNamingItsObject)
{
    // A finished JSON object holds one value for each key, so a repeat can be found only while the
    // text is being read.
    EXPECT_EQ(parseError(R"({"a": 1, "b": 2, "a": 3})", 8),
              R"(field: (the document): the key "a" appears twice)");
    // The place counts every earlier element: index 2 of the outer array, index 1 after the 5,
    // then member x, which holds y twice.
    EXPECT_EQ(parseError(R"([0, {}, [5, {"x": {"y": 1, "y": 1}}]])", 8),
              R"(field: [2][1].x: the key "y" appears twice)");
    // Objects of the same depth one after the other, with the same keys, are no repeat.
    EXPECT_EQ(parseError(R"([{"a": 1, "b": 2}, {"a": 1, "b": 2}, {"b": {"a": 1}, "a": 1}])", 8),
              "");
    // The keys seen in k must be forgotten when it closes; only the second a inside l is a repeat.
    EXPECT_EQ(parseError(R"({"k": {"a": 1}, "l": {"a": 1, "a": 1}})", 8),
              R"(field: l: the key "a" appears twice)");
}

TEST(CheckedJsonParse, TextThatIsNotJsonIsTheLibrarysWordsOnOneLine)
{
    // The column is one past the three characters given, where the input ended. The wording is the
    // JSON library's own, so a change of its messages would show up here.
    EXPECT_EQ(parseError("[1,", 8), "text: not JSON: parse error at line 1, column 4: syntax error "
                                    "while parsing value - unexpected end of input; expected '[', "
                                    "'{', or a literal");
    EXPECT_EQ(parseError("\"\x1b[2J", 8),
              "text: not JSON: parse error at line 1, column 2: syntax error while parsing value - "
              "invalid string: control character U+001B (ESC) must be escaped to \\u001B; last "
              "read: '\"<U+001B>'");
    // The library's bracketed tag is dropped and the newline becomes a visible \n, which keeps the
    // message on one line.
    EXPECT_EQ(notJsonText("[json.exception.parse_error.101] a\nb"), "not JSON: a\\nb");
    // Text without the tag is kept whole.
    EXPECT_EQ(notJsonText("plain words"), "not JSON: plain words");
}

} // namespace
} // namespace rtsurvey
