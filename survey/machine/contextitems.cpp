// SPDX-License-Identifier: MIT
// Looks a context item up in the registry by its name.
#include "contextitems.h"

#include <algorithm>

namespace rtsurvey {

const ContextItemSpec *findContextItem(std::string_view name)
{
    const auto found =
        std::find_if(kContextItems.begin(), kContextItems.end(),
                     [name](const ContextItemSpec &spec) { return spec.name == name; });
    return found == kContextItems.end() ? nullptr : &*found;
}

} // namespace rtsurvey
