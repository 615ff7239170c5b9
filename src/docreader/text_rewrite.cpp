#include "docreader/text_rewrite.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <utility>

#include "base/utf8.h"
#include "docreader/input.h"

namespace docreader {
namespace {

// RE2 reports at most this many groups here; no pattern of the readers has more.
constexpr int kMaxGroups = 8;

struct FoundPlaceholder {
  std::size_t index;
  std::size_t length;  // of the whole placeholder text
};

// The block number of a placeholder at the start of `text`, as "%d" writes it
// (no sign, no leading zero), or nothing.
std::optional<FoundPlaceholder> ParsePlaceholder(std::string_view text, std::string_view prefix) {
  if (!text.starts_with(prefix)) return std::nullopt;
  std::size_t i = prefix.size();
  std::size_t value = 0;
  const std::size_t first = i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - first < 18) {
    value = value * 10 + static_cast<std::size_t>(text[i] - '0');
    ++i;
  }
  if (i == first || (text[first] == '0' && i - first > 1)) return std::nullopt;
  if (!text.substr(i).starts_with(">>>")) return std::nullopt;
  return FoundPlaceholder{value, i + 3};
}

}  // namespace

std::unique_ptr<RE2> Pattern(std::string_view pattern) {
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingLatin1);
  options.set_log_errors(false);
  auto re = std::make_unique<RE2>(re2::StringPiece(pattern.data(), pattern.size()), options);
  // The patterns are fixed text: one that does not compile is a bug to stop at.
  if (!re->ok()) {
    std::fprintf(stderr, "docreader: pattern %s: %s\n", re->pattern().c_str(), re->error().c_str());
    std::abort();
  }
  return re;
}

void CheckRewriteSize(std::size_t size) {
  if (size > kMaxOutputBytes) throw RewriteTooLarge{};
}

std::string ReplaceEach(std::string_view text, const RE2& re,
                        const std::function<void(std::string& out, Groups groups)>& replace) {
  const int groups = std::min(re.NumberOfCapturingGroups(), kMaxGroups - 1) + 1;
  re2::StringPiece found[kMaxGroups];
  std::string_view views[kMaxGroups];
  const re2::StringPiece input(text.data(), text.size());
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;  // start of the next search
  std::size_t copied = 0;
  while (pos <= text.size() && re.Match(input, pos, text.size(), RE2::UNANCHORED, found, groups)) {
    const auto start = static_cast<std::size_t>(found[0].data() - text.data());
    const std::size_t end = start + found[0].size();
    out.append(text, copied, start - copied);
    for (int g = 0; g < groups; ++g)
      views[g] = found[g].data() == nullptr ? std::string_view()
                                            : std::string_view(found[g].data(), found[g].size());
    replace(out, Groups(views, static_cast<std::size_t>(groups)));
    CheckRewriteSize(out.size());
    copied = end;
    // An empty match would match again where it stands: move past one byte.
    pos = end > start ? end : end + 1;
  }
  out.append(text, copied);
  CheckRewriteSize(out.size());
  return out;
}

std::string ReplaceAll(std::string_view text, const RE2& re, std::string_view replacement) {
  return ReplaceEach(text, re, [replacement](std::string& out, Groups groups) {
    for (std::size_t i = 0; i < replacement.size(); ++i) {
      const char c = replacement[i];
      if (c == '$' && i + 1 < replacement.size() && replacement[i + 1] >= '1' &&
          replacement[i + 1] <= '9') {
        const auto g = static_cast<std::size_t>(replacement[i + 1] - '0');
        if (g < groups.size()) out += groups[g];
        ++i;
      } else {
        out += c;
      }
    }
  });
}

std::string FirstGroup(const RE2& re, std::string_view text) {
  re2::StringPiece group;
  if (!RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), re, &group)) return {};
  return std::string(base::TrimSpace(std::string_view(group.data(), group.size())));
}

std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  lines.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
  while (true) {
    const std::size_t lf = text.find('\n');
    lines.push_back(text.substr(0, lf));
    if (lf == std::string_view::npos) return lines;
    text.remove_prefix(lf + 1);
  }
}

std::string JoinLines(const std::vector<std::string>& lines) {
  std::size_t size = 0;
  for (const std::string& line : lines)
    size += line.size() + 1;
  CheckRewriteSize(size);
  std::string out;
  out.reserve(size);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  return out;
}

std::string Placeholder(std::string_view prefix, std::size_t n) {
  return std::string(prefix) + std::to_string(n) + ">>>";
}

std::string PlaceholdersOnOwnLines(std::string_view text, std::string_view prefix) {
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  for (std::size_t at = text.find(prefix); at != std::string_view::npos;
       at = text.find(prefix, at + 1)) {
    const auto found = ParsePlaceholder(text.substr(at), prefix);
    if (!found) continue;
    out.append(text.substr(copied, at - copied));
    if (!out.empty() && out.back() != '\n') out += '\n';
    out.append(text.substr(at, found->length));
    copied = at + found->length;
    if (copied < text.size() && text[copied] != '\n') out += '\n';
    at = copied - 1;
  }
  out.append(text.substr(copied));
  CheckRewriteSize(out.size());
  return out;
}

std::string RestorePlaceholders(std::string_view text, std::string_view prefix,
                                const std::vector<std::string>& blocks) {
  if (blocks.empty() || text.find(prefix) == std::string_view::npos) return std::string(text);
  // Each block's size with its own placeholders put back, from the last block
  // to the first, so that a text that names blocks many times over, or blocks
  // that name each other in a doubling chain, is refused before it is built.
  // A block put back also counts one byte, so that empty blocks named in a
  // chain cannot multiply the work without the size growing.
  const std::size_t bound = kMaxOutputBytes + 1;
  std::vector<std::size_t> expanded(blocks.size());
  const auto size_of = [&](std::string_view t, std::size_t lowest) {
    std::size_t size = 0;
    for (std::size_t pos = 0; pos < t.size() && size < bound;) {
      const std::size_t at = std::min(t.find(prefix.front(), pos), t.size());
      size += at - pos;
      if (at == t.size()) break;
      const auto found = ParsePlaceholder(t.substr(at), prefix);
      if (found && found->index >= lowest && found->index < blocks.size()) {
        size += expanded[found->index] + 1;
        pos = at + found->length;
      } else {
        ++size;
        pos = at + 1;
      }
    }
    return std::min(size, bound);
  };
  for (std::size_t n = blocks.size(); n-- > 0;)
    expanded[n] = size_of(blocks[n], n + 1);
  CheckRewriteSize(size_of(text, 0));

  // A block put back is scanned for the placeholders of later blocks only, so
  // the nesting is at most as deep as there are blocks; a stack instead of
  // recursion keeps a long chain of them off the call stack.
  struct Frame {
    std::string_view text;
    std::size_t pos;
    std::size_t lowest;  // the first block number still to be put back here
  };
  std::string out;
  std::vector<Frame> stack{{text, 0, 0}};
  while (!stack.empty()) {
    Frame& frame = stack.back();
    const std::size_t at = frame.text.find(prefix.front(), frame.pos);
    if (at == std::string_view::npos) {
      out.append(frame.text, frame.pos);
      stack.pop_back();
      continue;
    }
    out.append(frame.text, frame.pos, at - frame.pos);
    const auto found = ParsePlaceholder(frame.text.substr(at), prefix);
    if (!found || found->index < frame.lowest || found->index >= blocks.size()) {
      out += frame.text[at];
      frame.pos = at + 1;
      continue;
    }
    frame.pos = at + found->length;
    stack.push_back({blocks[found->index], 0, found->index + 1});
  }
  return out;
}

}  // namespace docreader
