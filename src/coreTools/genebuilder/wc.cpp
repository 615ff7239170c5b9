// wc: lines, words, characters and bytes of project files or inline text, in the columns
// of POSIX wc.
#include <cstdio>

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

}  // namespace

WcCounts CountContent(std::string_view text) {
  WcCounts c;
  c.bytes = static_cast<std::int64_t>(text.size());
  bool in_word = false;
  while (!text.empty()) {
    const platform::unicode::CodePoint cp = platform::unicode::DecodeFirst(text);
    text.remove_prefix(cp.size);
    ++c.chars;
    if (cp.value == U'\n') ++c.lines;
    // A byte that starts no valid sequence decodes as U+FFFD, which is no white space.
    const bool space = platform::unicode::IsWhiteSpace(cp.value);
    if (!space && !in_word) ++c.words;
    in_word = !space;
  }
  return c;
}

std::string Wc(GeneProject& p, const std::string& parameter, const DataMap& data) {
  const Shown shown = ReadShownCounts(base::TrimSpace(parameter));
  std::vector<FileResult> rows;
  const auto files = data.find("files");
  if (files != data.end() && !base::TrimSpace(files->second).empty()) {
    ListedFiles read = ReadListedFiles(p.dir(), files->second);
    if (!read.failed.empty()) {
      return "wc: cannot read " + base::Quote(read.failed) + ": " + read.error.message();
    }
    if (read.files.empty()) return "wc: no valid files found.";
    for (const ListedFile& f : read.files)
      rows.push_back(FileResult{f.element, CountContent(f.content)});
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
