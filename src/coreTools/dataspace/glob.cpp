#include "coreTools/dataspace/glob.h"

#include <optional>

#include "base/utf8.h"

namespace dataspace {
namespace {

// One UTF-8 character of `s` at `i`, advancing `i`.
char32_t Next(std::string_view s, std::size_t& i) {
  auto [cp, len] = base::DecodeUtf8(s.substr(i));
  i += len == 0 ? 1 : len;
  return cp;
}

// Matches a bracket set starting after "[" at `p`; on success `p` is past "]". Nothing
// when the set is malformed.
std::optional<bool> MatchSet(std::string_view pat, std::size_t& p, char32_t c) {
  bool negate = false;
  if (p < pat.size() && pat[p] == '^') {
    negate = true;
    ++p;
  }
  bool matched = false;
  bool first = true;
  while (true) {
    if (p >= pat.size()) return std::nullopt;
    if (pat[p] == ']' && !first) {
      ++p;
      break;
    }
    first = false;
    auto literal = [&]() -> std::optional<char32_t> {
      if (p >= pat.size()) return std::nullopt;
      if (pat[p] == '\\') {
        ++p;
        if (p >= pat.size()) return std::nullopt;
      } else if (pat[p] == '-' || pat[p] == ']') {
        return std::nullopt;
      }
      return Next(pat, p);
    };
    auto lo = literal();
    if (!lo) return std::nullopt;
    char32_t hi = *lo;
    if (p < pat.size() && pat[p] == '-') {
      ++p;
      auto h = literal();
      if (!h) return std::nullopt;
      hi = *h;
    }
    if (*lo <= c && c <= hi) matched = true;
  }
  return matched != negate;
}

// Checks that the rest of a pattern is well formed, so that a malformed pattern matches
// nothing, even where matching stopped before the fault.
bool WellFormed(std::string_view pat) {
  for (std::size_t p = 0; p < pat.size();) {
    if (pat[p] == '\\') {
      if (p + 1 >= pat.size()) return false;
      p += 2;
    } else if (pat[p] == '[') {
      ++p;
      if (!MatchSet(pat, p, 0)) return false;
    } else {
      ++p;
    }
  }
  return true;
}

}  // namespace

bool GlobMatch(std::string_view pat, std::string_view name) {
  if (!WellFormed(pat)) return false;
  // Iterative matching with one backtrack point for the last "*": linear for the usual
  // patterns, no recursion depth to exhaust.
  std::size_t p = 0, n = 0;
  std::size_t star_p = std::string_view::npos, star_n = 0;
  while (n < name.size()) {
    if (p < pat.size()) {
      const char pc = pat[p];
      if (pc == '*') {
        star_p = ++p;
        star_n = n;
        continue;
      }
      std::size_t np = n;
      const char32_t c = Next(name, np);
      if (c != U'/') {
        std::size_t pp = p;
        bool ok = false;
        if (pc == '?') {
          ++pp;
          ok = true;
        } else if (pc == '[') {
          ++pp;
          ok = *MatchSet(pat, pp, c);
        } else {
          if (pc == '\\') ++pp;
          ok = Next(pat, pp) == c;
        }
        if (ok) {
          p = pp;
          n = np;
          continue;
        }
      } else if (pc != '*' && pc != '?' && pc != '[') {
        std::size_t pp = p;
        if (pc == '\\') ++pp;
        if (Next(pat, pp) == c) {
          p = pp;
          n = np;
          continue;
        }
      }
    }
    // Backtrack: the last "*" takes one more character, never a "/".
    if (star_p == std::string_view::npos) return false;
    std::size_t sn = star_n;
    if (Next(name, sn) == U'/') return false;
    star_n = sn;
    n = sn;
    p = star_p;
  }
  while (p < pat.size() && pat[p] == '*')
    ++p;
  return p == pat.size();
}

}  // namespace dataspace
