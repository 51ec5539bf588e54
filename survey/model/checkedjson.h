// SPDX-License-Identifier: MIT
// Checked reading of JSON from outside (survey files, cyclictest's run files): typed
// looks at a value that throw one error naming its place in the document, what was
// expected there and what was found, so that a wrong file is one line, never a crash.
//
// A place reads as a person would write it: "programs[2].runs[14].latency.cpus[0].max_s",
// with a key that is not a plain name quoted as JSON, as in context["odd key"]; the
// document itself is "(the document)".
#ifndef RTC_SURVEY_CHECKEDJSON_H
#define RTC_SURVEY_CHECKEDJSON_H

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace rtsurvey {

// A value that does not read. what() is "place: problem", as in
// "programs[0].runs[1].status: expected one of ok, failed, got \"crashed\"".
class JsonFieldError : public std::runtime_error {
public:
    JsonFieldError(const std::string &place, const std::string &problem);
    const std::string &place() const { return place_; }
    const std::string &problem() const { return problem_; }

private:
    std::string place_;
    std::string problem_;
};

// Text that is not JSON, or JSON past the depth a reader takes. what() is
// "not JSON: <the library's words>" or "nested deeper than N levels".
class JsonTextError : public std::runtime_error {
public:
    JsonTextError(const std::string &what, bool tooDeep)
        : std::runtime_error(what), tooDeep_(tooDeep)
    {
    }
    bool tooDeep() const { return tooDeep_; }

private:
    bool tooDeep_;
};

// The place of a member and of an element, from the place of their container ("" for
// the document): ("programs", 2) is "programs[2]", ("runs[1]", "status") is
// "runs[1].status", ("context", "odd key") is context["odd key"].
std::string memberPlace(const std::string &place, std::string_view key);
std::string elementPlace(const std::string &place, std::size_t index);
// The place as an error shows it: "(the document)" for "".
std::string shownPlace(const std::string &place);

// "not JSON: <words>": the library's message for text that does not parse, without
// its "[json.exception.parse_error.101] " tag, as one line of plain text.
std::string notJsonText(const std::string &libraryMessage);

// The errors of an object that holds the key twice (at the object's place), and of
// text nested deeper than maxDepth, for every reader of JSON text to give alike.
JsonFieldError keyGivenTwice(const std::string &place, std::string_view key);
JsonTextError tooDeep(std::size_t maxDepth);

// The text as JSON, refusing nesting deeper than maxDepth (JsonTextError) and an object
// that holds one key twice (JsonFieldError at the object's place), which the library
// would read as its last value in silence.
nlohmann::json parseJsonText(std::string_view text, std::size_t maxDepth);

// What a document may hold at most; past it a value is refused, not read.
struct JsonLimits {
    std::size_t stringBytes = std::numeric_limits<std::size_t>::max();
    std::size_t items = std::numeric_limits<std::size_t>::max(); // of an object or an array
};

// A checked look at one value of a document and its place there. It refers to the
// value, which must outlive it.
class CheckedJson {
public:
    explicit CheckedJson(const nlohmann::json &value, std::string place = {},
                         JsonLimits limits = {})
        : value_(&value), place_(std::move(place)), limits_(limits)
    {
    }

    const nlohmann::json &value() const { return *value_; }
    const std::string &place() const { return place_; }
    bool isNull() const { return value_->is_null(); }

    // An object of at most the limit's items; its member that must be there, and one
    // that may be.
    const CheckedJson &object() const;
    CheckedJson operator[](std::string_view key) const;
    std::optional<CheckedJson> find(std::string_view key) const;
    // An array of at most limit elements (the limit's items by default), and its element.
    std::size_t arraySize(std::optional<std::size_t> limit = std::nullopt) const;
    CheckedJson operator[](std::size_t index) const;

    // Each element of an array, each member of an object, in order: f(element) and
    // f(key, member).
    template <typename F> void forEachElement(std::optional<std::size_t> limit, F &&f) const
    {
        const std::size_t size = arraySize(limit);
        for (std::size_t i = 0; i < size; ++i) {
            f(at(i));
        }
    }
    template <typename F> void forEachMember(F &&f) const
    {
        for (const auto &[key, item] : object().value_->items()) {
            f(key, CheckedJson(item, memberPlace(place_, key), limits_));
        }
    }

    std::string string() const; // within the limit's bytes
    double number() const;      // finite
    // A whole number in [low, high], written as one: 3.0 is not.
    std::int64_t integer(std::int64_t low, std::int64_t high) const;
    bool boolean() const;
    // A string among names.
    std::string oneOf(const std::vector<std::string> &names) const;
    // An array of strings (of at most the limit's items).
    std::vector<std::string> strings() const;

    // The same, where null stands for an unknown.
    std::optional<std::string> stringOrNull() const;
    std::optional<double> numberOrNull() const;
    std::optional<std::int64_t> integerOrNull(std::int64_t low, std::int64_t high) const;

    // A value of any shape, kept as it is: its strings, objects and arrays within the
    // limits and its numbers finite, all the way down.
    void anyValue() const;

    // The value as an error shows it: a scalar as its JSON text (cut at 40 bytes), an
    // array by its size ("an array of 3 elements"), an object as "an object".
    std::string shown() const;
    // Errors at this place: the problem, and "expected <what>, got <shown()>".
    [[noreturn]] void fail(const std::string &problem) const;
    [[noreturn]] void expected(std::string_view what) const;

private:
    // The checks, with " or null" in what they expect where null would do.
    std::string stringAs(std::string_view orNull) const;
    double numberAs(std::string_view orNull) const;
    std::int64_t integerAs(std::int64_t low, std::int64_t high, std::string_view orNull) const;

    CheckedJson at(std::size_t index) const
    {
        return CheckedJson((*value_)[index], elementPlace(place_, index), limits_);
    }

    const nlohmann::json *value_;
    std::string place_;
    JsonLimits limits_;
};

} // namespace rtsurvey

#endif
