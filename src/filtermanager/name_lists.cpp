/*
 * Loads name lists from a resource folder and offers them as capitalised names or as lower-case
 * sets for look-up. LoadResourceFile reads and caches the lines of a file, and the other loaders
 * build on it. When a file cannot be read or holds no names, the name getters quietly use the
 * embedded lists, and failing those a built-in pair. The free functions at the end share one
 * process-wide instance and so one cache.
 */
#include "filtermanager/name_lists.h"

#include <fstream>
#include <mutex>
#include <system_error>

#include "platform/unicode/unicode.h"

namespace filtermanager {

namespace {

constexpr std::size_t kMaxLine = 64 * 1024;

// The lower-case lists feed the name sets, the capitalised ones the name vectors. Both forms of a
// name stand at the same index.
struct Fallback {
  std::vector<std::string> first_lower, first_capitalized, surname_lower, surname_capitalized;
};

// Built once: the embedded small lists, or a pair of names when even those are missing.
const Fallback& FallbackData() {
  static const Fallback data = [] {
    Fallback f;
    const auto read = [](std::string_view path, std::vector<std::string>& lower,
                         std::vector<std::string>& capitalized) {
      auto text = ReadEmbeddedList(path);
      // On failure the lists stay empty and the checks below fill them. First names and surnames
      // are handled separately, so one may be embedded while the other is the built-in pair.
      if (text.ok()) std::tie(lower, capitalized) = parseEmbeddedNames(*text);
    };
    read("resources/firstnames", f.first_lower, f.first_capitalized);
    read("resources/surnames", f.surname_lower, f.surname_capitalized);
    if (f.first_lower.empty()) {
      f.first_lower = {"john", "mary"};
      f.first_capitalized = {"John", "Mary"};
    }
    if (f.surname_lower.empty()) {
      f.surname_lower = {"smith", "johnson"};
      f.surname_capitalized = {"Smith", "Johnson"};
    }
    return f;
  }();
  return data;
}

}  // namespace

// Raises the first code point, not the first byte, so "élodie" becomes "Élodie". Everything after
// it is lowered, even after a hyphen or space: "JEAN-LUC" becomes "Jean-luc".
std::string Capitalize(std::string_view name) {
  const auto first = platform::unicode::DecodeFirst(name);
  std::string out;
  if (first.size == 0) return out;
  platform::unicode::AppendUtf8(out, platform::unicode::ToUpper(first.value));
  out += platform::unicode::ToLower(name.substr(first.size));
  return out;
}

std::pair<std::vector<std::string>, std::vector<std::string>> parseEmbeddedNames(
    std::string_view text) {
  std::pair<std::vector<std::string>, std::vector<std::string>> out;
  ForEachListLine(text, [&](std::string_view line) {
    out.first.push_back(platform::unicode::ToLower(line));
    out.second.push_back(Capitalize(line));
  });
  return out;
}

// The folder is relative, so it depends on the working directory of the process when a file is
// opened.
NameLists& NameLists::Default() {
  static NameLists lists("./resources");
  return lists;
}

// Returns a copy of the lines, so callers may change theirs freely. Failures are not cached: the
// next call tries the file again.
base::Result<std::vector<std::string>> NameLists::LoadResourceFile(const std::string& name) {
  {
    // The inner block releases this lock before the file is read. Holding it until the exclusive
    // lock below would deadlock the thread against itself.
    std::shared_lock lock(mu_);
    if (const auto it = cache_.find(name); it != cache_.end()) return it->second;
  }
  const std::filesystem::path path = folder_ / name;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return base::Error("open " + path.string() + ": " +
                       std::error_code(errno, std::generic_category()).message());
  }
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) {
    // A line of exactly 65536 bytes still passes; one byte more rejects the whole file.
    if (line.size() > kMaxLine) return base::Error("read " + path.string() + ": line too long");
    ForEachListLine(line, [&](std::string_view l) { lines.emplace_back(l); });
  }
  // The loop also ends on a failed read. Without this check a list cut short would be cached as if
  // complete.
  if (in.bad()) return base::Error("read " + path.string() + ": read error");
  std::unique_lock lock(mu_);
  // Two threads that both missed the cache both read the file; the later one simply overwrites the
  // entry.
  cache_[name] = lines;
  return lines;
}

// Lower case matches the keys NameFilter looks up, and names that differ only in case become one
// entry.
base::Result<NameSet> NameLists::LoadResourceSet(const std::string& name) {
  auto lines = TRY(LoadResourceFile(name));
  NameSet set;
  for (const std::string& line : lines)
    set.insert(platform::unicode::ToLower(line));
  return set;
}

// The flag only picks the fallback, so it has to agree with the file. Load errors end here, and
// callers always get at least one name.
std::vector<std::string> NameLists::Names(const std::string& file, bool first_names) {
  auto lines = LoadResourceFile(file);
  if (!lines.ok() || lines->empty()) {
    const Fallback& f = FallbackData();
    return first_names ? f.first_capitalized : f.surname_capitalized;
  }
  std::vector<std::string> out;
  out.reserve(lines->size());
  for (const std::string& line : *lines)
    out.push_back(Capitalize(line));
  return out;
}

// The set counterpart of Names, with the same fallback rule but lower-case entries.
NameSet NameLists::NameSetOf(const std::string& file, bool first_names) {
  auto set = LoadResourceSet(file);
  if (set.ok() && !set->empty()) return std::move(set).value();
  const Fallback& f = FallbackData();
  const auto& lower = first_names ? f.first_lower : f.surname_lower;
  return NameSet(lower.begin(), lower.end());
}

std::vector<std::string> NameLists::GetFirstNames() {
  return Names("firstnames", true);
}
std::vector<std::string> NameLists::GetSurnames() {
  return Names("surnames", false);
}
NameSet NameLists::GetFirstNameSet() {
  return NameSetOf("firstnames", true);
}
NameSet NameLists::GetSurnameSet() {
  return NameSetOf("surnames", false);
}

std::vector<std::string> GetFirstNames() {
  return NameLists::Default().GetFirstNames();
}
std::vector<std::string> GetSurnames() {
  return NameLists::Default().GetSurnames();
}
NameSet GetFirstNameSet() {
  return NameLists::Default().GetFirstNameSet();
}
NameSet GetSurnameSet() {
  return NameLists::Default().GetSurnameSet();
}

}  // namespace filtermanager
