#include "toolmanager/similarity.h"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <vector>

#include "base/utf8.h"

namespace toolmanager {
namespace {

std::u32string CodePoints(std::string_view text) {
  std::u32string out;
  while (!text.empty()) {
    auto [cp, size] = base::DecodeUtf8(text);
    out.push_back(cp == base::kInvalidCodePoint ? U'\uFFFD' : cp);
    text.remove_prefix(std::max<std::size_t>(size, 1));
  }
  return out;
}

// glibc's C.UTF-8 carries the Unicode simple case mappings whatever locale the process runs
// in; a locale object of our own leaves the global one alone.
locale_t UnicodeLocale() {
  static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return locale;
}

char32_t Lower(char32_t cp) {
  const locale_t l = UnicodeLocale();
  if (!l) return cp < 0x80 && cp >= 'A' && cp <= 'Z' ? cp + 32 : cp;
  return static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), l));
}

// Simple case folding: upper then lower maps the variant forms (final sigma, the Kelvin
// sign) onto one letter.
char32_t Fold(char32_t cp) {
  const locale_t l = UnicodeLocale();
  if (!l) return Lower(cp);
  return static_cast<char32_t>(towlower_l(towupper_l(static_cast<wint_t>(cp), l), l));
}

// The code points of `a` that find an equal, still unmatched code point of `b` within the
// window, in the order of `a`.
std::u32string Matches(const std::u32string& a, const std::u32string& b, std::size_t window) {
  std::vector<bool> taken(b.size(), false);
  std::u32string out;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const std::size_t lo = i > window ? i - window : 0;
    const std::size_t hi = std::min(b.size(), i + window + 1);
    for (std::size_t j = lo; j < hi; ++j) {
      if (!taken[j] && b[j] == a[i]) {
        taken[j] = true;
        out.push_back(a[i]);
        break;
      }
    }
  }
  return out;
}

double Jaro(const std::u32string& a, const std::u32string& b) {
  if (a.empty() && b.empty()) return 1;
  if (a.empty() || b.empty()) return 0;
  const std::size_t window = std::max(a.size(), b.size()) / 2;
  const std::u32string m1 = Matches(a, b, window);
  const std::u32string m2 = Matches(b, a, window);
  if (m1.empty() || m2.empty()) return 0;
  std::size_t t = 0;
  for (std::size_t k = 0; k < std::min(m1.size(), m2.size()); ++k) {
    if (m1[k] != m2[k]) ++t;
  }
  const double n1 = static_cast<double>(m1.size());
  const double n2 = static_cast<double>(m2.size());
  return (n1 / static_cast<double>(a.size()) + n2 / static_cast<double>(b.size()) +
          (n1 - static_cast<double>(t / 2)) / n1) /
         3;
}

}  // namespace

double JaroWinkler(std::string_view a, std::string_view b) {
  const std::u32string x = CodePoints(a);
  const std::u32string y = CodePoints(b);
  const double jaro = Jaro(x, y);
  std::size_t prefix = 0;
  while (prefix < 4 && prefix < x.size() && prefix < y.size() && x[prefix] == y[prefix])
    ++prefix;
  return jaro + (1 - jaro) * (static_cast<double>(prefix) * 0.1);
}

std::string LowerText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t cp : CodePoints(text))
    base::AppendUtf8(out, Lower(cp));
  return out;
}

bool EqualFold(std::string_view a, std::string_view b) {
  const std::u32string x = CodePoints(a);
  const std::u32string y = CodePoints(b);
  if (x.size() != y.size()) return false;
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (x[i] != y[i] && Fold(x[i]) != Fold(y[i])) return false;
  }
  return true;
}

}  // namespace toolmanager
