#include "coreTools/journal/answer_parts.h"

#include <algorithm>

#include "base/utf8.h"

namespace journal {
namespace {

constexpr std::string_view kEntryHeading = "### Entry added:";

bool Continuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// The last bytes of `text`, at most `max_bytes`, from a character's start.
std::string_view TailUtf8(std::string_view text, std::size_t max_bytes) {
  std::size_t from = text.size() > max_bytes ? text.size() - max_bytes : 0;
  while (from < text.size() && from > 0 && Continuation(text[from]))
    ++from;
  return text.substr(from);
}

}  // namespace

AnswerPart NewestSections(const std::vector<Section>& sections, std::size_t max_bytes) {
  AnswerPart part;
  for (const Section& s : sections) {
    part.whole += s.original_text.size() + 1;
    for (const Line& l : s.lines)
      part.whole += l.text.size() + 1;
  }
  // From the newest line back, the lines that fit; where the oldest entry among them begins.
  std::vector<std::string_view> taken;
  std::size_t used = 0, to_entry = 0;
  bool full = false;
  for (auto s = sections.rbegin(); s != sections.rend() && !full; ++s) {
    for (auto l = s->lines.rbegin(); l != s->lines.rend() && !full; ++l) {
      full = used + l->text.size() + 1 > max_bytes;
      if (!full) {
        used += l->text.size() + 1;
        taken.push_back(l->text);
      }
    }
    full = full || used + s->original_text.size() + 1 > max_bytes;
    if (full) break;
    used += s->original_text.size() + 1;
    taken.push_back(s->original_text);
    if (s->original_text.starts_with(kEntryHeading)) to_entry = taken.size();
  }
  // As the Journal page shows a part: from an entry's heading when one is in it.
  if (full && to_entry > 0) taken.resize(to_entry);
  if (taken.empty() && !sections.empty()) {
    const Section& last = sections.back();
    const std::string& newest = last.lines.empty() ? last.original_text : last.lines.back().text;
    part.text = std::string(TailUtf8(newest, max_bytes > 0 ? max_bytes - 1 : 0)) + "\n";
    return part;
  }
  for (auto t = taken.rbegin(); t != taken.rend(); ++t)
    part.text.append(*t).push_back('\n');
  return part;
}

AnswerPart FirstPart(std::string_view text, std::size_t max_bytes) {
  AnswerPart part{.text = {}, .whole = text.size()};
  if (text.size() <= max_bytes) {
    part.text = text;
    return part;
  }
  const std::string_view head = text.substr(0, max_bytes);
  const std::size_t last_break = head.rfind('\n');
  part.text = last_break != std::string_view::npos ? head.substr(0, last_break + 1)
                                                   : base::CutUtf8(text, max_bytes);
  return part;
}

AnswerPart LastLines(const std::vector<std::string>& lines, std::size_t max_bytes) {
  AnswerPart part;
  for (const std::string& l : lines)
    part.whole += l.size();
  std::size_t first = lines.size(), used = 0;
  while (first > 0 && used + lines[first - 1].size() <= max_bytes)
    used += lines[--first].size();
  for (std::size_t i = first; i < lines.size(); ++i)
    part.text += lines[i];
  return part;
}

}  // namespace journal
