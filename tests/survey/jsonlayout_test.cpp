// SPDX-License-Identifier: MIT
// Tests of JSON text laid out as the survey file lays it out: the same bytes as the
// document written by the library, whatever its strings hold; and a member's text
// found at the top level only.
#include "jsonlayout.h"

#include "outputforms.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

using namespace rtsurvey;
using nlohmann::json;

// dumpJson's text of the value as it stands at that depth of a document.
std::string nestedDump(const json &value, std::size_t depth)
{
    std::string text = dumpJson(value);
    text.pop_back();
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
};

class Layout : public testing::TestWithParam<LayoutCase> {};

TEST_P(Layout, IsTheLibrarysTextAtEveryDepth)
{
    const json value = json::parse(GetParam().json);
    const std::string compact = value.dump(-1, ' ', false, json::error_handler_t::replace);
    for (const std::size_t depth : {0U, 1U, 4U}) {
        SCOPED_TRACE(depth);
        EXPECT_EQ(laidOut(compact, depth), nestedDump(value, depth));
        // Spaces between the tokens, as a line written by hand may have, are dropped.
        EXPECT_EQ(laidOut(value.dump(3), depth), nestedDump(value, depth));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, Layout,
    testing::Values(
        LayoutCase{"Scalar", "0.0031000999999999997"}, LayoutCase{"Null", "null"},
        LayoutCase{"EmptyObjectAndArray", R"({"a":{},"b":[],"c":[{}, []]})"},
        LayoutCase{"Run",
                   R"({"activity":{"interrupts":450,"load_cpu_busy":null},"error":null,
                       "metrics":{"sequential_s":1.2e-05,"threaded_s":0.002510001},
                       "repetition":1,"status":"ok","wall_s":0.0031})"},
        LayoutCase{"Histogram", R"({"buckets_us":[[0,12],[1,3],[17,1]],"limit_us":10000})"},
        LayoutCase{"StringsThatLookLikeLayout",
                   R"({"a {b}":"x, [y]: z","q":"say \"{\" \\","u":"µs \u0001 \n\t"})"},
        LayoutCase{"DeepArrays", R"([[[1,[2,[]]],{"k":[true,false,null]}]])"},
        LayoutCase{"Numbers", R"([-1,18446744073709551615,-9223372036854775808,1e300,-0.0])"}),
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
