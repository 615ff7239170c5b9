// Names, paths and ids as the page and the stored flows give them, with the blanks
// around them dropped before they are compared or looked up.
#pragma once

#include <string>
#include <string_view>

#include "base/utf8.h"

namespace flowruns {

inline std::string Trimmed(std::string_view text) {
  return std::string(base::TrimSpace(text));
}

inline bool Blank(std::string_view text) {
  return base::TrimSpace(text).empty();
}

}  // namespace flowruns
