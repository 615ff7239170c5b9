// Media types as they appear in Content-Type headers and MIME records:
// "type/subtype; name=value; name2="quoted value"". The grammar is RFC 2045's:
// tokens of printable ASCII without the "tspecials", values as tokens or
// quoted strings, case kept in values only.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "base/result.h"

namespace platform::image {

struct MediaType {
  // Lower-cased "type/subtype", or a bare "type" when no slash follows.
  std::string type;
  // Names lower-cased, values as written (quoted ones unescaped).
  std::map<std::string, std::string> parameters;
};

// Leading and trailing blanks and a trailing ";" are ignored. Fails on an
// empty or malformed type ("no media type", "expected token after slash",
// "unexpected content after media subtype"), a malformed parameter ("invalid
// media parameter") or a name given twice ("duplicate parameter name").
base::Result<MediaType> ParseMediaType(std::string_view text);

}  // namespace platform::image
