#include "docreader/number_code.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>

namespace docreader {

struct NumberCode::Section {
  enum class Kind { kLiteral, kDigit, kPoint, kExponent, kSlash, kGeneral, kText };
  struct Token {
    Kind kind;
    char mark = 0;  // a digit's 0, # or ?; an exponent's + or -
    std::string text;
  };
  std::vector<Token> tokens;
  int shift = 0;  // powers of ten the number is scaled by: 2 per %, -3 per trailing comma
  bool thousands = false;
  bool text_only = false;  // "@" and literals: shows text, never a number
  bool text_mark = false;  // holds "@", the place of a text cell's text
  bool fraction = false;
  char condition[3] = {};  // "<", ">=", ... of a "[>=1000]" section
  double bound = 0;
  // The placeholders' tokens by part: integer, decimals, exponent, and a
  // fraction's numerator and denominator.
  struct Parts {
    std::vector<std::size_t> integer, decimals, exponent, numerator, denominator;
  } parts;
  bool exponent = false;

  bool Matches(double v) const {
    const std::string_view op = condition;
    if (op == "<") return v < bound;
    if (op == "<=") return v <= bound;
    if (op == ">") return v > bound;
    if (op == ">=") return v >= bound;
    if (op == "<>") return v != bound;
    return op != "=" || v == bound;
  }
};

namespace {

using Section = NumberCode::Section;
using Kind = Section::Kind;

bool IsPlaceholder(char c) {
  return c == '0' || c == '#' || c == '?';
}

std::size_t Utf8Length(std::string_view s, std::size_t at) {
  const auto lead = static_cast<unsigned char>(s[at]);
  const std::size_t n = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  return std::min(n, s.size() - at);
}

void AddLiteral(Section& section, std::string_view text) {
  if (!section.tokens.empty() && section.tokens.back().kind == Kind::kLiteral) {
    section.tokens.back().text += text;
  } else {
    section.tokens.push_back({Kind::kLiteral, 0, std::string(text)});
  }
}

bool LastIsDigit(const Section& section) {
  return !section.tokens.empty() && section.tokens.back().kind == Kind::kDigit;
}

// "[$€-407]" shows its currency; "[>=1000]" sets the condition; colours and
// locales show nothing.
void ReadBracket(Section& section, std::string_view inner) {
  if (inner.starts_with('$')) {
    AddLiteral(section,
               inner.substr(1, inner.find('-') == std::string_view::npos ? std::string_view::npos
                                                                         : inner.find('-') - 1));
    return;
  }
  std::size_t op = 0;
  while (op < inner.size() && op < 2 && (inner[op] == '<' || inner[op] == '>' || inner[op] == '='))
    ++op;
  if (op == 0) return;
  double bound = 0;
  const auto [end, ec] = std::from_chars(inner.data() + op, inner.data() + inner.size(), bound);
  if (ec != std::errc() || end != inner.data() + inner.size()) return;
  std::copy_n(inner.data(), op, section.condition);
  section.bound = bound;
}

Section ParseSection(std::string_view code) {
  Section s;
  bool point = false;
  bool exponent = false;
  bool digits = false;
  for (std::size_t i = 0; i < code.size(); ++i) {
    const char c = code[i];
    const char next = i + 1 < code.size() ? code[i + 1] : '\0';
    if (c == '"') {
      const std::size_t end = std::min(code.find('"', i + 1), code.size());
      AddLiteral(s, code.substr(i + 1, end - i - 1));
      i = end;
    } else if (c == '\\' && i + 1 < code.size()) {
      AddLiteral(s, code.substr(i + 1, Utf8Length(code, i + 1)));
      i += Utf8Length(code, i + 1);
    } else if (c == '_' && i + 1 < code.size()) {
      AddLiteral(s, " ");  // a space as wide as the character
      i += Utf8Length(code, i + 1);
    } else if (c == '*' && i + 1 < code.size()) {
      i += Utf8Length(code, i + 1);  // fills the cell's width, which text has not
    } else if (c == '[') {
      const std::size_t end = std::min(code.find(']', i), code.size());
      ReadBracket(s, code.substr(i + 1, end - i - 1));
      i = end;
    } else if (IsPlaceholder(c)) {
      s.tokens.push_back({Kind::kDigit, c, {}});
      digits = true;
    } else if (c == '.' && !point && !exponent && !s.fraction) {
      s.tokens.push_back({Kind::kPoint, 0, {}});
      point = true;
    } else if (c == ',' && LastIsDigit(s) && IsPlaceholder(next)) {
      s.thousands = true;
    } else if (c == ',' && digits && !IsPlaceholder(next) &&
               (LastIsDigit(s) || code[i - 1] == ',')) {
      s.shift -= 3;
    } else if (c == '%') {
      s.shift += 2;
      AddLiteral(s, "%");
    } else if ((c == 'E' || c == 'e') && (next == '+' || next == '-') && digits && !exponent) {
      s.tokens.push_back({Kind::kExponent, next, {}});
      exponent = true;
      ++i;
    } else if (c == '/' && LastIsDigit(s) && !exponent &&
               (IsPlaceholder(next) || (next >= '1' && next <= '9'))) {
      s.tokens.push_back({Kind::kSlash, 0, {}});
      s.fraction = true;
      // A denominator written out ("# ?/8") is kept as its digits.
      if (next != '0' && !IsPlaceholder(next)) {
        std::size_t end = i + 1;
        while (end < code.size() && code[end] >= '0' && code[end] <= '9')
          ++end;
        s.tokens.push_back({Kind::kDigit, 'n', std::string(code.substr(i + 1, end - i - 1))});
        i = end - 1;
      }
    } else if ((c == 'G' || c == 'g') && code.size() - i >= 7) {
      std::string word(code.substr(i, 7));
      for (char& w : word)
        w = static_cast<char>(w | 0x20);
      if (word == "general") {
        s.tokens.push_back({Kind::kGeneral, 0, {}});
        digits = true;
        i += 6;
      } else {
        AddLiteral(s, code.substr(i, 1));
      }
    } else if (c == '@') {
      s.text_only = !digits;
      s.text_mark = true;
      s.tokens.push_back({Kind::kText, 0, {}});
    } else {
      AddLiteral(s, code.substr(i, Utf8Length(code, i)));
      i += Utf8Length(code, i) - 1;
    }
  }
  if (digits) s.text_only = false;
  s.exponent = exponent;
  return s;
}

// The decimal digits of |value| in the shortest form that reads back as it,
// and the power of ten of the first: 0.025 is {"25", -2}.
struct Shortest {
  std::string digits;
  int exponent = 0;
};

Shortest ShortestDigits(double value) {
  char buf[32];
  const auto result =
      std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<std::size_t>(result.ptr - buf));
  const std::size_t e = sci.find('e');
  Shortest out;
  for (char c : sci.substr(0, e))
    if (c != '.') out.digits += c;
  const std::string_view exp = sci.substr(e + 1);
  std::from_chars(exp.data() + (exp.front() == '+' ? 1 : 0), exp.data() + exp.size(), out.exponent);
  return out;
}

std::string RoundShortest(const Shortest& d, int shift) {
  // Digits left of the point once it has moved `shift` places.
  const int kept = d.exponent + 1 + shift;
  std::string whole;
  bool up = false;
  if (kept > 0) {
    whole = d.digits.substr(0, std::min<std::size_t>(d.digits.size(), kept));
    whole.append(static_cast<std::size_t>(kept) - whole.size(), '0');
    up = static_cast<std::size_t>(kept) < d.digits.size() && d.digits[kept] >= '5';
  } else {
    whole = "0";
    up = kept == 0 && d.digits[0] >= '5';
  }
  if (up) {
    std::size_t i = whole.size();
    while (i > 0 && whole[i - 1] == '9')
      whole[--i] = '0';
    if (i == 0) {
      whole.insert(whole.begin(), '1');
    } else {
      ++whole[i - 1];
    }
  }
  return whole;
}

using Parts = Section::Parts;

Parts PartsOf(const Section& s) {
  Parts p;
  enum { kInteger, kDecimals, kExponent, kDenominator } part = kInteger;
  for (std::size_t i = 0; i < s.tokens.size(); ++i) {
    const Section::Token& t = s.tokens[i];
    if (t.kind == Kind::kPoint) part = kDecimals;
    if (t.kind == Kind::kExponent) part = kExponent;
    if (t.kind == Kind::kSlash) part = kDenominator;
    if (t.kind != Kind::kDigit) continue;
    if (part == kInteger) p.integer.push_back(i);
    if (part == kDecimals) p.decimals.push_back(i);
    if (part == kExponent) p.exponent.push_back(i);
    if (part == kDenominator) p.denominator.push_back(i);
  }
  if (s.fraction) {
    // The numerator is the run of placeholders just before the slash; any
    // before it, parted by literal text, are the whole number's.
    std::size_t slash = 0;
    while (s.tokens[slash].kind != Kind::kSlash)
      ++slash;
    std::size_t start = slash;
    while (start > 0 && s.tokens[start - 1].kind == Kind::kDigit)
      --start;
    p.numerator.clear();
    std::vector<std::size_t> whole;
    for (std::size_t i : p.integer)
      (i >= start ? p.numerator : whole).push_back(i);
    p.integer = std::move(whole);
  }
  return p;
}

// What each integer placeholder shows of `digits` (no leading zeros, empty for
// zero): one digit each from the right, the leftmost all that remain; a
// placeholder past the digits shows 0, a blank or nothing.
void PlaceInteger(const Section& s, const std::vector<std::size_t>& places,
                  const std::string& digits, std::vector<std::string>& shown) {
  const std::size_t n = places.size();
  for (std::size_t k = 0; k < n; ++k) {
    const std::size_t r = n - 1 - k;  // position from the right
    const std::size_t top = k == 0 ? std::max(digits.size(), n) : r + 1;
    std::string& out = shown[places[k]];
    for (std::size_t q = top; q-- > r;) {
      char c = '\0';
      if (q < digits.size()) {
        c = digits[digits.size() - 1 - q];
      } else {
        const std::size_t owner = n - 1 - std::min(q, n - 1);
        const char mark = s.tokens[places[owner]].mark;
        c = mark == '0' ? '0' : mark == '?' ? ' ' : '\0';
      }
      if (c == '\0') continue;
      out += c;
      if (s.thousands && c != ' ' && q > 0 && q % 3 == 0) out += ',';
    }
  }
}

// Decimals as their placeholders show them: trailing zeros of # and ? drop
// (? leaves a blank).
bool PlaceDecimals(const Section& s, const std::vector<std::size_t>& places,
                   const std::string& digits, std::vector<std::string>& shown) {
  std::size_t last = 0;  // placeholders up to here show their digit
  for (std::size_t j = 0; j < places.size(); ++j)
    if (digits[j] != '0' || s.tokens[places[j]].mark == '0') last = j + 1;
  bool any = false;
  for (std::size_t j = 0; j < places.size(); ++j) {
    const char mark = s.tokens[places[j]].mark;
    if (j < last) {
      shown[places[j]] = std::string(1, digits[j]);
    } else if (mark == '?') {
      shown[places[j]] = " ";
    }
    any = any || !shown[places[j]].empty();
  }
  return any;
}

// The fraction nearest `x` (0 <= x < 1) whose denominator has at most
// `places` digits: the last convergent of its continued fraction within the
// bound, or the semiconvergent past it where that lies nearer.
std::pair<std::int64_t, std::int64_t> NearestFraction(double x, std::size_t places) {
  std::int64_t limit = 1;
  for (std::size_t i = 0; i < std::min<std::size_t>(places, 9); ++i)
    limit *= 10;
  limit -= 1;
  std::int64_t p0 = 0, q0 = 1, p1 = 1, q1 = 0;
  double r = x;
  for (int i = 0; i < 64; ++i) {
    const double a = std::floor(r);
    if (a > 1e12) break;
    const auto ai = static_cast<std::int64_t>(a);
    if (ai * q1 + q0 > limit) {
      const std::int64_t k = (limit - q0) / q1;
      const std::int64_t ps = k * p1 + p0, qs = k * q1 + q0;
      const double semi = static_cast<double>(ps) / static_cast<double>(qs);
      if (std::fabs(x - semi) < std::fabs(x - static_cast<double>(p1) / static_cast<double>(q1)))
        return {ps, qs};
      break;
    }
    const std::int64_t p2 = ai * p1 + p0, q2 = ai * q1 + q0;
    p0 = p1, q0 = q1, p1 = p2, q1 = q2;
    if (r - a < 1e-12) break;
    r = 1 / (r - a);
  }
  return {p1, q1};
}

std::string Padded(std::string digits, const Section& s, const std::vector<std::size_t>& places,
                   bool left) {
  std::string pad;
  for (std::size_t i = digits.size(); i < places.size(); ++i) {
    const char mark = s.tokens[places[i]].mark;
    if (mark != '#') pad += mark == '0' ? '0' : ' ';
  }
  return left ? pad + digits : digits + pad;
}

// Shows |value| in a section with a fraction: "3 1/7", " 1/3", "5/4".
void ShowFraction(const Section& s, const Parts& p, double value, std::vector<std::string>& shown,
                  bool& zero) {
  double whole = p.integer.empty() ? 0 : std::floor(value);
  const double rest = value - whole;
  std::int64_t num = 0, den = 1;
  const Section::Token& first_den = s.tokens[p.denominator.front()];
  const bool written = first_den.mark == 'n';
  if (written) {
    // A written-out denominator of more digits than any sheet shows is cut.
    std::from_chars(first_den.text.data(),
                    first_den.text.data() + std::min<std::size_t>(first_den.text.size(), 9), den);
    den = std::max<std::int64_t>(1, den);
  }
  // Without a whole part to take it, a number near 1E+300 makes a numerator past any integer
  // type. Such a number keeps no fraction a double could hold: its digits are shown over 1, or
  // over the written-out denominator, rather than converted out of range.
  const double largest_den = written ? static_cast<double>(den)
                                     : std::pow(10.0, static_cast<double>(p.denominator.size()));
  if (rest * largest_den >= 9e18) {
    zero = false;
    shown[p.numerator.back()] =
        Padded(ScaledRound(rest * static_cast<double>(den), 0), s, p.numerator, true);
    if (!written) shown[p.denominator.front()] = Padded("1", s, p.denominator, false);
    return;
  }
  if (written) {
    num = std::llround(rest * static_cast<double>(den));
  } else {
    std::tie(num, den) =
        NearestFraction(p.integer.empty() ? rest - std::floor(rest) : rest, p.denominator.size());
    if (p.integer.empty()) num += static_cast<std::int64_t>(std::floor(rest)) * den;
  }
  if (!p.integer.empty() && num == den) whole += 1, num = 0;
  zero = whole == 0 && num == 0;
  if (!p.integer.empty()) {
    const std::string digits = whole == 0 && num != 0 ? "" : ScaledRound(whole, 0);
    PlaceInteger(s, p.integer, digits == "0" && num != 0 ? "" : digits, shown);
    if (num == 0) {
      // A whole number: the fraction's place is left blank.
      std::size_t from = p.integer.back() + 1;
      for (std::size_t i = from; i < s.tokens.size(); ++i) {
        if (i > p.denominator.back()) break;
        const Section::Token& t = s.tokens[i];
        const std::size_t width = t.kind == Kind::kLiteral                  ? t.text.size()
                                  : t.kind == Kind::kDigit && t.mark == 'n' ? t.text.size()
                                                                            : 1;
        shown[i] = std::string(width, ' ');
      }
      return;
    }
  }
  shown[p.numerator.back()] = Padded(std::to_string(num), s, p.numerator, true);
  if (!written) shown[p.denominator.front()] = Padded(std::to_string(den), s, p.denominator, false);
}

// Shows |value| scaled by the section in scientific form: "1.75E-02", "12.3E+3".
void ShowExponent(const Section& s, const Parts& p, double value, std::vector<std::string>& shown,
                  bool& zero) {
  const int n = std::max<int>(1, static_cast<int>(p.integer.size()));
  bool engineering = false;
  for (std::size_t i : p.integer)
    engineering = engineering || s.tokens[i].mark == '#';
  engineering = engineering && n > 1;
  const auto decimals = static_cast<int>(p.decimals.size());
  int e = 0;
  std::string digits = "0";
  if (value != 0) {
    const Shortest d = ShortestDigits(value);
    const int x = d.exponent + s.shift;
    e = engineering ? static_cast<int>(std::floor(x / static_cast<double>(n))) * n : x - (n - 1);
    digits = RoundShortest(d, s.shift - e + decimals);
    if (static_cast<int>(digits.size()) - decimals > n) {
      e += engineering ? n : 1;
      digits = RoundShortest(d, s.shift - e + decimals);
    }
  }
  if (static_cast<int>(digits.size()) <= decimals)
    digits.insert(0, static_cast<std::size_t>(decimals) + 1 - digits.size(), '0');
  std::string integer = digits.substr(0, digits.size() - static_cast<std::size_t>(decimals));
  integer.erase(0, std::min(integer.find_first_not_of('0'), integer.size()));
  zero = digits.find_first_not_of('0') == std::string::npos;
  PlaceInteger(s, p.integer, integer, shown);
  PlaceDecimals(s, p.decimals, digits.substr(digits.size() - static_cast<std::size_t>(decimals)),
                shown);
  std::string exp_digits = std::to_string(std::abs(e));
  PlaceInteger(s, p.exponent, exp_digits == "0" ? "" : exp_digits, shown);
  for (std::size_t i = 0; i < s.tokens.size(); ++i) {
    if (s.tokens[i].kind == Kind::kExponent) {
      shown[i] = std::string("E") + (e < 0 ? "-" : s.tokens[i].mark == '+' ? "+" : "");
    }
  }
}

std::string ShowSection(const Section& s, double value, bool minus) {
  const Parts& p = s.parts;
  std::vector<std::string> shown(s.tokens.size());
  bool zero = value == 0;
  bool point_shown = true;
  if (s.fraction && !p.denominator.empty()) {
    ShowFraction(s, p, value * std::pow(10.0, s.shift), shown, zero);
  } else if (s.exponent) {
    ShowExponent(s, p, value, shown, zero);
  } else {
    const auto decimals = static_cast<int>(p.decimals.size());
    std::string digits =
        value == 0 ? "0" : RoundShortest(ShortestDigits(value), s.shift + decimals);
    if (static_cast<int>(digits.size()) <= decimals)
      digits.insert(0, static_cast<std::size_t>(decimals) + 1 - digits.size(), '0');
    zero = digits.find_first_not_of('0') == std::string::npos;
    std::string integer = digits.substr(0, digits.size() - static_cast<std::size_t>(decimals));
    integer.erase(0, std::min(integer.find_first_not_of('0'), integer.size()));
    PlaceInteger(s, p.integer, integer, shown);
    point_shown = PlaceDecimals(
        s, p.decimals, digits.substr(digits.size() - static_cast<std::size_t>(decimals)), shown);
  }
  std::string out = minus && !zero ? "-" : "";
  for (std::size_t i = 0; i < s.tokens.size(); ++i) {
    const Section::Token& t = s.tokens[i];
    switch (t.kind) {
      case Kind::kLiteral:
        out += t.text;
        break;
      case Kind::kPoint:
        if (point_shown) out += '.';
        break;
      case Kind::kSlash:
        out += shown[i].empty() ? "/" : shown[i];
        break;
      case Kind::kGeneral:
        out += GeneralNumber(value);
        break;
      case Kind::kDigit:
        out += (t.mark == 'n' && shown[i].empty()) ? t.text : shown[i];
        break;
      case Kind::kExponent:
        out += shown[i];
        break;
      case Kind::kText:  // a number shows nothing for a text's place
        break;
    }
  }
  return out;
}

}  // namespace

std::shared_ptr<const NumberCode> NumberCode::Parse(std::string_view code) {
  auto parsed = std::make_shared<NumberCode>();
  for (std::size_t start = 0; start <= code.size();) {
    // Sections part at a semicolon outside quotes and brackets.
    std::size_t i = start;
    for (char quote = 0; i < code.size(); ++i) {
      const char c = code[i];
      if (quote != 0) {
        if (c == quote) quote = 0;
      } else if (c == '"') {
        quote = '"';
      } else if (c == '[') {
        quote = ']';
      } else if (c == '\\') {
        ++i;
      } else if (c == ';') {
        break;
      }
    }
    parsed->sections_.push_back(ParseSection(code.substr(start, i - start)));
    parsed->sections_.back().parts = PartsOf(parsed->sections_.back());
    parsed->conditions_ = parsed->conditions_ || parsed->sections_.back().condition[0] != 0;
    start = i + 1;
  }
  // The fourth section, or a last one for text alone, is no number's: it shows text cells.
  auto& sections = parsed->sections_;
  if (sections.size() >= 4) {
    parsed->text_ = std::make_shared<const Section>(std::move(sections[3]));
    sections.resize(3);
  } else if (sections.size() > 1 && sections.back().text_only) {
    parsed->text_ = std::make_shared<const Section>(std::move(sections.back()));
    sections.pop_back();
  }
  // A lone section with nothing in it (an empty code, a colour alone) shows the number as
  // General does; only beside other sections does an empty one hide its numbers. A lone
  // section that places a text ("\"Note: \"@") still shows text cells.
  if (sections.size() == 1 && (sections.front().text_only || sections.front().tokens.empty())) {
    if (!sections.front().text_mark) return nullptr;
    parsed->text_ = std::make_shared<const Section>(std::move(sections.front()));
    sections.clear();
  }
  return parsed;
}

std::string NumberCode::ShowText(std::string_view text) const {
  if (!text_) return std::string(text);
  std::string out;
  for (const Section::Token& t : text_->tokens) {
    if (t.kind == Kind::kText) {
      out += text;
    } else if (t.kind == Kind::kLiteral) {
      out += t.text;
    }
  }
  return out;
}

std::string NumberCode::Show(double value) const {
  const std::size_t n = sections_.size();
  if (n == 0) return GeneralNumber(value);
  if (conditions_) {
    for (std::size_t i = 0; i < std::min<std::size_t>(n, 2); ++i) {
      if (sections_[i].condition[0] != 0 && sections_[i].Matches(value))
        return ShowSection(sections_[i], std::fabs(value), false);
    }
    const Section& rest = sections_[n >= 3 ? 2 : n - 1];
    return ShowSection(rest, std::fabs(value), n == 1 && value < 0);
  }
  if (n == 1 || (value > 0) || (n == 2 && value == 0))
    return ShowSection(sections_[0], std::fabs(value), value < 0);
  if (value < 0) return ShowSection(sections_[1], std::fabs(value), false);
  return ShowSection(sections_[2], 0, false);
}

std::string ScaledRound(double value, int shift) {
  if (value == 0) return "0";
  return RoundShortest(ShortestDigits(value), shift);
}

std::string GeneralNumber(double value) {
  if (value == 0) return "0";
  char buf[32];
  const auto result = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 11);
  std::string out(buf, result.ptr);
  if (const std::size_t e = out.find('e'); e != std::string::npos) out[e] = 'E';
  return out;
}

bool GeneralShowsAsStored(std::string_view s) {
  std::size_t i = s.starts_with('-') ? 1 : 0;
  if (i == s.size()) return false;
  std::size_t integer = 0, significant = 0;
  if (s[i] == '0') {
    // "0" alone, or "0.000d..." down to the four zeros General shows plainly.
    if (i + 1 == s.size()) return i == 0;
    if (s[i + 1] != '.') return false;
    i += 2;
    std::size_t zeros = 0;
    while (i < s.size() && s[i] == '0')
      ++i, ++zeros;
    if (zeros > 3) return false;
  } else {
    while (i < s.size() && s[i] >= '0' && s[i] <= '9')
      ++i, ++integer;
    if (integer == 0) return false;
    significant = integer;
    if (i == s.size()) return integer <= 11;
    if (s[i] != '.') return false;
    ++i;
  }
  const std::size_t first = i;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9')
    ++i, ++significant;
  return i == s.size() && i > first && s.back() != '0' && significant <= 11;
}

}  // namespace docreader
