/*
 * Checks a JSON text from left to right by recursive descent and stops at the first fault.
 * Validate cuts the outer blanks and hands the rest to Linter, whose Value picks a reader by the
 * first byte; Object and Array call Value again for what they contain. Each reader takes an offset
 * and returns a Step, from whose end the caller goes on unless error is set. Linter holds nothing
 * but the view of the text, so these offsets carry all the progress.
 */
#include "coreTools/genebuilder/lint.h"

#include <cstring>

namespace genebuilder {
namespace {

constexpr const char* kEmpty = "can't parse empty source";
constexpr const char* kIdentifier = "unexpected identifier";
constexpr const char* kEof = "unexpected end of file";
constexpr const char* kEndOfString = "unexpected end of string";
constexpr const char* kTail = "unparsed tail";
constexpr const char* kTooDeep = "nesting deeper than 512 levels";

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

struct Step {
  std::size_t end;  // just after what was examined, or the fault's offset
  const char* error = nullptr;
};

class Linter {
 public:
  explicit Linter(std::string_view text) : s_(text) {}

  // The offset i must lie inside the text, since s_[i] is read unchecked: Object and Array test
  // for the end before each call, and Validate turns away an empty text. depth counts the brackets
  // already open, so the 513th is refused at its own offset before any deeper call.
  Step Value(int depth, std::size_t i) const {
    const char c = s_[i];
    switch (c) {
      case '"':
        return String(i);
      case '{':
        return depth + 1 > kMaxLintDepth ? Step{i, kTooDeep} : Object(depth + 1, i);
      case '[':
        return depth + 1 > kMaxLintDepth ? Step{i, kTooDeep} : Array(depth + 1, i);
      case 'n':
        return Literal(i, "null");
      case 't':
        return Literal(i, "true");
      case 'f':
        return Literal(i, "false");
      default:
        break;
    }
    // A run of number bytes passes in any order, so "1-2" and "e" are accepted; a "." may continue
    // a number but not start one.
    if (c == '-' || c == '+' || c == 'e' || c == 'E' || (c >= '0' && c <= '9')) {
      while (i < s_.size() && IsNumberByte(s_[i]))
        ++i;
      return {i};
    }
    return {i, kIdentifier};
  }

 private:
  static bool IsNumberByte(char c) {
    return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E';
  }

  std::size_t SkipBlanks(std::size_t i) const {
    while (i < s_.size() && IsBlank(s_[i]))
      ++i;
    return i;
  }

  Step Eof() const { return {s_.size(), kEof}; }

  // A quote preceded by an odd run of backslashes belongs to the string.
  Step String(std::size_t open) const {
    std::size_t from = open + 1;
    for (;;) {
      const void* hit =
          from < s_.size() ? std::memchr(s_.data() + from, '"', s_.size() - from) : nullptr;
      if (hit == nullptr) return {s_.size(), kEndOfString};
      const std::size_t q = static_cast<const char*>(hit) - s_.data();
      // Counts the backslashes just before the quote, stopping at the opening quote. Two of them
      // are an escaped backslash, so the quote closes the string; a single one escapes the quote,
      // and the search goes on behind it.
      std::size_t slashes = 0;
      while (q - slashes > open + 1 && s_[q - slashes - 1] == '\\')
        ++slashes;
      if (slashes % 2 == 0) return {q + 1};
      from = q + 1;
    }
  }

  Step Literal(std::size_t i, std::string_view word) const {
    // Near the end of the text substr returns fewer bytes, so a cut-off "tru" compares unequal
    // instead of being read past the end. What follows the word is left to the caller.
    if (s_.substr(i, word.size()) == word) return {i + word.size()};
    return {i, kIdentifier};
  }

  Step Object(int depth, std::size_t i) const {
    i = SkipBlanks(i + 1);
    if (i >= s_.size()) return Eof();
    if (s_[i] == '}') return {i + 1};
    for (;;) {
      if (s_[i] != '"') return {i, kIdentifier};
      Step key = String(i);
      if (key.error) return key;
      i = SkipBlanks(key.end);
      if (i >= s_.size()) return Eof();
      if (s_[i] != ':') return {i, kIdentifier};
      i = SkipBlanks(i + 1);
      if (i >= s_.size()) return Eof();
      Step value = Value(depth, i);
      if (value.error) return value;
      i = SkipBlanks(value.end);
      if (i >= s_.size()) return Eof();
      if (s_[i] == '}') return {i + 1};
      if (s_[i] != ',') return {i, kIdentifier};
      i = SkipBlanks(i + 1);
      if (i >= s_.size()) return Eof();
      // A closing brace is accepted after a comma, but not a comma right after the opening brace,
      // where a key is required.
      if (s_[i] == '}') return {i + 1};
    }
  }

  Step Array(int depth, std::size_t i) const {
    i = SkipBlanks(i + 1);
    if (i >= s_.size()) return Eof();
    if (s_[i] == ']') return {i + 1};
    for (;;) {
      Step value = Value(depth, i);
      if (value.error) return value;
      i = SkipBlanks(value.end);
      if (i >= s_.size()) return Eof();
      if (s_[i] == ']') return {i + 1};
      if (s_[i] != ',') return {i, kIdentifier};
      i = SkipBlanks(i + 1);
      if (i >= s_.size()) return Eof();
      if (s_[i] == ']') return {i + 1};
    }
  }

  std::string_view s_;
};

}  // namespace

LintResult Validate(std::string_view text) {
  std::size_t b = 0, e = text.size();
  while (b < e && IsBlank(text[b]))
    ++b;
  while (e > b && IsBlank(text[e - 1]))
    --e;
  if (b == e) return {0, kEmpty};
  const std::string_view cut = text.substr(b, e - b);
  const Step step = Linter(cut).Value(0, 0);
  if (step.error) return {step.end, step.error};
  // Value stops behind the first complete value, and the tail is reported from there: for "{} x"
  // the offset is 2, the blank, and not 3.
  if (step.end < cut.size()) return {step.end, kTail};
  return {cut.size(), nullptr};
}

}  // namespace genebuilder
