// The parts of a journal that one answer of the tool holds: a journal that any MCP client grows
// has no end, and an agent gains nothing from an answer far beyond what its context takes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "coreTools/journal/markdown_file.h"

namespace journal {

// The most text one answer holds, as much as the Journal page reads at a time.
inline constexpr std::size_t kAnswerBytes = 256 << 10;

struct AnswerPart {
  std::string text;
  std::size_t whole = 0;  // bytes of the whole text the part is taken from
  bool cut() const { return text.size() < whole; }
};

// The text read_journal gives of `sections` (each heading line, then each line, with a line
// break after each), or its newest part of at most `max_bytes`: from the heading of the oldest
// entry that fits whole, else from the oldest line that fits, else the end of the newest line
// from a character's start.
AnswerPart NewestSections(const std::vector<Section>& sections, std::size_t max_bytes);

// `text`, or its first part of at most `max_bytes` that ends after a line break when one is
// within it, else on a character's end.
AnswerPart FirstPart(std::string_view text, std::size_t max_bytes);

// The lines, or as many of the last ones as fit `max_bytes` together.
AnswerPart LastLines(const std::vector<std::string>& lines, std::size_t max_bytes);

}  // namespace journal
