// The parts of a journal that one answer of the tool holds: a journal that any MCP client grows
// has no end, and an agent gains nothing from an answer far beyond what its context takes.
// Parts are cut where a reader can start (an entry's heading, a line), except inside a line
// longer than any answer: that line is cut between two characters, or it could not be read.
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
  std::size_t whole = 0;     // bytes of the whole text the part is taken from
  std::size_t from = 0;      // where in the whole text the part begins
  bool inside_line = false;  // cut inside a line longer than any part
  bool cut() const { return text.size() < whole; }
  std::size_t end() const { return from + text.size(); }
};

// The text read_journal gives of `sections` (each heading line, then each line, with a line
// break after each), or its newest part of at most `max_bytes`: from the heading of the oldest
// entry that fits whole, else from the oldest line that fits, else, when the line before that
// is longer than `max_bytes`, from a character's start inside it.
AnswerPart NewestSections(const SectionView& sections, std::size_t max_bytes);

// The part of `text` of at most `max_bytes` that begins at `from` (or at the start of the
// character `from` falls inside): up to its last line break, else, or when the line after that
// break is longer than `max_bytes`, up to a character's end.
AnswerPart PartFrom(std::string_view text, std::size_t from, std::size_t max_bytes);

// The lines, or as many of the last ones as fit `max_bytes` together.
AnswerPart LastLines(const std::vector<std::string>& lines, std::size_t max_bytes);

}  // namespace journal
