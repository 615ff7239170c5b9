// A quick structural check of a JSON text that names the byte offset of its first fault,
// so an agent learns where its "data" went wrong before anything decodes it. It accepts
// some texts a decoder refuses (a comma before a closing bracket, loose number forms, any
// bytes inside strings): it catches gross faults early, nothing more.
#pragma once

#include <cstddef>
#include <string_view>

namespace genebuilder {

// Deeper nesting is refused, so a hostile text cannot exhaust the stack.
inline constexpr int kMaxLintDepth = 512;

struct LintResult {
  std::size_t offset = 0;       // of the first fault in the text cut of its outer blanks
  const char* error = nullptr;  // null when the text is well-formed
  bool ok() const { return error == nullptr; }
};

LintResult Validate(std::string_view text);

}  // namespace genebuilder
