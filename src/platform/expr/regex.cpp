#include "platform/expr/regex.h"

#include <re2/re2.h>

#include <list>
#include <mutex>
#include <unordered_map>

namespace platform::expr {

class Regex {
 public:
  explicit Regex(std::string_view pattern) : re_(pattern, Options()) {}
  const RE2& re() const { return re_; }

 private:
  static RE2::Options Options() {
    RE2::Options opts;
    opts.set_log_errors(false);
    // RE2's own bound on the automata of one pattern; a pattern that needs more fails to
    // compile instead of growing without limit.
    opts.set_max_mem(8 << 20);
    return opts;
  }
  RE2 re_;
};

namespace {

// Each entry may hold up to RE2's bound in automata, so the cache stays small.
constexpr std::size_t kCacheEntries = 16;
// Patterns longer than this are compiled for each use rather than kept.
constexpr std::size_t kCachedPatternBytes = 4096;

class RegexCache {
 public:
  base::Result<std::shared_ptr<const Regex>> Get(std::string_view pattern) {
    {
      std::lock_guard lock(mu_);
      if (auto it = entries_.find(std::string(pattern)); it != entries_.end()) {
        order_.splice(order_.begin(), order_, it->second.second);
        return it->second.first;
      }
    }
    auto re = CompileRegex(pattern);
    if (!re.ok() || pattern.size() > kCachedPatternBytes) return re;
    std::lock_guard lock(mu_);
    if (entries_.count(std::string(pattern)) == 0) {
      if (entries_.size() >= kCacheEntries) {
        entries_.erase(order_.back());
        order_.pop_back();
      }
      order_.emplace_front(pattern);
      entries_.emplace(std::string(pattern), std::make_pair(*re, order_.begin()));
    }
    return re;
  }

 private:
  std::mutex mu_;
  std::list<std::string> order_;  // most recently used first
  std::unordered_map<std::string,
                     std::pair<std::shared_ptr<const Regex>, std::list<std::string>::iterator>>
      entries_;
};

}  // namespace

base::Result<std::shared_ptr<const Regex>> CompileRegex(std::string_view pattern) {
  auto re = std::make_shared<const Regex>(pattern);
  if (!re->re().ok()) return base::Error(re->re().error());
  return std::shared_ptr<const Regex>(std::move(re));
}

base::Result<std::shared_ptr<const Regex>> CachedRegex(std::string_view pattern) {
  static RegexCache cache;
  return cache.Get(pattern);
}

bool Search(const Regex& re, std::string_view text) {
  return RE2::PartialMatch(text, re.re());
}

}  // namespace platform::expr
