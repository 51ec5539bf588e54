// SPDX-License-Identifier: MIT
// Tests of JSON text laid out as the survey file lays it out: the bytes expected,
// whatever its strings hold, and the same document read back; and a member's text
// found at the top level only.
#include "jsonlayout.h"

#include "outputforms.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

using namespace rtsurvey;
using nlohmann::json;

// The expected text as it stands at that depth of a document.
std::string atDepth(const std::string &text, std::size_t depth)
{
    std::string out;
    for (const char c : text) {
        out += c;
        if (c == '\n') {
            out.append(depth * 2, ' ');
        }
    }
    return out;
}

struct LayoutCase {
    const char *name;
    const char *json;
    const char *laidOut; // at depth 0
};

class Layout : public testing::TestWithParam<LayoutCase> {};

TEST_P(Layout, IsTheFilesTextAtEveryDepthAndReadsAsTheSameDocument)
{
    const LayoutCase &c = GetParam();
    const json value = json::parse(c.json);
    const std::string compact = value.dump(-1, ' ', false, json::error_handler_t::replace);
    for (const std::size_t depth : {0U, 1U, 4U}) {
        SCOPED_TRACE(depth);
        EXPECT_EQ(laidOut(compact, depth), atDepth(c.laidOut, depth));
        // Spaces between the tokens, as a line written by hand may have, are dropped.
        EXPECT_EQ(laidOut(value.dump(3), depth), atDepth(c.laidOut, depth));
    }
    EXPECT_EQ(json::parse(laidOut(compact, 0)), value);
    EXPECT_EQ(dumpJson(value), std::string(c.laidOut) + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Texts, Layout,
    testing::Values(
        LayoutCase{"Scalar", "0.0031000999999999997", "0.0031000999999999997"},
        LayoutCase{"Null", "null", "null"},
        LayoutCase{"EmptyObjectAndArray", R"({"a":{},"b":[],"c":[{}, []]})",
                   "{\n  \"a\": {},\n  \"b\": [],\n  \"c\": [\n    {},\n    []\n  ]\n}"},
        LayoutCase{"Run",
                   R"({"activity":{"interrupts":450,"load_cpu_busy":null},"error":null,
                       "metrics":{"sequential_s":1.2e-05,"threaded_s":0.002510001},
                       "repetition":1,"status":"ok","wall_s":0.0031})",
                   "{\n  \"activity\": {\n    \"interrupts\": 450,\n    \"load_cpu_busy\": "
                   "null\n  },\n  \"error\": null,\n  \"metrics\": {\n    \"sequential_s\": "
                   "1.2e-05,\n    \"threaded_s\": 0.002510001\n  },\n  \"repetition\": 1,\n  "
                   "\"status\": \"ok\",\n  \"wall_s\": 0.0031\n}"},
        // A bucket a line, and each CPU's counts on one line: not a number a line.
        LayoutCase{"Histogram",
                   R"({"buckets_us":[[0,12],[1,3],[17,1]],"bucket_counts":[12,0,1],
                       "limit_us":10000})",
                   "{\n  \"bucket_counts\": [12, 0, 1],\n  \"buckets_us\": [\n    [0, 12],\n   "
                   " [1, 3],\n    [17, 1]\n  ],\n  \"limit_us\": 10000\n}"},
        LayoutCase{"StringsThatLookLikeLayout",
                   R"({"a {b}":"x, [y]: z","q":"say \"{\" \\","u":"µs \u0001 \n\t"})",
                   "{\n  \"a {b}\": \"x, [y]: z\",\n  \"q\": \"say \\\"{\\\" \\\\\",\n  \"u\": "
                   "\"µs \\u0001 \\n\\t\"\n}"},
        // An array with a string in it is laid out an element a line.
        LayoutCase{"ArrayWithAString", R"([1,"a, b",null])", "[\n  1,\n  \"a, b\",\n  null\n]"},
        LayoutCase{"DeepArrays", R"([[[1,[2,[]]],{"k":[true,false,null]}]])",
                   "[\n  [\n    [\n      1,\n      [\n        2,\n        []\n      ]\n    ],\n"
                   "    {\n      \"k\": [true, false, null]\n    }\n  ]\n]"},
        LayoutCase{"Numbers", R"([-1,18446744073709551615,-9223372036854775808,1e300,-0.0])",
                   "[-1, 18446744073709551615, -9223372036854775808, 1e+300, -0.0]"}),
    [](const auto &param) { return std::string(param.param.name); });

struct MemberCase {
    const char *name;
    const char *object;
    const char *key;
    const char *text; // empty: none
};

class Member : public testing::TestWithParam<MemberCase> {};

TEST_P(Member, IsFoundAtTheTopLevelOnly)
{
    const MemberCase &c = GetParam();
    EXPECT_EQ(memberText(c.object, c.key), std::string_view(c.text));
}

INSTANTIATE_TEST_SUITE_P(
    Lines, Member,
    testing::Values(MemberCase{"Object", R"({"program":"fifoprobe","run":{"a":[1,{"b":2}]},"x":1})",
                               "run", R"({"a":[1,{"b":2}]})"},
                    MemberCase{"Last", R"({"a":1,"run":[1,2]})", "run", "[1,2]"},
                    MemberCase{"Scalar", R"({"a":1,"run":-1.5e-3})", "run", "-1.5e-3"},
                    MemberCase{"WithSpaces", R"( { "a" : "run" , "run" : { "x" : 1 } } )", "run",
                               R"({ "x" : 1 })"},
                    MemberCase{"OnlyNested", R"({"a":{"run":1},"b":[{"run":2}]})", "run", ""},
                    MemberCase{"OnlyInAString", R"({"a":"\"run\":{}","b":"run"})", "run", ""},
                    MemberCase{"WrittenWithAnEscape", R"({"r\u0075n":{}})", "run", ""},
                    MemberCase{"NotAnObject", R"(["run",{}])", "run", ""}),
    [](const auto &param) { return std::string(param.param.name); });

} // namespace
