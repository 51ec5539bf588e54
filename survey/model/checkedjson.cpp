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

// Turns JSON text into a document and reads typed values out of it, throwing an error that names
// the place of whatever does not fit. parseJsonText drives CheckedBuilder through the library's
// parser events, so excess depth and repeated keys are refused while the tree is being built.
// CheckedJson then wraps a value of the tree with its place and limits, and hands both down to the
// members and elements it gives out. Its readers check kind first, then size or range, and end in
// expected or fail, which throw JsonFieldError. The OrNull readers share their checks with the
// plain ones and differ in the words of the error.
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
    // The cast matters because isalnum is undefined for negative values, which the bytes of
    // non-ASCII text can be where char is signed.
    return !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
    });
}

// Builds the document as the library's parser does, event by event, refusing text
// nested deeper than the limit as it opens and an object that holds a key twice as
// it closes (naming the first such key in sorted order, and its place).
class CheckedBuilder {
public:
    explicit CheckedBuilder(std::size_t maxDepth) : maxDepth_(maxDepth) {}

    // Moves the document out, so it is to be called once, after the parser has finished.
    json take() { return std::move(root_); }

    // The names are those the library's SAX interface calls.
    // NOLINTBEGIN(readability-identifier-naming)
    bool null() { return value(nullptr); }
    bool boolean(bool v) { return value(v); }
    bool number_integer(json::number_integer_t v) { return value(v); }
    bool number_unsigned(json::number_unsigned_t v) { return value(v); }
    bool number_float(json::number_float_t v, const json::string_t & /*text*/) { return value(v); }
    // The parser hands over its own buffer by mutable reference, so the text can be moved rather
    // than copied.
    bool string(json::string_t &v) { return value(std::move(v)); }
    bool binary(json::binary_t &v) { return value(json::binary(std::move(v))); }
    bool start_object(std::size_t /*elements*/) { return open(json::object()); }
    bool start_array(std::size_t /*elements*/) { return open(json::array()); }
    bool key(json::string_t &key)
    {
        OpenValue &frame = frames_.back();
        // The member goes in as null until its value arrives. For a repeated key emplace adds
        // nothing and returns the entry already there, so the slot is the old one and the later
        // value overwrites it; end_object then throws.
        const auto [at, added] =
            frame.value->get_ref<json::object_t &>().emplace(std::move(key), nullptr);
        frame.key = &at->first;
        frame.slot = &at->second;
        // Keeps the smallest repeated key: for b, b, a, a it holds "b" first, then "a".
        if (!added && (frame.twice == nullptr || at->first < *frame.twice)) {
            frame.twice = &at->first;
        }
        return true;
    }
    bool end_object()
    {
        // Checked only when the object closes, once all its keys are known. An inner object closes
        // before its container, so its repeated key is the one reported.
        if (const std::string *twice = frames_.back().twice) {
            std::string place;
            // Walks the containers around the closing object, leaving out its own frame. An
            // array's open element is its last, hence size - 1. For {"runs": [{}, {"a": 1, "a":
            // 2}]} the outer frames give "runs", then "runs[1]".
            for (std::size_t i = 0; i + 1 < frames_.size(); ++i) {
                const OpenValue &outer = frames_[i];
                place = outer.key == nullptr ? elementPlace(place, outer.value->size() - 1)
                                             : memberPlace(place, *outer.key);
            }
            // Not one of the library's exceptions, so it passes through the catch in parseJsonText
            // unchanged.
            throw keyGivenTwice(place, *twice);
        }
        frames_.pop_back();
        return true;
    }
    bool end_array()
    {
        frames_.pop_back();
        return true;
    }
    template <typename Exception>
    bool parse_error(std::size_t /*position*/, const std::string & /*token*/, const Exception &e)
    {
        // Thrown as the library's own exception type, which parseJsonText catches and rewords.
        throw e;
    }
    // NOLINTEND(readability-identifier-naming)

private:
    // An open object or array: where its next member goes, and its last key.
    struct OpenValue {
        // Points into the tree under construction. It stays valid because a container gains no
        // further member or element while one of its children is open, so an array cannot
        // reallocate under an open frame.
        json *value = nullptr;
        const std::string *key = nullptr;   // an object's last key; null for an array
        json *slot = nullptr;               // where an object's next value goes
        const std::string *twice = nullptr; // the first key given twice
    };

    // The value where it belongs: the document, an array's next element, or the
    // member of its key.
    json &put(json &&v)
    {
        // No open container means this is the top-level value.
        if (frames_.empty()) {
            root_ = std::move(v);
            return root_;
        }
        OpenValue &frame = frames_.back();
        if (frame.value->is_array()) {
            // The array may reallocate here, but that moves only closed elements, to which no
            // frame points.
            frame.value->get_ref<json::array_t &>().push_back(std::move(v));
            return frame.value->get_ref<json::array_t &>().back();
        }
        *frame.slot = std::move(v);
        return *frame.slot;
    }

    bool value(json &&v)
    {
        put(std::move(v));
        return true;
    }

    bool open(json &&container)
    {
        // Tested before the container is placed. With a limit of 2, [[1]] is read and the third
        // bracket of [[[ is refused; scalars add no depth, so a limit of 0 still takes a bare
        // number.
        if (frames_.size() >= maxDepth_) {
            throw tooDeep(maxDepth_);
        }
        // Placed before its frame is pushed, since put takes the last frame as the parent: the
        // other way round the container would be put into itself.
        json &placed = put(std::move(container));
        OpenValue frame;
        frame.value = &placed;
        frames_.push_back(frame);
        return true;
    }

    std::size_t maxDepth_;
    json root_;
    std::vector<OpenValue> frames_;
};

} // namespace

JsonFieldError::JsonFieldError(const std::string &place, const std::string &problem)
    : std::runtime_error(place + ": " + problem), place_(place), problem_(problem)
{
}

std::string memberPlace(const std::string &place, std::string_view key)
{
    // An empty key is not plain either, so it gets the bracket form instead of leaving a bare dot.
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
    // rfind from position 0 tests for a prefix only. The tag is cut just past its "] "; a message
    // without the tag is kept whole.
    if (words.rfind("[json.exception.", 0) == 0 && end != std::string_view::npos) {
        words.remove_prefix(end + 2);
    }
    return "not JSON: " + terminalText(words);
}

nlohmann::json parseJsonText(std::string_view text, std::size_t maxDepth)
{
    CheckedBuilder builder(maxDepth);
    try {
        // The returned flag is not needed: the builder's handlers return true or throw, and its
        // parse_error throws as well. Text left over after the document is also a parse error.
        json::sax_parse(text, &builder);
    } catch (const json::exception &e) {
        throw JsonTextError(notJsonText(e.what()), false);
    }
    return builder.take();
}

const CheckedJson &CheckedJson::object() const
{
    if (!value_->is_object()) {
        expected("an object");
    }
    // The size of the whole object is checked before any member is looked up, so find and
    // forEachMember are bound by it too.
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
    // object() returns this same look, so the iterator and the end() it is compared with belong to
    // one container. A member holding null is found: only an absent key gives nullopt.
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
    // A limit given by the caller replaces the general one, even when it is larger.
    const std::size_t most = limit.value_or(limits_.items);
    if (value_->size() > most) {
        fail("more than " + std::to_string(most) + " elements");
    }
    return value_->size();
}

CheckedJson CheckedJson::operator[](std::size_t index) const
{
    // at() does not check its index, so the kind and the bound are settled here first. The limit
    // is the general one, whatever limit a caller used for arraySize.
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
    // Counts bytes, not characters, and comes before the text is copied out.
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
    // Integers are taken as well; beyond 2^53 in magnitude they may be rounded to the nearest
    // double.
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
    // Unsigned comes first because the library's is_number_integer is true for unsigned values
    // too. Read as signed, 18446744073709551615 would become -1 and pass a range that starts at
    // -1.
    if (value_->is_number_unsigned()) {
        const auto x = value_->get<std::uint64_t>();
        // The signs are tested before the casts, since a negative bound would turn into a huge
        // unsigned one. For -5 to 10 and x = 7: high is not negative, 7 <= 10, and low <= 0 needs
        // no comparison.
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
    // Reached only for a value within the bounds, so it fits the signed type.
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
    // The kind is tested first, as get_ref throws the library's own exception for a value that is
    // not a string.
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
    // Null is settled before the check, so kOrNull only changes the message: "expected an integer
    // from 0 to 9 or null, got ...".
    return isNull() ? std::nullopt : std::optional(integerAs(low, high, kOrNull));
}

void CheckedJson::anyValue() const
{
    // The readers are called for their checks and their results dropped. Integers, booleans and
    // null have nothing to check. The recursion goes as deep as the value nests, which for text
    // read by parseJsonText is at most its maxDepth.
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
    // JSON has no form for these and the library writes them as null, which would make the error
    // misleading.
    if (value_->is_number_float() && !std::isfinite(value_->get<double>())) {
        const auto x = value_->get<double>();
        return std::isnan(x) ? "NaN" : x > 0 ? "Infinity" : "-Infinity";
    }
    return kindOf(*value_);
}

void CheckedJson::fail(const std::string &problem) const
{
    // Only the error gets "(the document)"; place_ itself stays empty, so that member places built
    // from it start with the key.
    throw JsonFieldError(shownPlace(place_), problem);
}

void CheckedJson::expected(std::string_view what) const
{
    fail("expected " + std::string(what) + ", got " + shown());
}

} // namespace rtsurvey
