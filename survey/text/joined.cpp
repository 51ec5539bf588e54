// SPDX-License-Identifier: MIT
// Names or phrases joined into one line of text.
#include "joined.h"

#include <cstddef>

namespace rtsurvey {

std::string joined(const std::vector<std::string_view> &names, std::string_view separator)
{
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        text += i == 0 ? std::string_view() : separator;
        text += names[i];
    }
    return text;
}

std::string joined(const std::vector<std::string> &names, std::string_view separator)
{
    return joined(std::vector<std::string_view>(names.begin(), names.end()), separator);
}

} // namespace rtsurvey
