// Reading a reader's input whole, and the bounds every reader keeps.
#pragma once

#include <cstddef>
#include <istream>
#include <string>
#include <string_view>

#include "base/result.h"
#include "docreader/docreader.h"

namespace docreader {

// The whole stream, or an error once it passes `limit` bytes.
base::Result<std::string> ReadInput(std::istream& in, std::size_t limit = kMaxInputBytes);

// The error for output that would pass kMaxOutputBytes.
base::Error OutputTooLarge();

}  // namespace docreader
