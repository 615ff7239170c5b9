// Streams under the Brotli filter, which PDF readers before PDF 2.0's
// extension (poppler among them) refuse, decoded in place before parsing.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace docreader::pdf {

// Whether `data` names the Brotli filter anywhere.
bool UsesBrotli(std::string_view data);

// `data` with each stream whose first filter is Brotli decoded and that
// filter dropped from its dictionary, its length set to the new size. The
// file's cross-reference offsets no longer hold; the parser rebuilds them,
// as it does for any damaged file. Fails on a stream that does not decode or
// when the decoded streams would pass kMaxInputBytes.
base::Result<std::string> DecodeBrotliStreams(std::string_view data);

}  // namespace docreader::pdf
