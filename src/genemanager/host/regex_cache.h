// Compiled regular expressions (RE2 syntax and matching, default flags) by
// their exact pattern text, shared by the whole process: the URL permission
// policy compiles its patterns here, and the regular-expression host functions
// declare theirs here and match only against what is here. Entries are never
// removed.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace re2 {
class RE2;
}

namespace genemanager::host {

// One compiled pattern; any number of threads may search it at once.
class CompiledRegex {
  struct Token {};

 public:
  // The compiled pattern, or null with the reason in `error`.
  static std::shared_ptr<const CompiledRegex> Compile(const std::string& pattern,
                                                      std::string* error = nullptr);
  ~CompiledRegex();

  // Whether some part of `text` matches (a search, not a full match).
  bool Search(std::string_view text) const;
  // Every match from the start of `text` to its end: successive and
  // non-overlapping, each the leftmost-first match from where the last one
  // ended, an empty match right where the previous match ended left out.
  std::vector<std::string> FindAll(std::string_view text) const;

  // Through Compile only.
  CompiledRegex(Token, std::unique_ptr<re2::RE2> re);

 private:
  std::unique_ptr<re2::RE2> re_;
};

using RegexPtr = std::shared_ptr<const CompiledRegex>;

// The cached expression of `pattern`, or null; never compiles.
RegexPtr LookupRegex(const std::string& pattern);
// Stores `re` under `pattern`, replacing an earlier entry.
void StoreRegex(const std::string& pattern, RegexPtr re);
// The cached expression, or the pattern compiled and cached; null when it does
// not compile (nothing is cached then, so it is tried again next time).
RegexPtr getOrCompileRegex(const std::string& pattern);

}  // namespace genemanager::host
