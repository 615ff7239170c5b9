// ASCII lower case, for the MIME types, roles and sources the page sends.
#pragma once

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>

namespace serviceWorkbench {

inline std::string Lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

}  // namespace serviceWorkbench
