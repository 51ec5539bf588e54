// SPDX-License-Identifier: MIT
// Checked reading of JSON from outside: every look at a value checks its kind and
// range first, and names the value's place when it fails.
#include "checkedjson.h"

#include "terminaltext.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace rtsurvey {

namespace {

using nlohmann::json;

// What a field that may be null expects, after its kind.
constexpr std::string_view kOrNull = " or null";

std::string kindOf(const json &value)
{
    switch (value.type()) {
    case json::value_t::array:
        return value.empty()       ? std::string("an empty array")
               : value.size() == 1 ? std::string("an array of 1 element")
                                   : "an array of " + std::to_string(value.size()) + " elements";
    case json::value_t::object:
        return "an object";
    case json::value_t::binary:
        return "binary data";
    case json::value_t::discarded:
        return "a discarded value";
    default:
        return jsonExcerpt(value);
    }
}

bool plainKey(std::string_view key)
{
    return !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
    });
}

// Where the parser is: one frame an open object or array, with the keys an object has
// had so far (for the key given twice) and the elements an array has had (for places).
struct OpenValue {
    bool array = false;
    std::size_t elements = 0;
    std::size_t keyCount = 0;
    std::vector<std::string> keys; // kept only to name the key given twice
};

// An object had a key twice, found while the keys were only counted.
struct KeyCameTwice {};

class ParseWatch {
public:
    // keepKeys: each object's keys are kept, to name the one given twice; else only
    // counted (the common case, far quicker), and KeyCameTwice thrown.
    ParseWatch(std::size_t maxDepth, bool keepKeys) : maxDepth_(maxDepth), keepKeys_(keepKeys) {}

    bool event(json::parse_event_t event, const json &parsed)
    {
        switch (event) {
        case json::parse_event_t::object_start:
        case json::parse_event_t::array_start:
            open(event == json::parse_event_t::array_start);
            break;
        case json::parse_event_t::key:
            ++frames_[open_ - 1].keyCount;
            if (keepKeys_) {
                frames_[open_ - 1].keys.push_back(parsed.get<std::string>());
            }
            break;
        case json::parse_event_t::value:
            countElement();
            break;
        case json::parse_event_t::object_end:
            checkKeys(parsed);
            --open_;
            break;
        case json::parse_event_t::array_end:
            --open_;
            break;
        }
        return true;
    }

private:
    void countElement()
    {
        if (open_ > 0 && frames_[open_ - 1].array) {
            ++frames_[open_ - 1].elements;
        }
    }

    void open(bool array)
    {
        if (open_ >= maxDepth_) {
            throw tooDeep(maxDepth_);
        }
        countElement();
        if (open_ == frames_.size()) {
            frames_.emplace_back();
        }
        OpenValue &frame = frames_[open_++];
        frame.array = array;
        frame.elements = 0;
        frame.keyCount = 0;
        frame.keys.clear(); // its room is kept for the next object this deep
    }

    // An object holds fewer members than it was given keys only when one came twice.
    void checkKeys(const json &parsed)
    {
        if (parsed.size() == frames_[open_ - 1].keyCount) {
            return;
        }
        if (!keepKeys_) {
            throw KeyCameTwice{};
        }
        const std::vector<std::string> &keys = frames_[open_ - 1].keys;
        std::vector<std::string> sorted = keys;
        std::sort(sorted.begin(), sorted.end());
        const auto twice = std::adjacent_find(sorted.begin(), sorted.end());
        std::string place;
        for (std::size_t i = 1; i < open_; ++i) {
            const OpenValue &outer = frames_[i - 1];
            place = outer.array ? elementPlace(place, outer.elements - 1)
                                : memberPlace(place, outer.keys.back());
        }
        throw keyGivenTwice(place, *twice);
    }

    std::size_t maxDepth_;
    bool keepKeys_;
    std::vector<OpenValue> frames_;
    std::size_t open_ = 0;
};

} // namespace

JsonFieldError::JsonFieldError(const std::string &place, const std::string &problem)
    : std::runtime_error(place + ": " + problem), place_(place), problem_(problem)
{
}

std::string memberPlace(const std::string &place, std::string_view key)
{
    if (!plainKey(key)) {
        return place + "[" + jsonExcerpt(json(std::string(key))) + "]";
    }
    return place.empty() ? std::string(key) : place + "." + std::string(key);
}

std::string elementPlace(const std::string &place, std::size_t index)
{
    return place + "[" + std::to_string(index) + "]";
}

std::string shownPlace(const std::string &place)
{
    return place.empty() ? "(the document)" : place;
}

JsonFieldError keyGivenTwice(const std::string &place, std::string_view key)
{
    return JsonFieldError(shownPlace(place),
                          "the key " + jsonExcerpt(json(std::string(key))) + " appears twice");
}

JsonTextError tooDeep(std::size_t maxDepth)
{
    return JsonTextError("nested deeper than " + std::to_string(maxDepth) + " levels", true);
}

std::string notJsonText(const std::string &libraryMessage)
{
    std::string_view words = libraryMessage;
    const std::string_view::size_type end = words.find("] ");
    if (words.rfind("[json.exception.", 0) == 0 && end != std::string_view::npos) {
        words.remove_prefix(end + 2);
    }
    return "not JSON: " + terminalText(words);
}

namespace {

json parseWatched(std::string_view text, std::size_t maxDepth, bool keepKeys)
{
    ParseWatch watch(maxDepth, keepKeys);
    try {
        return json::parse(text, [&watch](int /*depth*/, json::parse_event_t event, json &parsed) {
            return watch.event(event, parsed);
        });
    } catch (const json::exception &e) {
        throw JsonTextError(notJsonText(e.what()), false);
    }
}

} // namespace

nlohmann::json parseJsonText(std::string_view text, std::size_t maxDepth)
{
    try {
        return parseWatched(text, maxDepth, false);
    } catch (const KeyCameTwice &) {
        return parseWatched(text, maxDepth, true); // again, to name the key and its place
    }
}

const CheckedJson &CheckedJson::object() const
{
    if (!value_->is_object()) {
        expected("an object");
    }
    if (value_->size() > limits_.items) {
        fail("more than " + std::to_string(limits_.items) + " members");
    }
    return *this;
}

CheckedJson CheckedJson::operator[](std::string_view key) const
{
    std::optional<CheckedJson> member = find(key);
    if (!member) {
        throw JsonFieldError(memberPlace(place_, key), "missing");
    }
    return std::move(*member);
}

std::optional<CheckedJson> CheckedJson::find(std::string_view key) const
{
    const auto found = object().value_->find(key);
    if (found == value_->end()) {
        return std::nullopt;
    }
    return CheckedJson(*found, memberPlace(place_, key), limits_);
}

std::size_t CheckedJson::arraySize(std::optional<std::size_t> limit) const
{
    if (!value_->is_array()) {
        expected("an array");
    }
    const std::size_t most = limit.value_or(limits_.items);
    if (value_->size() > most) {
        fail("more than " + std::to_string(most) + " elements");
    }
    return value_->size();
}

CheckedJson CheckedJson::operator[](std::size_t index) const
{
    if (index >= arraySize()) {
        throw JsonFieldError(elementPlace(place_, index), "missing");
    }
    return at(index);
}

std::string CheckedJson::string() const
{
    return stringAs("");
}

std::string CheckedJson::stringAs(std::string_view orNull) const
{
    if (!value_->is_string()) {
        expected("a string" + std::string(orNull));
    }
    const auto &text = value_->get_ref<const std::string &>();
    if (text.size() > limits_.stringBytes) {
        fail("a string longer than " + std::to_string(limits_.stringBytes) + " bytes");
    }
    return text;
}

double CheckedJson::number() const
{
    return numberAs("");
}

double CheckedJson::numberAs(std::string_view orNull) const
{
    if (!value_->is_number()) {
        expected("a number" + std::string(orNull));
    }
    const auto x = value_->get<double>();
    if (!std::isfinite(x)) {
        expected("a finite number" + std::string(orNull));
    }
    return x;
}

std::int64_t CheckedJson::integer(std::int64_t low, std::int64_t high) const
{
    return integerAs(low, high, "");
}

std::int64_t CheckedJson::integerAs(std::int64_t low, std::int64_t high,
                                    std::string_view orNull) const
{
    bool inRange = false;
    if (value_->is_number_unsigned()) {
        const auto x = value_->get<std::uint64_t>();
        inRange = high >= 0 && x <= static_cast<std::uint64_t>(high) &&
                  (low <= 0 || x >= static_cast<std::uint64_t>(low));
    } else if (value_->is_number_integer()) {
        const auto x = value_->get<std::int64_t>();
        inRange = x >= low && x <= high;
    }
    if (!inRange) {
        expected("an integer from " + std::to_string(low) + " to " + std::to_string(high) +
                 std::string(orNull));
    }
    return value_->get<std::int64_t>();
}

bool CheckedJson::boolean() const
{
    if (!value_->is_boolean()) {
        expected("true or false");
    }
    return value_->get<bool>();
}

std::string CheckedJson::oneOf(const std::vector<std::string> &names) const
{
    const bool known =
        value_->is_string() && std::find(names.begin(), names.end(),
                                         value_->get_ref<const std::string &>()) != names.end();
    if (!known) {
        std::string list;
        for (const std::string &name : names) {
            list += (list.empty() ? "" : ", ") + name;
        }
        expected("one of " + list);
    }
    return value_->get<std::string>();
}

std::vector<std::string> CheckedJson::strings() const
{
    std::vector<std::string> texts;
    forEachElement(std::nullopt,
                   [&texts](const CheckedJson &element) { texts.push_back(element.string()); });
    return texts;
}

std::optional<std::string> CheckedJson::stringOrNull() const
{
    return isNull() ? std::nullopt : std::optional(stringAs(kOrNull));
}

std::optional<double> CheckedJson::numberOrNull() const
{
    return isNull() ? std::nullopt : std::optional(numberAs(kOrNull));
}

std::optional<std::int64_t> CheckedJson::integerOrNull(std::int64_t low, std::int64_t high) const
{
    return isNull() ? std::nullopt : std::optional(integerAs(low, high, kOrNull));
}

void CheckedJson::anyValue() const
{
    if (value_->is_string()) {
        string();
    } else if (value_->is_array()) {
        forEachElement(std::nullopt, [](const CheckedJson &element) { element.anyValue(); });
    } else if (value_->is_object()) {
        forEachMember(
            [](const std::string & /*key*/, const CheckedJson &member) { member.anyValue(); });
    } else if (value_->is_number_float()) {
        number();
    }
}

std::string CheckedJson::shown() const
{
    if (value_->is_number_float() && !std::isfinite(value_->get<double>())) {
        const auto x = value_->get<double>();
        return std::isnan(x) ? "NaN" : x > 0 ? "Infinity" : "-Infinity";
    }
    return kindOf(*value_);
}

void CheckedJson::fail(const std::string &problem) const
{
    throw JsonFieldError(shownPlace(place_), problem);
}

void CheckedJson::expected(std::string_view what) const
{
    fail("expected " + std::string(what) + ", got " + shown());
}

} // namespace rtsurvey
