// SPDX-License-Identifier: MIT
// Text made safe for a terminal: control characters, sequences and bytes that are
// not UTF-8 shown escaped.
#include "terminaltext.h"

#include <cstdio>

namespace rtsurvey {

namespace {

// The code point of the well-formed UTF-8 sequence at the start of text, and its
// length; length 0 where the bytes are not one (overlong forms and surrogates
// included, as UTF-8 forbids them).
struct Decoded {
    char32_t codePoint = 0;
    std::size_t length = 0;
};

Decoded decodeUtf8(std::string_view text)
{
    const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    char32_t codePoint = 0;
    char32_t smallest = 0;
    if (lead >= 0xC2U && lead <= 0xDFU) {
        length = 2;
        codePoint = lead & 0x1FU;
        smallest = 0x80;
    } else if (lead >= 0xE0U && lead <= 0xEFU) {
        length = 3;
        codePoint = lead & 0x0FU;
        smallest = 0x800;
    } else if (lead >= 0xF0U && lead <= 0xF4U) {
        length = 4;
        codePoint = lead & 0x07U;
        smallest = 0x10000;
    } else {
        return {};
    }
    if (text.size() < length) {
        return {};
    }
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0U) != 0x80U) {
            return {};
        }
        codePoint = (codePoint << 6U) | (byte(i) & 0x3FU);
    }
    if (codePoint < smallest || codePoint > 0x10FFFF ||
        (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
        return {};
    }
    return {codePoint, length};
}

// Characters that are well-formed but act on the terminal or on the line's order.
bool actsOnTheTerminal(char32_t c)
{
    return (c >= 0x80 && c <= 0x9F) ||   // C1 controls
           c == 0x2028 || c == 0x2029 || // line and paragraph separators
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069); // bidi
}

// "\\x" or "\\u" and the value in that many upper-case hex digits.
void appendEscaped(std::string &out, std::string_view prefix, unsigned value, unsigned digits)
{
    constexpr std::string_view kDigits = "0123456789ABCDEF";
    out += prefix;
    for (unsigned shift = 4 * digits; shift != 0; shift -= 4) {
        out += kDigits[(value >> (shift - 4)) & 0xFU];
    }
}

} // namespace

std::string terminalText(std::string_view text)
{
    std::string shown;
    shown.reserve(text.size());
    while (!text.empty()) {
        const auto byte = static_cast<unsigned char>(text.front());
        std::size_t used = 1;
        const Decoded decoded = byte < 0x80U ? Decoded{} : decodeUtf8(text);
        if (byte >= 0x20U && byte < 0x7FU) {
            shown += text.front();
        } else if (byte == '\n') {
            shown += "\\n";
        } else if (byte == '\r') {
            shown += "\\r";
        } else if (byte == '\t') {
            shown += "\\t";
        } else if (decoded.length == 0) {
            // The other C0 controls, DEL, and a byte that is not UTF-8.
            appendEscaped(shown, "\\x", byte, 2);
        } else {
            used = decoded.length;
            if (actsOnTheTerminal(decoded.codePoint)) {
                appendEscaped(shown, "\\u", static_cast<unsigned>(decoded.codePoint), 4);
            } else {
                shown.append(text.substr(0, used));
            }
        }
        text.remove_prefix(used);
    }
    return shown;
}

std::string jsonExcerpt(const nlohmann::json &value)
{
    constexpr std::size_t kShownBytes = 40;
    std::string text = value.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
    if (text.size() > kShownBytes) {
        text.resize(kShownBytes);
        text += "...";
    }
    return text;
}

std::string numberText(double value)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%g", value);
    return buffer;
}

} // namespace rtsurvey
