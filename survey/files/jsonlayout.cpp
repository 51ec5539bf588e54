// SPDX-License-Identifier: MIT
// Laying out JSON text a byte at a time: strings are copied whole (their escapes
// included), and the layout is made at each bracket, comma and colon; an array of
// numbers and literals stays on one line.
#include "jsonlayout.h"

#include <algorithm>
#include <optional>

namespace rtsurvey {

namespace {

constexpr std::size_t kIndent = 2; // dumpJson's
// What ends a number or a literal.
constexpr std::string_view kEnds = ",:]} \t\n\r";

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The end of the string that starts at `at` (its opening quote): past its closing one.
std::size_t stringEnd(std::string_view text, std::size_t at)
{
    for (std::size_t i = at + 1; i < text.size(); ++i) {
        if (text[i] == '\\') {
            ++i;
        } else if (text[i] == '"') {
            return i + 1;
        }
    }
    return text.size();
}

// The end of the value that starts at `at`: past its closing bracket, its string, or
// its scalar's last character.
std::size_t valueEnd(std::string_view text, std::size_t at)
{
    std::size_t depth = 0;
    for (std::size_t i = at; i < text.size();) {
        const char c = text[i];
        if (c == '"') {
            i = stringEnd(text, i);
            if (depth == 0) {
                return i;
            }
            continue;
        }
        if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            if (depth == 0) {
                return i; // a scalar's end at its container's close
            }
            if (--depth == 0) {
                return i + 1;
            }
        } else if (depth == 0 && (c == ',' || isSpace(c))) {
            return i;
        }
        ++i;
    }
    return text.size();
}

std::size_t skipSpace(std::string_view text, std::size_t at)
{
    while (at < text.size() && isSpace(text[at])) {
        ++at;
    }
    return at;
}

// Where the array whose elements start at `at` closes, when it holds only numbers
// and literals (no string, object or array): such an array is laid out on one line.
// None for an empty array, which is "[]" like an empty object's "{}".
std::optional<std::size_t> scalarArrayEnd(std::string_view text, std::size_t at)
{
    const std::size_t end = text.find_first_of("[]{}\"", at);
    if (end == std::string_view::npos || text[end] != ']' || skipSpace(text, at) == end) {
        return std::nullopt;
    }
    return end;
}

// The elements of such an array, "[1, 2.5, null]".
void appendScalarArray(std::string &out, std::string_view elements)
{
    out += '[';
    bool first = true;
    for (std::size_t at = 0; at < elements.size();) {
        const std::size_t comma = std::min(elements.find(',', at), elements.size());
        std::string_view element = elements.substr(at, comma - at);
        while (!element.empty() && isSpace(element.front())) {
            element.remove_prefix(1);
        }
        while (!element.empty() && isSpace(element.back())) {
            element.remove_suffix(1);
        }
        out += first ? "" : ", ";
        out.append(element);
        first = false;
        at = comma + 1;
    }
    out += ']';
}

} // namespace

std::string_view memberText(std::string_view object, std::string_view key)
{
    std::size_t at = skipSpace(object, 0);
    if (at >= object.size() || object[at] != '{') {
        return {};
    }
    ++at;
    for (;;) {
        at = skipSpace(object, at);
        if (at >= object.size() || object[at] != '"') {
            return {};
        }
        const std::size_t keyEnd = stringEnd(object, at);
        const std::string_view name = object.substr(at + 1, keyEnd - at - 2);
        at = skipSpace(object, keyEnd);
        if (at >= object.size() || object[at] != ':') {
            return {};
        }
        at = skipSpace(object, at + 1);
        const std::size_t end = valueEnd(object, at);
        if (name == key) {
            return object.substr(at, end - at);
        }
        at = skipSpace(object, end);
        if (at >= object.size() || object[at] != ',') {
            return {};
        }
        ++at;
    }
}

std::string laidOut(std::string_view text, std::size_t depth)
{
    std::string out;
    out.reserve(text.size() * 2);
    const auto newLine = [&out](std::size_t level) {
        out += '\n';
        out.append(level * kIndent, ' ');
    };
    std::size_t level = depth;
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (c == '"') {
            const std::size_t end = stringEnd(text, i);
            out.append(text.substr(i, end - i));
            i = end;
            continue;
        }
        ++i;
        if (isSpace(c)) {
            continue;
        }
        if (c == '[') {
            if (const std::optional<std::size_t> close = scalarArrayEnd(text, i)) {
                appendScalarArray(out, text.substr(i, *close - i));
                i = *close + 1;
                continue;
            }
        }
        if (c == '{' || c == '[') {
            const std::size_t next = skipSpace(text, i);
            const char close = c == '{' ? '}' : ']';
            if (next < text.size() && text[next] == close) {
                out += c;
                out += close; // "{}", "[]"
                i = next + 1;
                continue;
            }
            out += c;
            newLine(++level);
        } else if (c == '}' || c == ']') {
            newLine(--level);
            out += c;
        } else if (c == ',') {
            out += ',';
            newLine(level);
        } else if (c == ':') {
            out += ": ";
        } else {
            // A number or a literal: copied up to the character that ends it.
            const std::size_t end = std::min(text.find_first_of(kEnds, i), text.size());
            out += c;
            out.append(text.substr(i, end - i));
            i = end;
        }
    }
    return out;
}

} // namespace rtsurvey
