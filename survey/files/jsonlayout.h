// SPDX-License-Identifier: MIT
// JSON text as it stands in a line (a journal's) laid out as the survey file lays it
// out, without reading it into a document and writing it again: a run's text is
// copied from its journal line into the file.
#ifndef RTC_SURVEY_JSONLAYOUT_H
#define RTC_SURVEY_JSONLAYOUT_H

#include <cstddef>
#include <string>
#include <string_view>

namespace rtsurvey {

// The text of the member key of the object whose text is given (at its top level,
// the key written as it is given, with no escape); empty where it has none. The text
// must be valid JSON, as the parser has already found it.
std::string_view memberText(std::string_view object, std::string_view key);

// Valid JSON text laid out as the survey file lays out its values: two spaces a
// level, ": " after a key, an empty object or array as "{}" or "[]", and an array of
// numbers and literals on one line ("[0, 12]", "[1.5e-05, null]"), so that a file of
// histograms is not one number a line. The text stands at that depth of a document:
// every line after the first indented to the depth. Whitespace between its tokens is
// dropped; its strings and numbers are copied as they are.
std::string laidOut(std::string_view text, std::size_t depth);

} // namespace rtsurvey

#endif
