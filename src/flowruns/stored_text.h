// How a run keeps the texts of its log: short ones raw behind a marker byte, longer ones
// as a Brotli stream.
#pragma once

#include <string>
#include <string_view>

namespace flowruns {

// Empty for an empty text; 0x00 and the text for 1 to 127 bytes; 0x01 and a Brotli
// stream (quality 4) from 128 bytes on.
std::string BrotliCompress(std::string_view text);
// The text again. A Brotli stream that does not decode gives the bytes after the marker.
std::string BrotliDecompress(std::string_view stored);

}  // namespace flowruns
