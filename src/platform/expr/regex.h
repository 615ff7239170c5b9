// RE2 behind the language's `matches`: patterns compiled with a memory bound, and a small
// shared cache for patterns computed at run time.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"

namespace platform::expr {

class Regex;

// Compiles `pattern`; the error text is RE2's.
base::Result<std::shared_ptr<const Regex>> CompileRegex(std::string_view pattern);
// The same through a bounded cache shared by all programs.
base::Result<std::shared_ptr<const Regex>> CachedRegex(std::string_view pattern);
// Whether `re` matches anywhere in `text`.
bool Search(const Regex& re, std::string_view text);

}  // namespace platform::expr
