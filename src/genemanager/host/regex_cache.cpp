/*
 * Compiles patterns with RE2 and keeps them in one map for the process, guarded by a reader-writer
 * lock. Lookups share the lock and stores take it alone; compiling and matching happen outside it.
 * Expressions are handed out as shared pointers to const, so a replaced entry lives on for those
 * still using it.
 */
#include "genemanager/host/regex_cache.h"

#include <re2/re2.h>

#include <map>
#include <mutex>
#include <shared_mutex>

#include "base/utf8.h"

namespace genemanager::host {
namespace {

struct Cache {
  std::shared_mutex lock;  // RegexCacheLock
  std::map<std::string, RegexPtr, std::less<>> entries;
};

Cache& RegexCache() {
  static Cache cache;
  return cache;
}

}  // namespace

CompiledRegex::CompiledRegex(Token, std::unique_ptr<re2::RE2> re) : re_(std::move(re)) {}
CompiledRegex::~CompiledRegex() = default;

std::shared_ptr<const CompiledRegex> CompiledRegex::Compile(const std::string& pattern,
                                                            std::string* error) {
  re2::RE2::Options options;
  options.set_log_errors(false);
  auto re = std::make_unique<re2::RE2>(pattern, options);
  if (!re->ok()) {
    if (error != nullptr) *error = re->error();
    return nullptr;
  }
  return std::make_shared<const CompiledRegex>(Token{}, std::move(re));
}

bool CompiledRegex::Search(std::string_view text) const {
  return re2::RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), *re_);
}

// Passes the whole text with a start position instead of a shortened text, so "^a" finds one match
// in "aa". For "a*" on "baaa": the empty match at 0 is kept and moves pos to 1, "aaa" moves it to
// 4, and the empty match at 4 is dropped because it touches the previous end.
std::vector<std::string> CompiledRegex::FindAll(std::string_view text) const {
  std::vector<std::string> found;
  const re2::StringPiece input(text.data(), text.size());
  std::size_t pos = 0;
  std::ptrdiff_t previous_end = -1;
  while (pos <= text.size()) {
    re2::StringPiece match;
    if (!re_->Match(input, pos, text.size(), re2::RE2::UNANCHORED, &match, 1)) break;
    const std::size_t begin = static_cast<std::size_t>(match.data() - text.data());
    const std::size_t end = begin + match.size();
    bool accept = true;
    if (end == pos) {
      // An empty match: never right behind the previous match, and the search
      // goes on one character further.
      if (static_cast<std::ptrdiff_t>(begin) == previous_end) accept = false;
      const std::size_t width = pos < text.size() ? base::DecodeUtf8(text.substr(pos)).second : 0;
      // Going one past the size ends the loop, which still runs at pos == size to find an empty
      // match at the end.
      pos = width > 0 ? pos + width : text.size() + 1;
    } else {
      pos = end;
    }
    previous_end = static_cast<std::ptrdiff_t>(end);
    if (accept) found.emplace_back(match.data(), match.size());
  }
  return found;
}

RegexPtr LookupRegex(const std::string& pattern) {
  Cache& cache = RegexCache();
  std::shared_lock lock(cache.lock);
  auto it = cache.entries.find(pattern);
  return it == cache.entries.end() ? nullptr : it->second;
}

void StoreRegex(const std::string& pattern, RegexPtr re) {
  Cache& cache = RegexCache();
  std::unique_lock lock(cache.lock);
  cache.entries.insert_or_assign(pattern, std::move(re));
}

RegexPtr getOrCompileRegex(const std::string& pattern) {
  if (RegexPtr hit = LookupRegex(pattern)) return hit;
  // Compiled outside the lock; two threads missing at once both compile, and
  // the later store wins, which is harmless as both are equal.
  RegexPtr re = CompiledRegex::Compile(pattern);
  if (re) StoreRegex(pattern, re);
  return re;
}

}  // namespace genemanager::host
