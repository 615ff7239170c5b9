// Grounding: finding where the quotes an extraction model reports stand in
// the source text, from exact search down to approximate search by edit
// distance. All functions are pure.
//
// Byte positions returned here are always character boundaries of the text
// they point into: lower case can change a character's byte length (U+0130,
// the Kelvin sign), so positions found in a lower-cased copy are carried back
// to the source by character index, never by byte count.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "flowmanager/message.h"

namespace flowmanager::blocks {

// Grounded copies of `extractions` in input order: text, offset and length
// (in characters) fixed to their place in `source`; quotes not found even
// approximately are left out. Class and attributes are carried over.
std::vector<Extraction> ResolveExtractionOffsets(std::string_view source,
                                                 const std::vector<Extraction>& extractions);

// One space for every run of tab, line feed, carriage return and space;
// nothing at either end.
std::string NormalizeWhitespace(std::string_view text);

// Where character m of `normalized` (NormalizeWhitespace of the lower-cased
// source) starts in `source`: just after the source character that matched
// normalized's character before m. Empty when the walk does not reach m.
std::optional<std::size_t> MapNormIndexToOriginal(std::string_view source,
                                                  std::string_view normalized, std::size_t m,
                                                  std::size_t n);

// The end in `source` of the normalized span [m, m + n), taking in the white
// space that follows it.
std::size_t MapNormSpanEnd(std::string_view source, std::string_view normalized, std::size_t m,
                           std::size_t n);

// The window of `text` where `pattern` occurs with the fewest edits (the
// earliest end among equals), widened at the start to hold every alignment
// of that distance; empty when the fewest edits exceed `limit`.
std::optional<std::pair<std::size_t, std::size_t>> FuzzySubstringMatch(std::string_view text,
                                                                       std::string_view pattern,
                                                                       int limit);

// Characters in `text`, an invalid byte counting as one.
std::size_t CountCharacters(std::string_view text);

}  // namespace flowmanager::blocks
