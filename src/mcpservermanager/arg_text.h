// The text forms in which arguments reach genes and values reach answers.
#pragma once

#include <string>
#include <string_view>

#include "base/json.h"
#include "base/utf8.h"

namespace mcpservermanager {

// A number as the shortest digits that read back as the same value: plain when the
// power of ten of its first digit lies from -4 to 5 (42, 0.5, 123456, 0.0001),
// otherwise with an exponent of at least two digits (1e+06, 1.234567e+06, 1e-05).
std::string FormatNumber(double value);

// A value as a text: a text unchanged, a flag as "true" or "false", null as "", an
// object or array as its compact JSON (with <, > and & escaped). Numbers of a request all count as
// floating point (FormatNumber); with `integers_as_digits`, whole numbers held as integers keep
// their decimal digits (values that built-in tools return).
std::string ArgumentText(const base::Json& value, bool integers_as_digits = false);

// Nothing but white space (Unicode spaces included).
inline bool IsBlank(std::string_view text) {
  return base::TrimSpace(text).empty();
}

}  // namespace mcpservermanager
