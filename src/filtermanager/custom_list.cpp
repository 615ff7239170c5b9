/*
 * Loads word lists from below a base folder and finds their entries in a text as whole words. A
 * path is first checked as written and then with its links resolved; only after that is the file
 * read, or taken from a process-wide cache guarded by a shared mutex. Filters share the loaded
 * list, which is never changed afterwards, so a reload leaves earlier filters as they were.
 * Filtering runs the list's automaton, drops hits inside longer words, and then settles overlaps.
 */
#include "filtermanager/custom_list.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <shared_mutex>
#include <sstream>
#include <system_error>

#include "base/text.h"
#include "filtermanager/aho_corasick.h"
#include "platform/unicode/unicode.h"

namespace filtermanager {

namespace fs = std::filesystem;

constexpr double kCustomListConfidence = 0.9;

// The two vectors run in parallel: the same index means the same line of the list.
struct CustomListFilter::Entries {
  std::vector<std::string> entries;    // as trimmed
  std::vector<std::string> lowercase;  // the same, lower-cased
  AhoCorasick automaton;               // over `lowercase`, folding the text
};

namespace {

struct customListEntry {
  std::shared_ptr<const CustomListFilter::Entries> lists;
  fs::file_time_type mod_time;
};

struct ListCache {
  std::shared_mutex mu;
  std::map<std::string, customListEntry> entries;  // by full path
};

// The cache is created on first use and lives until the process ends; C++ makes that first call
// safe across threads.
ListCache& Cache() {
  static ListCache cache;
  return cache;
}

// Takes the lock exclusively, so it must not be called while the caller holds `mu`, which can't be
// locked twice by one thread.
void Forget(const std::string& path) {
  ListCache& cache = Cache();
  std::unique_lock lock(cache.mu);
  cache.entries.erase(path);
}

base::Result<std::shared_ptr<const CustomListFilter::Entries>> loadCustomList(
    const fs::path& path) {
  const std::string key = path.string();
  std::error_code ec;
  // The time is read before the content. If the file changes in between, the new content is stored
  // under the old time, and the next load sees a difference and reads again.
  const fs::file_time_type mod_time = fs::last_write_time(path, ec);
  if (ec) {
    // Without this, a file deleted and later written again with the same time would bring back the
    // old list.
    Forget(key);
    return base::Error("read custom list " + key + ": " + ec.message());
  }
  ListCache& cache = Cache();
  {
    std::shared_lock lock(cache.mu);
    // Times are compared for equality, not for being newer, so a file put back with an older time
    // is read again too.
    if (auto it = cache.entries.find(key);
        it != cache.entries.end() && it->second.mod_time == mod_time)
      return it->second.lists;
  }
  std::ifstream in(path, std::ios::binary);
  std::string content;
  if (in) content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (!in.is_open() || in.bad()) {
    Forget(key);
    return base::Error("read custom list " + key + ": cannot read the file");
  }
  std::vector<std::string> entries, lowercase;
  std::istringstream lines(content);
  for (std::string line; std::getline(lines, line);) {
    const std::string_view entry = base::TrimASCII(line);
    // This runs after trimming, so an indented "#" also starts a comment, and a line of blanks is
    // skipped.
    if (entry.empty() || entry.starts_with('#')) continue;
    entries.emplace_back(entry);
    lowercase.push_back(platform::unicode::ToLower(entry));
  }
  // Must be built before `lowercase` is moved from below. The false turns off case sensitivity, so
  // the text is folded like the entries.
  AhoCorasick automaton(lowercase, false);
  auto lists = std::make_shared<const CustomListFilter::Entries>(
      CustomListFilter::Entries{std::move(entries), std::move(lowercase), std::move(automaton)});
  // No lock is held while reading and parsing. Two threads may therefore load the same file at
  // once; the later store replaces the earlier one, and each caller keeps a complete list.
  std::unique_lock lock(cache.mu);
  cache.entries[key] = {lists, mod_time};
  return std::shared_ptr<const CustomListFilter::Entries>(std::move(lists));
}

bool IsWordByte(unsigned char b) {
  return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '_';
}

// Looks only at the bytes next to the match: "acme" is refused in "Acmes" and "acme_x" but kept in
// "Acme-".
bool isCustomListWordBoundary(std::string_view text, std::size_t start, std::size_t end) {
  if (start > 0 && IsWordByte(static_cast<unsigned char>(text[start - 1]))) return false;
  if (end < text.size() && IsWordByte(static_cast<unsigned char>(text[end]))) return false;
  return true;
}

struct customListMatch {
  std::size_t start;
  std::size_t end;
};

// Sorting by start, longer first, lets one pass compare each match with the last one kept. For "a
// b" (0 to 3) and "b c d" (2 to 7) the second is longer and ends later, so it replaces the first.
// Replacing never reaches back into earlier kept matches, because starts only grow.
std::vector<customListMatch> resolveOverlappingCustomListMatches(
    std::vector<customListMatch> matches) {
  if (matches.size() < 2) return matches;
  std::stable_sort(matches.begin(), matches.end(), [](const auto& a, const auto& b) {
    return a.start != b.start ? a.start < b.start : a.end > b.end;
  });
  std::vector<customListMatch> kept;
  for (const auto& m : matches) {
    // Matches that merely touch do not overlap: in "a..b" both "a." and ".b" are kept.
    if (kept.empty() || m.start >= kept.back().end) {
      kept.push_back(m);
    } else if (m.end > kept.back().end && m.end - m.start > kept.back().end - kept.back().start) {
      kept.back() = m;
    }
  }
  return kept;
}

// Whether `path`, made absolute and with every link resolved, lies inside
// `folder` (also resolved).
bool Inside(const fs::path& folder, const fs::path& path) {
  std::error_code ec;
  // weakly_canonical accepts a path whose last parts don't exist, so a missing file passes here
  // and is reported by loadCustomList instead.
  const fs::path base = fs::weakly_canonical(folder, ec);
  if (ec) return false;
  const fs::path full = fs::weakly_canonical(path, ec);
  if (ec) return false;
  // Compares whole path elements, so "lists2" does not count as inside "lists".
  auto [b, f] = std::mismatch(base.begin(), base.end(), full.begin(), full.end());
  // A trailing empty element of the base ("dir/") matches anything.
  return b == base.end() || (std::next(b) == base.end() && b->empty());
}

}  // namespace

std::optional<CustomListFilter> CustomListFilter::New(const fs::path& base_folder,
                                                      const std::string& list_path,
                                                      std::string label) {
  auto filter = Load(base_folder, list_path, std::move(label));
  if (!filter.ok()) return std::nullopt;
  return std::move(filter).value();
}

base::Result<CustomListFilter> CustomListFilter::Load(const fs::path& base_folder,
                                                      const std::string& list_path,
                                                      std::string label) {
  const auto outside = [&list_path] {
    return base::Error("custom list " + list_path + " lies outside its folder");
  };
  const fs::path relative(list_path);
  // Joining an absolute path to the folder would replace the folder.
  if (relative.has_root_name() || relative.has_root_directory()) return outside();
  // Normalizing folds "sub/../ok.txt" to "ok.txt", so for a relative path any ".." left stands at
  // the front, where one check finds it. It also gives different spellings of a path the same
  // cache key.
  const fs::path cleaned = relative.lexically_normal();
  if (cleaned.empty()) return base::Error("custom list path is empty");
  if (*cleaned.begin() == "..") return outside();
  const fs::path full = base_folder / cleaned;
  // The check on the written path can't see links; this one follows them.
  if (!Inside(base_folder, full)) return outside();
  auto lists = TRY(loadCustomList(full));
  return CustomListFilter(std::move(label), std::move(lists));
}

const std::vector<std::string>& CustomListFilter::entries() const {
  return entries_->entries;
}

base::Result<std::vector<Span>> CustomListFilter::Filter(FilterContext&,
                                                         std::string_view text) const {
  std::vector<customListMatch> matches;
  entries_->automaton.ForEachMatch(text, [&](std::size_t, std::size_t start, std::size_t end) {
    // Boundaries are tested before overlaps are settled. With the entries "new" and "new york",
    // "New Yorker" thus still yields "New", as the longer hit is gone before it could displace it.
    if (isCustomListWordBoundary(text, start, end)) matches.push_back({start, end});
  });
  std::vector<Span> spans;
  for (const auto& m : resolveOverlappingCustomListMatches(std::move(matches))) {
    Span s;
    s.start = m.start;
    s.end = m.end;
    s.text = text.substr(m.start, m.end - m.start);
    s.filter_type = label_;
    s.confidence = kCustomListConfidence;
    spans.push_back(std::move(s));
  }
  return spans;
}

}  // namespace filtermanager
