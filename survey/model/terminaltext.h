// SPDX-License-Identifier: MIT
// Text from a file or a machine made safe to show on a terminal: every table and
// message that shows such text passes it through here, so none of it can break a
// line, move the cursor or drive the terminal. And the pieces every message is
// made of: a number as a person reads it, and names joined into a list (joined.h).
#ifndef RTC_SURVEY_TERMINALTEXT_H
#define RTC_SURVEY_TERMINALTEXT_H

#include "joined.h" // the one join, which the layers below the model use too

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace rtsurvey {

// The text on one line, as it is where it is plain: printable ASCII and well-formed
// UTF-8 are kept. Shown escaped instead:
//  - newline, carriage return and tab as \n, \r, \t; every other control character
//    (C0, DEL, and so the escape that starts a terminal sequence) as \xNN;
//  - C1 control characters (U+0080 to U+009F, which some terminals obey as
//    sequences too), the line and paragraph separators and the bidirectional
//    overrides and isolates (which reorder what is shown) as \uNNNN;
//  - every byte that is not part of well-formed UTF-8 as \xNN.
// A backslash stays as it is, so JSON text passed through keeps its escapes as written.
std::string terminalText(std::string_view text);

// A value from a file for a one-line message: its JSON, escaped to ASCII, cut short
// after 40 bytes (with "...") so that one line stays one readable line.
std::string jsonExcerpt(const nlohmann::json &value);

// A number as messages and tables print it: at most 6 significant digits, no
// trailing zeros ("60", "0.5", "1e+07"), as printf's %g.
std::string numberText(double value);

} // namespace rtsurvey

#endif
