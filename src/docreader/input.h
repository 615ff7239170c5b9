// Reading a reader's input whole, and the bounds every reader keeps.
#pragma once

#include <cstddef>
#include <istream>
#include <string>
#include <string_view>

#include "base/result.h"

namespace docreader {

// Largest input a reader takes: documents with pictures (PDF, EPUB) run large.
inline constexpr std::size_t kMaxInputBytes = 256u << 20;
// Largest Markdown a reader hands back; it is copied into a gene's memory.
inline constexpr std::size_t kMaxOutputBytes = 64u << 20;

// The whole stream, or an error once it passes `limit` bytes.
base::Result<std::string> ReadInput(std::istream& in, std::size_t limit = kMaxInputBytes);

// The error for output that would pass kMaxOutputBytes.
base::Error OutputTooLarge();

}  // namespace docreader
