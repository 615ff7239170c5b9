// How the service compares server names and addresses: ASCII case folded.
#pragma once

#include <algorithm>
#include <cctype>
#include <string>

namespace serviceMCPServer {

inline std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace serviceMCPServer
