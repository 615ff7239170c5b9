// wc: lines, words, characters and bytes of project files or inline text, in the columns
// of POSIX wc.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <utility>
#include <vector>

#include "base/path.h"
#include "base/rooted_dir.h"
#include "base/text.h"
#include "base/utf8.h"
#include "coreTools/genebuilder/beneath.h"
#include "coreTools/genebuilder/operations.h"
#include "coreTools/genebuilder/paths.h"
#include "platform/unicode/unicode.h"

namespace genebuilder {
namespace {

struct FileResult {
  std::string name;  // empty for inline text
  WcCounts counts;
};

struct Shown {
  bool lines = true, words = true, chars = false, bytes = true;
};

Shown ReadShownCounts(std::string_view flags) {
  const auto has = [&](std::string_view f) { return flags.find(f) != std::string_view::npos; };
  Shown s{has("-l"), has("-w"), has("-m"), has("-c")};
  if (!s.lines && !s.words && !s.chars && !s.bytes) s = Shown{};
  return s;
}

std::string Column(std::int64_t n) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%8lld", static_cast<long long>(n));
  return buf;
}

std::string Row(const FileResult& r, const Shown& s) {
  std::string out;
  if (s.lines) out += Column(r.counts.lines);
  if (s.words) out += Column(r.counts.words);
  if (s.chars) out += Column(r.counts.chars);
  if (s.bytes) out += Column(r.counts.bytes);
  if (!r.name.empty()) out += " " + r.name;
  return out;
}

// Counts text fed a piece at a time: a character cut by the edge of a piece is held until
// the next piece completes it, so the counts equal those of the whole text.
class Counter {
 public:
  void Feed(std::string_view piece) {
    c_.bytes += static_cast<std::int64_t>(piece.size());
    if (!carry_.empty()) {
      // At most three bytes wait; with the next four the held character is decided.
      const std::size_t add = std::min<std::size_t>(piece.size(), 4);
      std::string joined = carry_ + std::string(piece.substr(0, add));
      const std::size_t held = carry_.size();
      carry_.clear();
      const std::size_t used = Decode(joined, false);
      if (used < held) return;  // still cut: carry_ holds the whole piece too
      carry_.clear();           // what is left of `joined` is still in `piece`
      piece.remove_prefix(used - held);
    }
    Decode(piece, false);
  }

  WcCounts Finish() {
    const std::string rest = std::exchange(carry_, std::string());
    Decode(rest, true);
    return c_;
  }

 private:
  // Counts the characters of `text`, keeping a cut one at its end unless `last`; answers how
  // many bytes it consumed (the rest is in carry_).
  std::size_t Decode(std::string_view text, bool last) {
    const std::size_t size = text.size();
    while (!text.empty()) {
      // Plain ASCII needs no decoding, and is most of what is counted.
      if (const auto b = static_cast<unsigned char>(text.front()); b < 0x80) {
        text.remove_prefix(1);
        ++c_.chars;
        if (b == '\n') ++c_.lines;
        const bool space = b == ' ' || (b >= '\t' && b <= '\r');
        if (!space && !in_word_) ++c_.words;
        in_word_ = !space;
        continue;
      }
      const platform::unicode::CodePoint cp = platform::unicode::DecodeFirst(text);
      const bool invalid = cp.value == platform::unicode::kReplacementCharacter && cp.size == 1;
      if (invalid && !last && text.size() < 4) {
        carry_.assign(text);
        return size - text.size();
      }
      text.remove_prefix(cp.size);
      ++c_.chars;
      if (cp.value == U'\n') ++c_.lines;
      // A byte that starts no valid sequence decodes as U+FFFD, which is no white space.
      const bool space = platform::unicode::IsWhiteSpace(cp.value);
      if (!space && !in_word_) ++c_.words;
      in_word_ = !space;
    }
    return size;
  }

  WcCounts c_;
  bool in_word_ = false;
  std::string carry_;
};

base::Result<WcCounts> CountFile(const ListedFile& f) {
  Counter counter;
  std::vector<char> buf(1 << 16);
  for (;;) {
    const ssize_t n = ::read(f.fd.get(), buf.data(), buf.size());
    if (n == 0) return counter.Finish();
    if (n < 0) {
      if (errno == EINTR) continue;
      return OsError("read", f.full, errno);
    }
    counter.Feed(std::string_view(buf.data(), static_cast<std::size_t>(n)));
  }
}

}  // namespace

WcCounts CountContent(std::string_view text) {
  Counter counter;
  counter.Feed(text);
  return counter.Finish();
}

std::string Wc(GeneProject& p, const std::string& parameter, const DataMap& data) {
  const Shown shown = ReadShownCounts(base::TrimSpace(parameter));
  std::vector<FileResult> rows;
  const auto files = data.find("files");
  if (files != data.end() && !base::TrimSpace(files->second).empty()) {
    ListedFiles opened = OpenListedFiles(p.dir(), files->second);
    if (!opened.failed.empty()) {
      return "wc: cannot read " + base::Quote(opened.failed) + ": " + opened.error.message();
    }
    if (opened.files.empty()) return "wc: no valid files found.";
    for (const ListedFile& f : opened.files) {
      auto counts = CountFile(f);
      if (!counts.ok()) {
        return "wc: cannot read " + base::Quote(f.element) + ": " + counts.error().message();
      }
      rows.push_back(FileResult{f.element, *counts});
    }
  } else if (const auto in = data.find("stdin"); in != data.end()) {
    rows.push_back(FileResult{"", CountContent(in->second)});
  } else {
    return "wc: provide 'files' (project-relative paths) or 'stdin' (inline text) in data.";
  }
  if (rows.size() > 1) {
    FileResult total{"total", {}};
    for (const FileResult& r : rows) {
      total.counts.lines += r.counts.lines;
      total.counts.words += r.counts.words;
      total.counts.chars += r.counts.chars;
      total.counts.bytes += r.counts.bytes;
    }
    rows.push_back(total);
  }
  std::string out;
  for (const FileResult& r : rows) {
    if (!out.empty()) out += '\n';
    out += Row(r, shown);
  }
  return out;
}

}  // namespace genebuilder
