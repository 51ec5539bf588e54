// SPDX-License-Identifier: MIT
// The text of a failed system call, in one form for every caller.
#include "syserror.h"

#include <cstring>
#include <stdexcept>

std::string describeSystemError(std::string_view call, std::string_view value, int err)
{
    std::string text(call);
    text += '(';
    if (!value.empty()) {
        text += '"';
        text += value;
        text += '"';
    }
    text += "): ";
    text += std::strerror(err);
    return text;
}

void throwSystemError(std::string_view call, std::string_view value, int err)
{
    throw std::runtime_error(describeSystemError(call, value, err));
}
