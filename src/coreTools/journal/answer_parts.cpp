/*
 * Cuts journal text to a byte limit without splitting a UTF-8 character. NewestSections and
 * LastLines collect whole lines from the end backwards, while PartFrom reads forward from an
 * offset. Each reports the size of the whole and where its part begins, so the end() of one
 * PartFrom answer can be the `from` of the next. The functions share no state.
 */
#include "coreTools/journal/answer_parts.h"

#include <algorithm>

#include "base/utf8.h"

namespace journal {
namespace {

// Must stay the start of the line that EntryHeader in dates.cpp writes, or parts no longer begin
// at an entry.
constexpr std::string_view kEntryHeading = "### Entry added:";

// UTF-8 bytes after a character's first have the form 10xxxxxx.
bool Continuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// The last bytes of `text`, at most `max_bytes`, from a character's start.
std::string_view TailUtf8(std::string_view text, std::size_t max_bytes) {
  // The start moves forward, never back, so the limit holds; text that fits is left as it is.
  std::size_t from = text.size() > max_bytes ? text.size() - max_bytes : 0;
  while (from < text.size() && from > 0 && Continuation(text[from]))
    ++from;
  return text.substr(from);
}

}  // namespace

AnswerPart NewestSections(const SectionView& sections, std::size_t max_bytes) {
  AnswerPart part;
  for (const Section* s : sections) {
    part.whole += s->original_text.size() + 1;
    for (const Line& l : s->lines)
      part.whole += l.text.size() + 1;
  }
  // From the newest line back, the lines that fit; where the oldest entry among them begins.
  std::vector<std::string_view> taken;
  // `used` counts line breaks too. `to_entry` is how many taken lines reach back to the oldest
  // entry heading so far.
  std::size_t used = 0, to_entry = 0;
  bool full = false;
  const auto take = [&](std::string_view line) {
    // An exact fit is accepted: with a limit of 10 and 4 used, a line of 5 and its break still go
    // in.
    full = used + line.size() + 1 > max_bytes;
    if (full) {
      // No part holds this line whole: its end fills the room left.
      if (line.size() + 1 > max_bytes && used + 1 < max_bytes) {
        // One byte is kept for the line break: limit 10 and 4 used leave 5 bytes of the long line.
        taken.push_back(TailUtf8(line, max_bytes - used - 1));
        part.inside_line = true;
      }
      return false;
    }
    used += line.size() + 1;
    taken.push_back(line);
    return true;
  };
  for (auto s = sections.rbegin(); s != sections.rend() && !full; ++s) {
    for (auto l = (*s)->lines.rbegin(); l != (*s)->lines.rend() && take(l->text); ++l) {
    }
    // `full` is tested first, or a short heading could be taken after one of its lines was
    // refused, leaving a gap.
    if (full || !take((*s)->original_text)) break;
    if ((*s)->original_text.starts_with(kEntryHeading)) to_entry = taken.size();
  }
  // As the Journal page shows a part: from an entry's heading when one is in it.
  if (full && to_entry > 0) {
    // `taken` runs from newest to oldest, so this drops what precedes the heading, a cut line's
    // tail included.
    taken.resize(to_entry);
    part.inside_line = false;
  }
  for (auto t = taken.rbegin(); t != taken.rend(); ++t)
    part.text.append(*t).push_back('\n');
  // The part is the end of the whole, so its start follows from the sizes.
  part.from = part.whole - part.text.size();
  return part;
}

AnswerPart PartFrom(std::string_view text, std::size_t from, std::size_t max_bytes) {
  AnswerPart part{.text = {}, .whole = text.size()};
  from = std::min(from, text.size());
  while (from < text.size() && from > 0 && Continuation(text[from]))
    ++from;
  part.from = from;
  const std::string_view rest = text.substr(from);
  if (rest.size() <= max_bytes) {
    part.text = rest;
    return part;
  }
  if (const std::size_t last_break = rest.substr(0, max_bytes).rfind('\n');
      last_break != std::string_view::npos) {
    const std::size_t next = last_break + 1;
    // End of the line after the break, its own break included, or the end of the text if none
    // follows. If that line fits one part, stop before it and let the next part hold it whole;
    // otherwise begin it here.
    const std::size_t next_end = std::min(rest.find('\n', next), rest.size() - 1) + 1;
    if (next_end - next <= max_bytes) {
      part.text = rest.substr(0, next);
      return part;
    }
  }
  part.text = base::CutUtf8(rest, max_bytes);
  part.inside_line = true;
  return part;
}

AnswerPart LastLines(const std::vector<std::string>& lines, std::size_t max_bytes) {
  AnswerPart part;
  for (const std::string& l : lines)
    part.whole += l.size();
  std::size_t first = lines.size(), used = 0;
  // Sizes are added without a byte for a break, so the strings must carry their own. A last line
  // over the limit gives an empty part.
  while (first > 0 && used + lines[first - 1].size() <= max_bytes)
    used += lines[--first].size();
  for (std::size_t i = first; i < lines.size(); ++i)
    part.text += lines[i];
  part.from = part.whole - part.text.size();
  return part;
}

}  // namespace journal
