// Streams under the Brotli filter, which PDF readers before PDF 2.0's
// extension (poppler among them) refuse, decoded before parsing.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace docreader::pdf {

// Whether `data` names the Brotli filter anywhere.
bool UsesBrotli(std::string_view data);

// `data` with an update appended, as an editor saves one: each object whose
// stream has Brotli as its first filter is written again with that stream
// under Flate instead (stored, so it costs a copy and no compression, and
// keeps the filter's parameters), and a cross-reference section points at
// the new copies. The original bytes stay where they are, so every offset of
// the file's own cross-reference (tables, streams, object streams) still
// holds. Fails on a stream that does not decode or when the decoded streams
// would pass kMaxInputBytes.
base::Result<std::string> DecodeBrotliStreams(std::string_view data);

}  // namespace docreader::pdf
