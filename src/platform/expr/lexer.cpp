/*
 * Turns source text into a vector of tokens in one left-to-right pass. Lex checks the size, then
 * Lexer::Run skips white space, notes the position and picks a reader by the next character:
 * words, numbers, quoted or raw strings, and punctuation last. The readers share one cursor with
 * its line and column, which moves only through Advance. The first error ends the pass and is
 * returned in place of the tokens. A successful result ends with one kEnd token, which the parser
 * needs as its stop mark.
 */
#include "platform/expr/lexer.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>
#include <unordered_map>

#include "base/utf8.h"

namespace platform::expr {

namespace {

// 2^63 is one more than the largest int. A minus sign is a token of its own, so the lexer cannot
// tell 9223372036854775808 from the magnitude of the least int and lets it through for the parser
// to judge.
constexpr std::uint64_t kIntMagnitudeLimit = std::uint64_t{1} << 63;

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}
bool IsLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool IsHex(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
int HexValue(char c) {
  if (IsDigit(c)) return c - '0';
  // Setting bit 0x20 folds upper case to lower: 'F' (0x46) becomes 'f' (0x66), which gives 15. The
  // result has a meaning only for characters that IsHex accepts.
  return (c | 0x20) - 'a' + 10;
}

// Words are matched whole and by case, so "In" and "index" stay identifiers.
const std::unordered_map<std::string_view, Tok>& Keywords() {
  static const std::unordered_map<std::string_view, Tok> keywords = {
      {"true", Tok::kTrue},         {"false", Tok::kFalse},
      {"nil", Tok::kNil},           {"null", Tok::kNil},
      {"and", Tok::kAnd},           {"or", Tok::kOr},
      {"not", Tok::kNot},           {"in", Tok::kIn},
      {"contains", Tok::kContains}, {"startsWith", Tok::kStartsWith},
      {"endsWith", Tok::kEndsWith}, {"matches", Tok::kMatches},
  };
  return keywords;
}

class Lexer {
 public:
  explicit Lexer(std::string_view src) : src_(src) {}

  base::Result<std::vector<Token>> Run() {
    std::vector<Token> out;
    for (;;) {
      SkipSpace();
      Token tok;
      tok.pos = Here();
      if (at_ >= src_.size()) {
        // A new Token has kind kEnd, so it is pushed as it stands, with the position after any
        // trailing space for errors about a missing rest.
        out.push_back(std::move(tok));
        return out;
      }
      char c = src_[at_];
      if (IsLetter(c)) {
        std::size_t start = at_;
        while (at_ < src_.size() && (IsLetter(src_[at_]) || IsDigit(src_[at_])))
          Advance();
        // Keywords keep their text too, because "a.in" and "{in: 1}" use them as plain names.
        tok.text = std::string(src_.substr(start, at_ - start));
        auto kw = Keywords().find(tok.text);
        tok.kind = kw == Keywords().end() ? Tok::kIdent : kw->second;
      } else if (IsDigit(c) || (c == '.' && IsDigit(Peek(1)))) {
        // Numbers are tried before Punct, which would otherwise take the dot of ".5" on its own.
        if (auto err = Number(tok)) return std::move(*err);
      } else if (c == '"' || c == '\'') {
        if (auto err = Quoted(tok)) return std::move(*err);
      } else if (c == '`') {
        // In a raw string backslashes and newlines stand for themselves, and there is no way to
        // write a backtick inside it.
        Advance();
        std::size_t start = at_;
        while (at_ < src_.size() && src_[at_] != '`')
          Advance();
        if (at_ >= src_.size()) return ErrorAt(tok.pos, "unterminated string");
        tok.text = std::string(src_.substr(start, at_ - start));
        Advance();
        if (!base::IsValidUtf8(tok.text)) return ErrorAt(tok.pos, "string is not valid UTF-8");
        tok.kind = Tok::kString;
      } else if (!Punct(tok)) {
        // Bytes outside printable ASCII are shown in hex, so the message never holds a piece of a
        // UTF-8 sequence: an "é" outside a string is reported as \xc3.
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f)
          return ErrorAt(tok.pos, "unexpected character \\x" + Hex2(c));
        return ErrorAt(tok.pos, std::string("unexpected character '") + c + "'");
      }
      out.push_back(std::move(tok));
    }
  }

 private:
  static std::string Hex2(char c) {
    static constexpr char kDigits[] = "0123456789abcdef";
    auto b = static_cast<unsigned char>(c);
    return {kDigits[b >> 4], kDigits[b & 15]};
  }

  // Gives '\0' past the end, so callers may look ahead without a bounds check. A NUL byte in the
  // source looks the same; code that must know the end tests at_ instead.
  char Peek(std::size_t ahead) const {
    return at_ + ahead < src_.size() ? src_[at_ + ahead] : '\0';
  }
  Position Here() const { return {line_, col_}; }
  // The cursor must be inside the source. Columns grow by bytes, so a two-byte "é" counts as two.
  void Advance() {
    if (src_[at_] == '\n') {
      ++line_;
      col_ = 1;
    } else {
      ++col_;
    }
    ++at_;
  }
  void SkipSpace() {
    while (at_ < src_.size() &&
           (src_[at_] == ' ' || src_[at_] == '\t' || src_[at_] == '\r' || src_[at_] == '\n'))
      Advance();
  }

  // Digits with single underscores between them, copied without the underscores.
  bool Digits(std::string& out, bool hex) {
    // An underscore is skipped only between two digits of the base: "1_000" gives "1000". In
    // "1__0" or "1_" reading stops at the underscore, which Number then rejects as a letter.
    // "0x_1" fails because no digit was read at all.
    bool any = false;
    while (at_ < src_.size()) {
      char c = src_[at_];
      if (hex ? IsHex(c) : IsDigit(c)) {
        out += c;
        any = true;
        Advance();
      } else if (c == '_' && any && (hex ? IsHex(Peek(1)) : IsDigit(Peek(1)))) {
        Advance();
      } else {
        break;
      }
    }
    return any;
  }

  // Returns nothing on success, with `tok` filled. The value is parsed from `digits`, since
  // std::from_chars does not accept underscores, while tok.text keeps the spelling of the source.
  std::optional<base::Error> Number(Token& tok) {
    std::size_t start = at_;
    auto spelled = [&] { return std::string(src_.substr(start, at_ - start)); };
    if (src_[at_] == '0' && (Peek(1) == 'x' || Peek(1) == 'X')) {
      Advance();
      Advance();
      std::string digits;
      if (!Digits(digits, true) || IsLetter(Peek(0)) || IsDigit(Peek(0)))
        return ErrorAt(tok.pos, "invalid number " + spelled());
      tok.text = spelled();
      tok.kind = Tok::kInt;
      std::uint64_t v = 0;
      auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v, 16);
      if (ec != std::errc() || v > kIntMagnitudeLimit)
        return ErrorAt(tok.pos, "integer literal " + tok.text + " does not fit in 64 bits");
      tok.int_value = v;
      return std::nullopt;
    }
    std::string digits;
    bool is_float = false;
    // Reads nothing for ".5"; `digits` then becomes ".5", which std::from_chars accepts.
    Digits(digits, false);
    // The dot belongs to the number only when a digit follows, so "1.foo" becomes an int, a dot
    // and a name.
    if (Peek(0) == '.' && IsDigit(Peek(1))) {
      is_float = true;
      Advance();
      digits += '.';
      Digits(digits, false);
    }
    if (Peek(0) == 'e' || Peek(0) == 'E') {
      is_float = true;
      Advance();
      digits += 'e';
      if (Peek(0) == '+' || Peek(0) == '-') {
        digits += Peek(0);
        Advance();
      }
      if (!Digits(digits, false)) return ErrorAt(tok.pos, "invalid number " + spelled());
    }
    // "12abc" is one bad number rather than 12 and a name; the message adds the first wrong
    // character, "invalid number 12a".
    if (IsLetter(Peek(0)) || IsDigit(Peek(0)))
      return ErrorAt(tok.pos, "invalid number " + spelled() + Peek(0));
    tok.text = spelled();
    if (is_float) {
      tok.kind = Tok::kFloat;
      double d = 0;
      auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), d);
      if (ec != std::errc() || !std::isfinite(d))
        return ErrorAt(tok.pos, "float literal " + tok.text + " is out of range");
      tok.float_value = d;
    } else {
      tok.kind = Tok::kInt;
      std::uint64_t v = 0;
      auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
      if (ec != std::errc() || v > kIntMagnitudeLimit)
        return ErrorAt(tok.pos, "integer literal " + tok.text + " does not fit in 64 bits");
      tok.int_value = v;
    }
    return std::nullopt;
  }

  // Reads exactly `n` hex digits into `v`.
  bool HexDigits(int n, std::uint32_t& v) {
    v = 0;
    for (int i = 0; i < n; ++i) {
      if (!IsHex(Peek(0))) return false;
      v = v * 16 + static_cast<std::uint32_t>(HexValue(Peek(0)));
      Advance();
    }
    return true;
  }

  std::optional<base::Error> Quoted(Token& tok) {
    char quote = src_[at_];
    Advance();
    std::string out;
    for (;;) {
      if (at_ >= src_.size()) return ErrorAt(tok.pos, "unterminated string");
      char c = src_[at_];
      if (c == quote) {
        Advance();
        break;
      }
      if (c != '\\') {
        out += c;
        Advance();
        continue;
      }
      // Errors in an escape point at its backslash, not at the opening quote.
      Position esc = Here();
      Advance();
      char e = Peek(0);
      // When the source ends right after the backslash, `e` is '\0' and the cursor stays put; the
      // default case then reports the escape.
      if (at_ < src_.size()) Advance();
      std::uint32_t v = 0;
      switch (e) {
        case '\\':
          out += '\\';
          break;
        case '"':
          out += '"';
          break;
        case '\'':
          out += '\'';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case '0':
          out += '\0';
          break;
        case 'x':
          if (!HexDigits(2, v)) return ErrorAt(esc, "invalid escape \\x: two hex digits expected");
          // Adds one raw byte, which may be only a part of a character: "\xC3\xA9" builds "é".
          // Validity can therefore be judged only for the whole string, after the closing quote,
          // where a lone "\xFF" is rejected.
          out += static_cast<char>(v);
          break;
        case 'u':
        case 'U':
          if (!HexDigits(e == 'u' ? 4 : 8, v))
            return ErrorAt(esc, std::string("invalid escape \\") + e + ": " +
                                    (e == 'u' ? "four" : "eight") + " hex digits expected");
          if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF))
            return ErrorAt(esc, "invalid escape: not a Unicode code point");
          base::AppendUtf8(out, v);
          break;
        default:
          if (static_cast<unsigned char>(e) < 0x20 || static_cast<unsigned char>(e) >= 0x7f)
            return ErrorAt(esc, "invalid escape");
          return ErrorAt(esc, std::string("invalid escape \\") + e);
      }
    }
    if (!base::IsValidUtf8(out)) return ErrorAt(tok.pos, "string is not valid UTF-8");
    tok.kind = Tok::kString;
    tok.text = std::move(out);
    return std::nullopt;
  }

  // Tries two-character operators before their one-character prefixes. For a lone '=', '&' or '|'
  // it returns false with the cursor unmoved, and Run reports that character.
  bool Punct(Token& tok) {
    char c = src_[at_];
    char n = Peek(1);
    auto take = [&](Tok kind, int len) {
      tok.kind = kind;
      for (int i = 0; i < len; ++i)
        Advance();
      return true;
    };
    switch (c) {
      case '(':
        return take(Tok::kLParen, 1);
      case ')':
        return take(Tok::kRParen, 1);
      case '[':
        return take(Tok::kLBracket, 1);
      case ']':
        return take(Tok::kRBracket, 1);
      case '{':
        return take(Tok::kLBrace, 1);
      case '}':
        return take(Tok::kRBrace, 1);
      case ',':
        return take(Tok::kComma, 1);
      case ':':
        return take(Tok::kColon, 1);
      case '.':
        return take(Tok::kDot, 1);
      case '+':
        return take(Tok::kPlus, 1);
      case '-':
        return take(Tok::kMinus, 1);
      case '*':
        return take(Tok::kStar, 1);
      case '/':
        return take(Tok::kSlash, 1);
      case '%':
        return take(Tok::kPercent, 1);
      case '?':
        if (n == '?') return take(Tok::kQuestionQuestion, 2);
        // "c?.5:1" is a condition followed by a number, not an optional member.
        if (n == '.' && !IsDigit(Peek(2))) return take(Tok::kQuestionDot, 2);
        return take(Tok::kQuestion, 1);
      case '!':
        return n == '=' ? take(Tok::kNe, 2) : take(Tok::kBang, 1);
      case '=':
        if (n == '=') return take(Tok::kEq, 2);
        return false;
      case '<':
        return n == '=' ? take(Tok::kLe, 2) : take(Tok::kLt, 1);
      case '>':
        return n == '=' ? take(Tok::kGe, 2) : take(Tok::kGt, 1);
      case '&':
        if (n == '&') return take(Tok::kAndAnd, 2);
        return false;
      case '|':
        if (n == '|') return take(Tok::kOrOr, 2);
        return false;
      default:
        return false;
    }
  }

  std::string_view src_;
  std::size_t at_ = 0;
  int line_ = 1;
  int col_ = 1;
};

}  // namespace

base::Error ErrorAt(Position pos, std::string_view message) {
  return base::Error(std::string(message) + " (" + std::to_string(pos.line) + ":" +
                     std::to_string(pos.column) + ")")
      .WithDetail(pos);
}

base::Result<std::vector<Token>> Lex(std::string_view source) {
  if (source.size() > kMaxSourceBytes)
    return ErrorAt({1, 1}, "source is longer than " + std::to_string(kMaxSourceBytes) + " bytes");
  return Lexer(source).Run();
}

bool IsWord(Tok kind) {
  // Relies on the keywords standing together in Tok from kTrue to kMatches; a keyword added
  // outside that range could not name a member or a map key.
  return kind == Tok::kIdent || (kind >= Tok::kTrue && kind <= Tok::kMatches);
}

}  // namespace platform::expr
