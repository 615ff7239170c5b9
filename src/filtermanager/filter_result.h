// The outcome of a filter run, and the undoing of its redaction tokens.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "filtermanager/context.h"
#include "filtermanager/types.h"

namespace filtermanager {

struct FilterResult {
  std::string original_text;
  std::string filtered_text;
  std::vector<Span> spans;  // after disambiguation, ordered by start, applied or not
  std::string context;      // the run's context id
  RedactionMap redaction_map;

  // `text` with every token "<<<REDACTED-" + id in upper case + ">>>" of the
  // redaction map replaced by the text it stands for. Tokens of other formats,
  // and of ids not in the map, stay. Put-back values are not searched again.
  std::string Unredact(std::string_view text) const;
};

}  // namespace filtermanager
