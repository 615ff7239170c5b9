// File-name patterns: "*" any run, "?" one character, "[a-z]" / "[^a-z]" sets, "\" a
// literal next character; the whole name must match. A malformed pattern matches nothing.
#pragma once

#include <string_view>

namespace dataspace {

bool GlobMatch(std::string_view pattern, std::string_view name);

}  // namespace dataspace
