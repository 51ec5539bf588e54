// SPDX-License-Identifier: MIT
// Names or phrases joined into one line of text, with a separator between them.
#ifndef RTC_TEXT_JOINED_H
#define RTC_TEXT_JOINED_H

#include <string>
#include <string_view>
#include <vector>

namespace rtsurvey {

// "a,b,c" from {"a", "b", "c"}; "" from none.
std::string joined(const std::vector<std::string_view> &names, std::string_view separator = ",");
std::string joined(const std::vector<std::string> &names, std::string_view separator = ",");

} // namespace rtsurvey

#endif
